/*
 * Checks the error log and the list of pending toasts, using a temporary home and a manual clock
 * so that timestamps and the five-second per-label throttle come out exactly. log_error appends
 * one timestamped line per call to a file under the data folder. write_failed logs the detail and
 * also queues the user-facing message, and each of the two has its own per-label throttle.
 * take_pending_errors returns the queued messages in order and empties the list. The file is
 * emptied once it passes a million bytes, and a missing home or a folder that can't be created
 * stops only the writing.
 */
#include "diagnostics/log.h"

#include "manual_clock.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace std::chrono_literals;
using test_support::ManualClock;
using test_support::read_file;
using test_support::write_file;

namespace {

class ErrorLog : public test_support::TempHome {
protected:
    // The expected path of the log, under the fixture's data folder; the first test checks that
    // log_path() agrees with it.
    std::filesystem::path log() const { return data_dir() / "errors.log"; }
    std::string contents() const { return read_file(log()); }
    // Counts newline characters, so a message that contains its own line breaks counts as more
    // than one line; the throttle test therefore uses only single-line messages.
    int line_count() const {
        const std::string s = contents();
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    }

    // A fixed starting time in milliseconds; its 250 ms remainder is dropped, because the expected
    // lines show whole seconds only. Tests move this time forward with advance().
    ManualClock clock{1'781'000'000'250};
};

} // namespace

TEST_F(ErrorLog, WritesUtcTimeContextAndTextAsOneLine) {
    EXPECT_EQ(diagnostics::log_path(), log());
    diagnostics::log_error("tags.insert", "UNIQUE constraint failed: tags.name");
    EXPECT_EQ(contents(),
              "2026-06-09 10:13:20 [tags.insert] UNIQUE constraint failed: tags.name\n");
}

// The message is neither escaped nor indented, so the second line of the text appears in the file
// without any timestamp or label.
TEST_F(ErrorLog, MultiLineErrorIsWrittenUnchanged) {
    diagnostics::log_error("db.open", "first line\nsecond line");
    EXPECT_EQ(contents(), "2026-06-09 10:13:20 [db.open] first line\nsecond line\n");
}

TEST_F(ErrorLog, ThrottlesEachContextForFiveWholeSeconds) {
    diagnostics::log_error("library.insert_folder", "a");
    clock.advance(4900ms);
    diagnostics::log_error("library.insert_folder", "dropped");
    diagnostics::log_error("tags.insert", "other label passes");
    clock.advance(100ms); // 5.0 s after the first line
    diagnostics::log_error("library.insert_folder", "b");
    clock.advance(1ms);
    diagnostics::log_error("library.insert_folder", "dropped again");

    const std::string s = contents();
    EXPECT_EQ(line_count(), 3);
    EXPECT_NE(s.find("] a\n"), std::string::npos);
    EXPECT_NE(s.find("[tags.insert] other label passes"), std::string::npos);
    EXPECT_NE(s.find("] b\n"), std::string::npos);
    EXPECT_EQ(s.find("dropped"), std::string::npos);
}

// Each case uses its own label; with one shared label and a clock that never moves, the throttle
// would drop the second write.
TEST_F(ErrorLog, EmptiesTheFileOnlyWhenOverTheLimit) {
    struct Case {
        size_t existing;
        bool emptied;
    };
    const char* labels[] = {"size.at_limit", "size.over_limit"};
    // A file of exactly 1,000,000 bytes is kept, and the new line is appended after it. A file of
    // 1,000,001 bytes is emptied before the line is written, so the line is all that remains.
    const Case cases[] = {{1'000'000, false}, {1'000'001, true}};
    for (int i = 0; i < 2; ++i) {
        write_file(log(), std::string(cases[i].existing, 'x'));
        diagnostics::log_error(labels[i], "new");
        const std::string s = contents();
        const std::string line = "2026-06-09 10:13:20 [" + std::string(labels[i]) + "] new\n";
        if (cases[i].emptied) {
            EXPECT_EQ(s, line);
        } else {
            EXPECT_EQ(s.size(), cases[i].existing + line.size());
        }
    }
}

