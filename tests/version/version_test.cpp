/*
 * Checks version::AppVersion. parse takes exactly year.month.day with an optional -build and
 * yields four unsigned numbers or nothing. Comparison goes field by field, version_label renders a
 * padded form, and running() parses the built-in version text.
 */
#include "util/build_info.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace version {
// Lets GoogleTest print an AppVersion as its four fields when an expectation fails.
void PrintTo(const AppVersion& v, std::ostream* out) {
    *out << '(' << v.year << ", " << v.month << ", " << v.day << ", " << v.build << ')';
}
} // namespace version

using version::AppVersion;
using version::version_label;

TEST(Versions, TextsParseIntoFourNumbersOrNotAtAll) {
    struct Case {
        const char* text;
        std::optional<AppVersion> expected;
    };
    // Each number may carry one leading plus and must fit in 32 bits, and months and days are not
    // range-checked. The build defaults to 0. A prefix, surrounding spaces, an empty field or a
    // fifth field makes the whole text fail.
    const Case cases[] = {
        {"2026.12.13-2", AppVersion{2026, 12, 13, 2}},
        {"2026.12.13", AppVersion{2026, 12, 13, 0}},
        {"2026.01.05", AppVersion{2026, 1, 5, 0}},
        {"+2026.12.13-+2", AppVersion{2026, 12, 13, 2}},
        {"2026.13.0", AppVersion{2026, 13, 0, 0}},
        {"4294967295.1.1-4294967295", AppVersion{4294967295u, 1, 1, 4294967295u}},
        {"v2026.12.13", std::nullopt},
        {" 2026.12.13", std::nullopt},
        {"2026.12.13 ", std::nullopt},
        {"2026..13", std::nullopt},
        {"2026.12.13-", std::nullopt},
        {"2026.12.13-beta", std::nullopt},
        {"2026.12.13-2-1", std::nullopt},
        {"2026.12", std::nullopt},
        {"2026.12.13.1", std::nullopt},
        {"4294967296.1.1", std::nullopt},
        {"2026.12.13-4294967296", std::nullopt},
        {"2026.+.13", std::nullopt},
        {"2026.++12.13", std::nullopt},
        {"2026.-12.13", std::nullopt},
        {"", std::nullopt},
        {"beta", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppVersion::parse(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(Versions, OrderGoesFieldByFieldByValue) {
    auto v = [](const char* text) { return AppVersion::parse(text).value(); };
    EXPECT_EQ(v("2026.12.13-0"), v("2026.12.13"));
    EXPECT_GT(v("2026.12.14"), v("2026.12.13-9"));
    // Builds compare as numbers, so 10 is above 9 even though it sorts lower as text.
    EXPECT_GT(v("2026.12.13-10"), v("2026.12.13-9"));
    EXPECT_GT(v("2027.1.1"), v("2026.12.31-99"));
    EXPECT_LT(v("2026.2.1"), v("2026.10.1"));
}

TEST(Versions, LabelsPadTheDateAndKeepUnparsableTexts) {
    EXPECT_EQ(version_label("2026.12.13-2"), "v2026.12.13.2");
    // The year pads to four digits and the month and day to two, then the build follows a dot.
    // Wider numbers such as 12345 and 123 are kept whole.
    EXPECT_EQ(version_label("2026.1.5"), "v2026.01.05.0");
    EXPECT_EQ(version_label("12345.123.7"), "v12345.123.07.0");
    EXPECT_EQ(version_label("26.1.1-3"), "v0026.01.01.3");
    EXPECT_EQ(version_label("beta"), "vbeta");
    // A text that parse rejects is kept as it stands, behind the v.
    EXPECT_EQ(version_label("2026.12.13-"), "v2026.12.13-");
}

TEST(Versions, TheRunningVersionIsTheBuiltInText) {
    EXPECT_EQ(util::build_info::version, "2026.12.13-2");
    EXPECT_EQ(version::running(), (AppVersion{2026, 12, 13, 2}));
}
