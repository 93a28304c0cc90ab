/*
 * Checks the user profile: create_user inserts a row and current_user reads back the first one. A
 * refused insert is logged under user.create with a toast. A row that can't be read is logged
 * under user.current and counts as no profile.
 */
#include "state/user/commands.h"
#include "state/user/queries.h"

#include "diagnostics/log.h"
#include "library.h"

#include <gtest/gtest.h>

using namespace state::user;
using Profile = test_support::LibraryTest;

// A second create adds a row but does not replace the profile, so current_user still returns the
// first.
TEST_F(Profile, NoProfileUntilCreatedThenTheFirstRowStays) {
    EXPECT_EQ(queries::current_user(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "errors.log"));

    commands::create_user("Ada Lovelace", "Mathematics", "", "2563eb");
    auto first = queries::current_user();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_EQ(first->name, "Ada Lovelace");
    EXPECT_EQ(first->field, "Mathematics");
    EXPECT_EQ(first->institution, "");
    EXPECT_EQ(first->color, "2563eb");

    commands::create_user("Someone Else", "Physics", "Lab", "2563eb");
    EXPECT_EQ(db::lock()->query_int64("SELECT count(*) FROM user"), 2);
    EXPECT_EQ(queries::current_user(), first);
}

TEST_F(Profile, ARefusedInsertIsReportedWithAToast) {
    // Read-only mode makes the insert fail: the toast reaches the user and the detailed reason
    // goes to the errors log.
    db::lock()->execute_batch("PRAGMA query_only = ON;");
    commands::create_user("Ada", "Maths", "Cambridge", "2563eb");
    db::lock()->execute_batch("PRAGMA query_only = OFF;");
    EXPECT_EQ(queries::current_user(), std::nullopt);
    EXPECT_NE(errors_log().find("[user.create] attempt to write a readonly database"),
              std::string::npos);
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save your profile."});
}

TEST_F(Profile, AnUnreadableProfileIsLoggedAndCountsAsNone) {
    // Stores a blob where the name text belongs, so reading the row fails on column 1.
    db::lock()->execute("INSERT INTO user (id, name, field, institution, color, created_at) "
                        "VALUES ('u', X'4142', 'f', 'i', 'c', 0)");
    EXPECT_EQ(queries::current_user(), std::nullopt);
    EXPECT_NE(errors_log().find("[user.current] Invalid column type Blob at index: 1"),
              std::string::npos);
}
