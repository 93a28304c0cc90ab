/*
 * Tests the start-up clean-up of staged writes. A write begins with Staging::begin, copies a
 * source into a temporary file in the resources folder with copy_to_temporary, and may place that
 * copy under a final name. Its staging folder and journal live in data_dir with "staging-" in
 * their names. staging::clean_up reads those journals and removes what an ended, unfinished write
 * left: it keeps files that got a row, files replaced since, files of a write still running, and
 * everything a journal it cannot read names. It also removes old extraction folders from TMPDIR.
 * One test produces a crash's leftovers by running a write in a child process that exits without
 * cleanup.
 */
#include "state/library/staging.h"

#include "library.h"
#include "store_rows.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using state::library::staging::Staging;
using test_support::read_file;
using test_support::write_file;
namespace fs = std::filesystem;
namespace staging = state::library::staging;

namespace {

// Fixture adding folder-listing helpers and a way to give a placed file the rows a committed write
// would have made.
class StagingCleanUp : public test_support::LibraryTest {
protected:
    fs::path root() const { return home() / "TavrelResearch"; }

    // Sorted so comparisons do not depend on directory order; errors go to ec, so a missing folder
    // gives an empty list instead of throwing.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Both the staging folder and its journal contain "staging-", so this lists both.
    std::vector<std::string> staging_names() const {
        std::vector<std::string> names;
        for (const std::string& name : names_in(data_dir())) {
            if (name.find("staging-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Uses the file name as both resource id and file id, with the full path stored.
    static void file_row(const fs::path& path) {
        test_support::insert_resource(path.filename().string());
        db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                            "VALUES (?1, ?1, ?2, 0)",
                            path.filename().string(), path.string());
    }
};

// Run in a child process, which ends without ending its writes, as a killed program would:
// one temporary copy, and three files placed in the resources folder.
int interrupted_write(const fs::path& source, const fs::path& root) {
    auto begun = Staging::begin();
    if (!begun) {
        return 2;
    }
    // Raw pointer to the staging inside begun, so the later calls reach the same object.
    Staging* staged = &*begun;
    auto folder = staged->folder();
    if (!folder.ok()) {
        return 3;
    }
    // A file inside the staging folder, which clean-up must remove along with the folder.
    write_file(folder.value() / "unpacked.pdf", "unpacked");
    auto opened = util::fs::open_regular(source);
    if (!opened.ok()) {
        return 4;
    }
    // Four copies from one opened source: three placed under names in the root, the last left as a
    // temporary copy. The exit codes 2 to 6 tell which step failed.
    for (const char* name : {"kept.pdf", "dropped.pdf", "replaced.pdf", "temporary"}) {
        auto copy = staged->copy_to_temporary(opened.value(), root);
        if (!copy.ok()) {
            return 5;
        }
        if (std::string(name) != "temporary" && !staged->place(copy.value(), root, name)) {
            return 6;
        }
    }
    ::_exit(0); // no destructor runs: the staging is left as a crash leaves it
}

} // namespace

TEST_F(StagingCleanUp, RemovesWhatAnInterruptedWriteLeftAndNothingElse) {
    write_file(home() / "source.pdf", "copied");
    write_file(root() / "user.pdf", "a file of the user's, with no row");
    // ASSERT_EXIT runs the write in a child process, so this process sees the state a killed
    // program leaves; exit code 0 means every step worked.
    ASSERT_EXIT(::_exit(interrupted_write(home() / "source.pdf", root())),
                ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(staging_names().size(), 2u) << "the staging folder and its journal";
    // Five entries: user.pdf, the three placed files and the temporary copy.
    ASSERT_EQ(names_in(root()).size(), 5u);

    // The write's row for one file committed; another file took the name of one it placed.
    file_row(root() / "kept.pdf");
    // Renaming over replaced.pdf means the file under that name is no longer the one the write
    // placed.
    write_file(root() / "replacement", "another file since");
    fs::rename(root() / "replacement", root() / "replaced.pdf");

    const auto cleaned = staging::clean_up();
    // One write is cleaned. Two files go: the temporary copy and dropped.pdf. kept.pdf has a row,
    // replaced.pdf has other content, and user.pdf was never in the journal.
    EXPECT_EQ(cleaned.writes, 1u);
    EXPECT_EQ(cleaned.files, 2u) << "the temporary copy and the placed file without a row";
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"kept.pdf", "replaced.pdf", "user.pdf"}));
    EXPECT_EQ(read_file(root() / "kept.pdf"), "copied");
    EXPECT_EQ(read_file(root() / "replaced.pdf"), "another file since");
    EXPECT_TRUE(staging_names().empty());