// With HOME unset there is no log path, so log_error writes nothing. write_failed still queues the
// user-facing message, and not the error detail passed after it.
TEST_F(ErrorLog, WithoutAHomeNothingIsWrittenButTheToastStillQueues) {
    ::unsetenv("HOME");
    EXPECT_FALSE(diagnostics::log_path());
    diagnostics::log_error("settings.write", "ignored");
    diagnostics::write_failed("settings.write", "Couldn't save the setting.", "disk I/O error");
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the setting."});
}

// log_path still reports the path built from XDG_DATA_HOME even though the folder can't be made;
// the regular file standing in its way is left as it is.
TEST_F(ErrorLog, AnUncreatableDataFolderIsIgnored) {
    // A regular file where a parent folder should be: creation fails even for root.
    write_file(home() / "blocked", "not a folder");
    ::setenv("XDG_DATA_HOME", (home() / "blocked/share").c_str(), 1);
    diagnostics::write_failed("tags.insert", "Couldn't save the tags.", "boom");
    EXPECT_EQ(diagnostics::log_path(), home() / "blocked/share/TavrelResearch/errors.log");
    EXPECT_TRUE(std::filesystem::is_regular_file(home() / "blocked"));
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the tags."});
}

// log_error and write_failed share a label but not a throttle. The first write_failed still queues
// a toast, while its log line is dropped because log_error just logged under that label. The third
// call is dropped on both sides. Five seconds later both sides accept again: a second line and one
// toast.
TEST_F(ErrorLog, FailedSavesAreThrottledPerLabelForLogAndToastSeparately) {
    // A logged line does not silence the toast of the same label, and vice versa.
    diagnostics::log_error("tags.replace", "logged first");
    diagnostics::write_failed("tags.replace", "Couldn't save the tags.", "second");
    diagnostics::write_failed("tags.replace", "Couldn't save the tags.", "third");
    EXPECT_EQ(line_count(), 1);
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the tags."});

    clock.advance(5s);
    diagnostics::write_failed("tags.replace", "Couldn't save the tags.", "fourth");
    EXPECT_EQ(line_count(), 2);
    EXPECT_EQ(diagnostics::take_pending_errors().size(), 1u);
}

// The list holds at most eight messages, kept in arrival order. A message whose text is already
// pending is dropped even under a new label. Taking the list empties it.
TEST_F(ErrorLog, PendingToastsAreBoundedUniqueAndInOrder) {
    for (int i = 0; i < 8; ++i) {
        static const char* labels[] = {"t.0", "t.1", "t.2", "t.3", "t.4", "t.5", "t.6", "t.7"};
        diagnostics::write_failed(labels[i], "Message " + std::to_string(i) + ".", "e");
    }
    diagnostics::write_failed("t.ninth", "Ninth.", "e");    // list full: dropped
    diagnostics::write_failed("t.same", "Message 0.", "e"); // duplicate: dropped

    const auto pending = diagnostics::take_pending_errors();
    ASSERT_EQ(pending.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pending[static_cast<size_t>(i)], "Message " + std::to_string(i) + ".");
    }
    EXPECT_TRUE(diagnostics::take_pending_errors().empty());

    // The dropped ninth toast still set its label's throttle.
    diagnostics::write_failed("t.ninth", "Ninth.", "e");
    EXPECT_TRUE(diagnostics::take_pending_errors().empty());
    clock.advance(5s);
    // Only after the five seconds that the ninth call started does the same label queue again, now
    // that the list has room.
    diagnostics::write_failed("t.ninth", "Ninth.", "e");
    EXPECT_EQ(diagnostics::take_pending_errors(), std::vector<std::string>{"Ninth."});
}
