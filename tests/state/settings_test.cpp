/*
 * Tests the settings commands and queries against a test home folder and library database. They
 * cover the resources-folder setting, the access check, listing the files in that folder and
 * deleting the ones no row refers to. Each test seeds rows directly through db::lock() and files
 * through write_file. It then calls the command or query and checks the filesystem, the stored
 * value or the error log. The Settings fixture's add_resource builds a resource, its optional file
 * row and its folder link in one call, which is the shape list_store_files and delete_orphan_files
 * read.
 */
#include "state/settings/commands.h"
#include "state/settings/queries.h"

#include "library.h"

#include <gtest/gtest.h>

using namespace state::settings;
using test_support::read_file;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Fixture on LibraryTest whose only addition is a helper that seeds a resource together with the
// rows that tie it to a file and a folder.
class Settings : public test_support::LibraryTest {
protected:
    // The file row's id is "file-" plus the resource id, so add_resource("r1", ...) gives
    // "file-r1", the id list_store_files later reports for that file. Without a path, no file row
    // is written.
    void add_resource(const std::string& id, const std::string& title, const std::string& kind,
                      const std::optional<fs::path>& file, const std::string& folder) {
        // One lock is held across all four inserts, so they run on the same connection in order.
        auto conn = db::lock();
        conn->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                      "VALUES (?1, ?2, ?3, 0, 0)",
                      id, title, kind);
        if (file) {
            conn->execute("INSERT INTO files (id, resource_id, path, added_at) "
                          "VALUES (?1, ?2, ?3, 0)",
                          "file-" + id, id, file->string());
        }
        // INSERT OR IGNORE lets several resources share one folder id without a duplicate-key
        // failure; the folder's name is its id.
        conn->execute("INSERT OR IGNORE INTO folders (id, name, position, created_at) "
                      "VALUES (?1, ?1, 1, 0)",
                      folder);
        conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                      "VALUES (?1, ?2, 0)",
                      id, folder);
    }
};

} // namespace

TEST_F(Settings, TheResourcesFolderDefaultsToTheHomeAndCanBeChanged) {
    // With nothing stored, the root is the default folder under home, and the next check shows
    // that reading it does not create it.
    EXPECT_EQ(queries::resources_root(), home() / "TavrelResearch");
    EXPECT_FALSE(fs::exists(home() / "TavrelResearch")) << "reading never creates the folder";

    // An empty stored value would mean the working folder: it counts as unset.
    db::lock()->execute("INSERT INTO app_settings (key, value) VALUES ('resources_root', '')");
    EXPECT_EQ(queries::resources_root(), home() / "TavrelResearch");

    // Setting a root creates the folder, which is_directory confirms, and a later set replaces the
    // stored value rather than keeping the first one.
    commands::set_resources_root(home() / "papers/store");
    EXPECT_TRUE(fs::is_directory(home() / "papers/store"));
    EXPECT_EQ(queries::resources_root(), home() / "papers/store");
    commands::set_resources_root(home() / "elsewhere");
    EXPECT_EQ(queries::resources_root(), home() / "elsewhere");
}

TEST_F(Settings, AnUncreatableResourcesFolderIsReportedAndNotStored) {
    // A regular file named "file" makes "file/sub" impossible to create as a folder.
    write_file(home() / "file", "x");
    // The failed set leaves the default root in place and logs the OS error under its scope tag.
    commands::set_resources_root(home() / "file/sub");
    EXPECT_EQ(queries::resources_root(), home() / "TavrelResearch");
    EXPECT_NE(errors_log().find("[settings.create_resources_root] Not a directory"),
              std::string::npos);
}

TEST_F(Settings, CheckAccessCreatesTheFolderAndLeavesNoProbe) {
    // Missing parent folders are created, and whatever the check writes to test access is gone
    // afterwards, so the folder is empty.
    EXPECT_TRUE(queries::check_access(home() / "fresh/nested"));
    EXPECT_TRUE(fs::is_directory(home() / "fresh/nested"));
    EXPECT_TRUE(fs::is_empty(home() / "fresh/nested"));

    write_file(home() / "plain", "x");
    // Both a path that is a file and a path below a file fail the check.
    EXPECT_FALSE(queries::check_access(home() / "plain"));
    EXPECT_FALSE(queries::check_access(home() / "plain/below"));
}