    // Done once: the next start finds nothing to do.
    const auto again = staging::clean_up();
    EXPECT_EQ(again.writes + again.files + again.folders, 0u);
}

TEST_F(StagingCleanUp, LeavesARunningWriteAlone) {
    write_file(home() / "source.pdf", "copied");
    // The staging stays alive in this process until the test ends, so its journal belongs to a
    // write that is still running.
    auto begun = Staging::begin();
    ASSERT_TRUE(begun.ok());
    auto& running = begun.value();
    auto opened = util::fs::open_regular(home() / "source.pdf");
    ASSERT_TRUE(opened.ok());
    auto copy = running.copy_to_temporary(opened.value(), root());
    ASSERT_TRUE(copy.ok());
    const auto placed = running.place(copy.value(), root(), "paper.pdf");
    ASSERT_TRUE(placed.ok());

    // The running write's placed file and its staging entries are all untouched.
    const auto cleaned = staging::clean_up();
    EXPECT_EQ(cleaned.writes + cleaned.files, 0u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"paper.pdf"});
    EXPECT_FALSE(staging_names().empty());
}

TEST_F(StagingCleanUp, AJournalItCannotReadRemovesNothing) {
    write_file(root() / "paper.pdf", "stored");
    // A hand-written journal in the data folder that names paper.pdf with its path length. The log
    // check below shows clean-up rejects it as unreadable.
    write_file(data_dir() / "staging-0198a1b2-0000-7000-8000-000000000000.journal",
               "P 1 2 3 " + std::to_string((root() / "paper.pdf").string().size()) + ":" +
                   (root() / "paper.pdf").string() + "\n");
    // With the journal unreadable, nothing it names is removed, and the journal itself stays.
    const auto cleaned = staging::clean_up();
    EXPECT_EQ(cleaned.files, 0u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"paper.pdf"});
    EXPECT_EQ(staging_names().size(), 1u) << "kept for a later start";
    EXPECT_NE(errors_log().find("[library.clean_staging] unreadable journal"), std::string::npos);
}

TEST_F(StagingCleanUp, RemovesTheExtractionFoldersEarlierVersionsLeft) {
    // TMPDIR is pointed at a folder under home for this test, and the earlier value, or its
    // absence, is restored at the end.
    const fs::path tmp = home() / "tmp";
    fs::create_directories(tmp);
    const char* saved = std::getenv("TMPDIR");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Only this name has the prefix followed by the id form. The other two folders share part of
    // the prefix or none of it, and must stay.
    const std::string leftover = "tavrel-migration-0198a1b2-0000-7000-8000-000000000000";
    write_file(tmp / leftover / "papers" / "private.pdf", "private");
    write_file(tmp / "tavrel-migration-notes" / "keep.txt", "not ours");
    write_file(tmp / "other" / "keep.txt", "not ours");

    const auto cleaned = staging::clean_up();
    // One folder is removed together with its contents.
    EXPECT_EQ(cleaned.folders, 1u);
    EXPECT_EQ(names_in(tmp), (std::vector<std::string>{"other", "tavrel-migration-notes"}));
    if (previous) {
        ::setenv("TMPDIR", previous->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}
