/*
 * Checks util::Result, which holds either a value or an error. ok() and the bool test say which
 * one it holds, value() and error() read each half, and util::fail marks its argument as the
 * error. An optional second type parameter sets the error type, Result<void> carries only a
 * possible error, and reading the absent half throws.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

util::Result<std::string> name_of(bool found) {
    if (!found) {
        return util::fail("no such name");
    }
    // A plain return becomes the value even though the error is text too; only fail makes an
    // error.
    return "Ada";
}

} // namespace

TEST(Result, AValueAndAnErrorOfOneTypeStayApart) {
    const auto found = name_of(true);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), "Ada");
    EXPECT_EQ(found->size(), 3u);

    const auto missing = name_of(false);
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such name");

    // An empty text is still a value.
    const util::Result<std::string> empty = std::string();
    EXPECT_TRUE(empty.ok());
}

TEST(Result, TheWrongHalfThrowsSoTheGuardsSeeAPanic) {
    const auto missing = name_of(false);
    EXPECT_THROW((void)missing.value(), std::bad_variant_access);
    const auto found = name_of(true);
    // Reading the half that is absent throws rather than yielding a default, and for Result<void>
    // the exception is bad_optional_access instead.
    EXPECT_THROW((void)found.error(), std::bad_variant_access);

    const util::Result<void> done;
    EXPECT_TRUE(done.ok());
    EXPECT_THROW((void)done.error(), std::bad_optional_access);
}

TEST(Result, MoveOnlyValuesAndRicherErrorsPassThrough) {
    util::Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    ASSERT_TRUE(owned.ok());
    // value() on an rvalue Result hands out the move-only pointer, which is why owned is moved
    // from.
    const std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);

    struct Refusal {
        int code;
        std::string text;
    };
    const util::Result<int, Refusal> refused = util::fail(Refusal{404, "gone"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, 404);

    const util::Result<void> failed = util::fail(std::string("disk full"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "disk full");
}

TEST(Result, AnOptionalValueTellsNoneFromFailure) {
    const util::Result<std::optional<int>> none = std::optional<int>();
    ASSERT_TRUE(none.ok());
    // An ok result holding an empty optional means nothing was there, which differs from the
    // failed read below.
    EXPECT_FALSE(none.value());
    const util::Result<std::optional<int>> broken = util::fail("unreadable");
    EXPECT_FALSE(broken.ok());
}