TEST_F(Settings, StoredFilesListReferencedThenLooseFilesSortedByLowerCasedName) {
    const fs::path root = home() / "TavrelResearch";
    write_file(root / "B.pdf", "b");
    write_file(root / "a.pdf", "a");
    write_file(root / "A.pdf", "A");
    write_file(root / ".DS_Store", "");
    write_file(root / "sub/inner.pdf", "i");
    fs::create_directories(home() / "link-target");
    // via-link points at the resources folder itself, so a path through it reaches the same B.pdf
    // by another spelling.
    fs::create_symlink(root, home() / "via-link");

    // "B.pdf" is referenced through a symbolic link, "A.pdf" through a parent-folder step.
    add_resource("r1", "  Trimmed title  ", "paper", home() / "via-link/B.pdf", "topic");
    // r2 has an empty title and a kind with no specific icon, and its path goes into sub and back
    // out, so it matches A.pdf only once the path is normalised.
    add_resource("r2", "", "unknown-kind", root / "sub/../A.pdf", "__DEFAULT__");
    // r3's file was never written, yet the expected list still shows it.
    add_resource("r3", "Gone", "book", root / "missing.pdf", "__DEFAULT__");

    // The expected order is by lower-cased name: ".ds_store" < "a.pdf" = "a.pdf" < "b.pdf" <
    // "missing.pdf". On the tie the referenced "A.pdf" comes before the loose "a.pdf", loose files
    // take the id "orphan:" plus their name, and sub/inner.pdf is not listed.
    const auto entries = queries::list_store_files();
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.id + "|" + e.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"orphan:.DS_Store|.DS_Store", "file-r2|A.pdf",
                                               "orphan:a.pdf|a.pdf", "file-r1|B.pdf",
                                               "file-r3|missing.pdf"}));

    // entries[3] is B.pdf of r1: the title is trimmed, kind "paper" gets the text icon, and the
    // link to "topic" makes in_folder true.
    const auto& b = entries[3];
    EXPECT_EQ(b.resource_id, "r1");
    EXPECT_EQ(b.title, "Trimmed title");
    EXPECT_EQ(b.icon, "icons/file-text.svg");
    EXPECT_TRUE(b.in_folder);
    // entries[1] is A.pdf of r2: the empty title becomes nullopt, the unknown kind gets the
    // generic file icon, and the link to "__DEFAULT__" alone leaves in_folder false.
    const auto& a = entries[1];
    EXPECT_EQ(a.title, std::nullopt);
    EXPECT_EQ(a.icon, "icons/file.svg");
    EXPECT_FALSE(a.in_folder) << "the hidden default folder does not count";
    // The loose a.pdf belongs to no resource.
    EXPECT_EQ(entries[2].resource_id, std::nullopt);
}

TEST_F(Settings, OrphanDeletionRemovesOnlyUnreferencedFilesInsideTheFolder) {
    const fs::path root = home() / "TavrelResearch";
    write_file(root / "orphan.pdf", "o");
    write_file(root / "used.pdf", "u");
    write_file(home() / "outside.pdf", "keep me");
    write_file(root / "sub/deep.pdf", "d");
    fs::create_symlink(home() / "outside.pdf", root / "link.pdf");
    add_resource("r1", "Used", "paper", root / "used.pdf", "topic");

    // Only "orphan.pdf" qualifies. The rest are referenced, absent, outside the folder, in a
    // sub-folder, dot entries, empty, a symbolic link, or a 12-byte name ("orphan.pdf" is 10, then
    // a NUL and "x"), which must not be cut at the NUL and taken for orphan.pdf.
    commands::delete_orphan_files({"used.pdf", "does-not-exist.pdf", "../outside.pdf",
                                   "sub/deep.pdf", ".", "..", "", "link.pdf",
                                   std::string("orphan.pdf\0x", 12), "orphan.pdf"});
    EXPECT_FALSE(fs::exists(root / "orphan.pdf"));
    EXPECT_TRUE(fs::exists(root / "used.pdf"));
    EXPECT_TRUE(fs::exists(home() / "outside.pdf"));
    EXPECT_TRUE(fs::exists(root / "sub/deep.pdf"));
    // The link itself stays, and so does its target outside the folder.
    EXPECT_TRUE(fs::is_symlink(root / "link.pdf"));
}

TEST_F(Settings, OrphanDeletionRemovesNothingWhenStoredPathsCannotBeRead) {
    const fs::path root = home() / "TavrelResearch";
    write_file(root / "used.pdf", "u");
    // Renaming the table makes the query for referenced paths fail.
    db::lock()->execute_batch("ALTER TABLE files RENAME TO files_elsewhere;");
    // With no readable list of references, used.pdf would look unreferenced; the call must delete
    // nothing and log the database error under its scope.
    commands::delete_orphan_files({"used.pdf"});
    EXPECT_TRUE(fs::exists(root / "used.pdf"));
    EXPECT_NE(errors_log().find("[settings.store_file_paths] no such table: files"),
              std::string::npos);
}
