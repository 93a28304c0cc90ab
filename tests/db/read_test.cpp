/*
 * Checks db::read_or, which runs a read closure under a label. A working read returns its value
 * and writes nothing. A database error is appended to errors.log in the data directory as "[label]
 * message" and the fallback is returned. Any other exception escapes. The fixture opens a fresh
 * database file under the temporary home, holding two names.
 */
#include "db/read.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using test_support::read_file;

namespace {

class ReadOr : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Emplaced only after the base SetUp has run, since the file path lies under home().
        conn_.emplace(db::Connection::open((home() / "read.db").string()));
        conn_->execute_batch("CREATE TABLE names (name TEXT NOT NULL);"
                             "INSERT INTO names VALUES ('Ada'), ('Grace');");
    }

    std::vector<std::string> names(std::string_view table) {
        return db::read_or("test.names", {"fallback"}, [&] {
            std::vector<std::string> found;
            // The table name is spliced into the SQL text, so passing "missing" produces the
            // no-such-table failure the second test looks for.
            auto stmt = conn_->prepare("SELECT name FROM " + std::string(table));
            while (stmt.step()) {
                found.push_back(stmt.text(0));
            }
            return found;
        });
    }

    std::string errors_log() const { return read_file(data_dir() / "errors.log"); }

    std::optional<db::Connection> conn_;
};

} // namespace

TEST_F(ReadOr, AReadThatWorksGivesItsValueAndLogsNothing) {
    EXPECT_EQ(names("names"), (std::vector<std::string>{"Ada", "Grace"}));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "errors.log"));
}

TEST_F(ReadOr, ADatabaseFailureIsLoggedUnderItsLabelAndFallsBack) {
    EXPECT_EQ(names("missing"), (std::vector<std::string>{"fallback"}));
    EXPECT_NE(errors_log().find("[test.names] no such table: missing"), std::string::npos)
        << errors_log();

    // A value of the wrong storage class fails the strict getter the same way.
    conn_->execute("INSERT INTO names VALUES (X'00')");
    EXPECT_EQ(db::read_or("test.blob", std::string("none"),
                          [&] {
                              // After the insert above, the table holds three rows, so OFFSET 2
                              // selects the blob row just added.
                              return *conn_->query_text("SELECT name FROM names LIMIT 1 "
                                                        "OFFSET 2");
                          }),
              "none");
    EXPECT_NE(errors_log().find("[test.blob]"), std::string::npos) << errors_log();
}

TEST_F(ReadOr, OtherExceptionsAreNotSwallowed) {
    // A logic_error is not a database failure, so it reaches the caller and leaves no errors.log
    // behind.
    EXPECT_THROW(
        (void)db::read_or("test.other", 0, []() -> int { throw std::logic_error("a bug"); }),
        std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "errors.log"));
}
