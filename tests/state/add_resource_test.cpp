/*
 * Exercises commands::add_resource and commands::copy_into_root_with_name against a real database
 * and real folders under the test home. Sources are written into an inbox outside the resources
 * folder, and each test then checks the stored copies, the rows in every table an add writes, the
 * messages queued for the user and what errors.log received. Failure tests block a step with a
 * file type, a trigger or a resource limit, then check that no row, copy or staging entry is left.
 * Two tests run the copy in a death-test child process, so the memory or file-size cap set there
 * never reaches the test process.
 */
#include "state/library/commands.h"

#include "state/annotations/commands.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "processes.h"
#include "store_rows.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

using namespace state::library;
using commands::AddResourceError;
using commands::NewResource;
using test_support::count_rows;
using test_support::read_file;
using test_support::rows_of;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

class AddResource : public test_support::LibraryTest {
protected:
    // Makes the inbox that source() writes into; root() is not made here, so each test starts with
    // no resources folder until a copy creates one.
    void SetUp() override {
        LibraryTest::SetUp();
        fs::create_directories(inbox());
    }

    fs::path root() const { return home() / "TavrelResearch"; }
    fs::path inbox() const { return home() / "inbox"; }

    // A file to add, outside the resources folder.
    fs::path source(const std::string& name, const std::string& content = "contents") const {
        write_file(inbox() / name, content);
        return inbox() / name;
    }

    // Reports a failed add as a non-fatal failure with its message and returns an empty id, so the
    // test goes on and its row checks fail rather than crash.
    static std::string added_id(const util::Result<std::string, AddResourceError>& result) {
        if (!result) {
            ADD_FAILURE() << "add_resource failed: " << result.error().message;
            return {};
        }
        return result.value();
    }

    // Same as added_id for a bare copy: a failure is reported with the error_code's message and
    // yields an empty path.
    static std::string copied(const util::Result<fs::path, std::error_code>& result) {
        if (!result) {
            ADD_FAILURE() << "copy failed: " << result.error().message();
            return {};
        }
        return result.value().string();
    }

    // The names lying in the resources folder, sorted.
    std::vector<std::string> stored_names() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root(), ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // How many rows the adding of a resource writes, over all its tables.
    static int64_t written_rows() {
        return count_rows("SELECT (SELECT count(*) FROM resources) + (SELECT count(*) FROM files) "
                          "+ (SELECT count(*) FROM resource_authors) "
                          "+ (SELECT count(*) FROM resource_folders) "
                          "+ (SELECT count(*) FROM annotations) "
                          "+ (SELECT count(*) FROM zotero_pushes)");
    }

    // The trigger aborts the matching insert with 'refused by test', which later shows up in
    // errors.log; the name is needed to drop it again.
    static void refuse(const std::string& name, const std::string& when) {
        db::lock()->execute_batch("CREATE TRIGGER " + name + " " + when +
                                  " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    }

    // Tests compare this against the exact list of messages the add queued for the user, or expect
    // it empty.
    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // What a write left in the data folder: staging folders and journals.
    std::vector<std::string> staging_leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data_dir(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find("staging-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Set in milliseconds; the rows show 1781000000, i.e. 1'781'000'000'000 / 1000, so added_at
    // and created_at are stored in seconds.
    test_support::ManualClock clock{1'781'000'000'000};
};

// Checks shape only: 36 characters, dashes at 8, 13, 18 and 23, version '7' at 14 and a variant
// character of 8, 9, a or b at 19; the other characters are not checked to be hex.
bool is_uuid_v7(const std::string& id) {
    return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[14] == '7' && id[18] == '-' &&
           id[23] == '-' && std::string("89ab").find(id[19]) != std::string::npos;
}

// Run in a child process: stores `file` as add_resource does (copy, then the highlight import)
// with the address space capped at what the process already maps plus 256 MB. 0 when stored.
int store_with_capped_memory(const fs::path& file, const fs::path& root) {
    long pages = 0;
    // The first field of statm is the process's total size in pages, read before the cap so the
    // cap leaves room for what is already mapped.
    std::ifstream("/proc/self/statm") >> pages;
    // Example: 10,000 pages of 4096 bytes is about 41 MB, so the cap is about 41 MB plus 256 MiB,
    // far below the 2 GiB file.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                       (rlim_t{256} << 20);
    const rlimit limit{cap, cap};
    // Exit code 3 means the cap could not be set and 2 that the copy failed, so the parent's
    // exit-code check fails for either.
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
        return 3;
    }
    const auto result = commands::copy_into_root_with_name(file, root, file.filename().string());
    if (!result) {
        return 2;
    }
    // The highlight import reads the stored copy too, so it must also stay within the cap.
    state::annotations::commands::import_pdf_highlights("none", *result);
    return 0;
}

} // namespace

TEST_F(AddResource, StoresTheCopyAndWritesEveryRow) {
    // Title and authors are taken as given apart from trimming: the title loses its spaces and
    // newline, the blank kind becomes "paper", and the empty author keeps its place.
    const NewResource resource{
        "  Deep Work \n",
        "  ",
        {"Ada Lovelace", "", "Bob"},
        "2024-03-05",
        {{"DOI", " 10.1/x "}, {"url", "   "}, {"abstractNote", "An abstract"}, {"DOI", "10.2/y"}},
        source("report.pdf", "%PDF-1.4 not really"),
        std::nullopt,
    };
    // A failed add gives an empty id here, which fails this check too.
    const std::string id = added_id(commands::add_resource(resource));
    EXPECT_TRUE(is_uuid_v7(id)) << id;

    const std::string path = (root() / "report.pdf").string();
    EXPECT_EQ(read_file(path), "%PDF-1.4 not really");
    // The source is still in the inbox: the add copies, it does not move.
    EXPECT_EQ(read_file(inbox() / "report.pdf"), "%PDF-1.4 not really");
    // The title is trimmed, the blank url is dropped, the DOI value is trimmed and the later DOI
    // replaces the earlier one; columns the add leaves unset read as '-'.
    EXPECT_EQ(rows_of("SELECT title, kind, added_at, published_at, position, source, metadata, "
                      "source_id, transcript, edited_at FROM resources WHERE id = ?1",
                      id),
              std::vector<std::string>{"Deep Work|paper|1781000000|2024-03-05|0|local|"
                                       R"({"DOI":"10.2/y","abstractNote":"An abstract"}|-|-|-)"});
    // The file row gets its own v7 id, distinct from the resource's.
    const auto files = rows_of("SELECT id, path, added_at FROM files WHERE resource_id = ?1", id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_uuid_v7(files[0].substr(0, 36)));
    EXPECT_NE(files[0].substr(0, 36), id);
    // substr(37) skips the 36-character id and the '|' after it, leaving the stored path and
    // added_at.
    EXPECT_EQ(files[0].substr(37), path + "|1781000000");
    // Authors keep the order given, and the blank name still takes position 1.
    EXPECT_EQ(rows_of("SELECT position, name FROM resource_authors WHERE resource_id = ?1 "
                      "ORDER BY position",
                      id),
              (std::vector<std::string>{"0|Ada Lovelace", "1|", "2|Bob"}));
    // "All folders": the hidden folder holds it.
    EXPECT_EQ(rows_of("SELECT folder_id, position, flowed_via FROM resource_folders "
                      "WHERE resource_id = ?1",
                      id),
              std::vector<std::string>{"__DEFAULT__|0|-"});
    EXPECT_TRUE(toasts().empty());

    // The next resource goes after it; without a file nothing is copied, and blank metadata
    // is no metadata.
    const std::string second = added_id(
        commands::add_resource({"Second", "book", {}, std::nullopt, {{"DOI", " "}}, {}, {}}));
    EXPECT_EQ(
        rows_of("SELECT title, kind, position, metadata FROM resources WHERE id = ?1", second),
        std::vector<std::string>{"Second|book|1|-"});
    EXPECT_EQ(count_rows("SELECT count(*) FROM files WHERE resource_id = ?1", second), 0);
    EXPECT_EQ(stored_names(), std::vector<std::string>{"report.pdf"});
}

TEST_F(AddResource, FilesIntoTheFolderAndTheFoldersReferencingItAndTellsTheOutbox) {
    // Topic references Project and is linked to Zotero, so one add should reach both folders and
    // the outbox.
    const auto topic = commands::add_folder("Topic", "topic", std::nullopt);
    const auto project = commands::add_folder("Project", "research_project", std::nullopt);
    ASSERT_TRUE(topic && project);
    commands::reference_folder(topic->id, project->id, {});
    test_support::link_to_zotero(topic->id);

    const std::string id = added_id(commands::add_resource(
        {"Paper", "paper", {}, std::nullopt, {}, source("paper.pdf"), topic->id}));

    // Project's row names Topic through the reference it flowed via; Topic's own row has no
    // flowed_via and reads 'direct'.
    EXPECT_EQ(
        rows_of("SELECT f.name, IFNULL((SELECT s.name FROM folder_references r JOIN folders s "
                "ON s.id = r.source_folder_id WHERE r.id = rf.flowed_via), 'direct') "
                "FROM resource_folders rf JOIN folders f ON f.id = rf.folder_id "
                "WHERE rf.resource_id = ?1 ORDER BY f.name",
                id),
        (std::vector<std::string>{"Project|Topic", "Topic|direct"}));
    // Two pushes are queued for the linked folder only, create before file in rowid order;
    // Project, not linked, gets none.
    EXPECT_EQ(
        rows_of("SELECT folder_id, op, state FROM zotero_pushes WHERE resource_id = ?1 "
                "ORDER BY rowid",
                id),
        (std::vector<std::string>{topic->id + "|create|pending", topic->id + "|file|pending"}));
}

// The number goes before the last extension only: with report.pdf and report (2).pdf taken the
// copy becomes report (3).pdf, and archive.tar.gz becomes archive.tar (2).gz. A leading-dot name
// counts as all stem, and "free.pdf (2)" does not hold "free.pdf".
TEST_F(AddResource, ClashingNamesTakeTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> taken;
        std::string wanted;
        std::string stored;
    };
    const Case cases[] = {
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
        {{"README"}, "README", "README (2)"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{".bashrc"}, ".bashrc", ".bashrc (2)"},
        {{"free.pdf (2)"}, "free.pdf", "free.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Each case starts from an empty folder holding only its taken names, whose contents must
        // survive untouched.
        fs::remove_all(root());
        for (const std::string& name : c.taken) {
            write_file(root() / name, "older file");
        }
        EXPECT_EQ(copied(commands::copy_into_root_with_name(source("new"), root(), c.wanted)),
                  (root() / c.stored).string());
        EXPECT_EQ(read_file(root() / c.stored), "contents");
        for (const std::string& name : c.taken) {
            EXPECT_EQ(read_file(root() / name), "older file");
        }
    }

    // Anything already there takes the name: a folder, and a link, even one pointing at
    // nothing, which is never written through.
    fs::remove_all(root());
    fs::create_directories(root() / "x.pdf");
    fs::create_symlink(home() / "elsewhere.pdf", root() / "x (2).pdf");
    EXPECT_EQ(copied(commands::copy_into_root_with_name(source("new"), root(), "x.pdf")),
              (root() / "x (3).pdf").string());
    EXPECT_FALSE(fs::exists(home() / "elsewhere.pdf"));

    // Through add_resource, the stored path is the one that was free.
    fs::remove_all(root());
    write_file(root() / "report.pdf", "first");
    write_file(root() / "report (2).pdf", "second");
    const std::string id = added_id(commands::add_resource(
        {"Report", "paper", {}, std::nullopt, {}, source("report.pdf"), std::nullopt}));
    EXPECT_EQ(rows_of("SELECT path FROM files WHERE resource_id = ?1", id),
              std::vector<std::string>{(root() / "report (3).pdf").string()});
}

// Eight threads each copy eight times to the same wanted name. With 64 distinct paths, 64 entries
// in the folder and every file holding its own thread's text, two copies can neither pick the same
// name nor write over each other.
TEST_F(AddResource, CopiesMadeAtTheSameTimeNeverShareAName) {
    constexpr size_t threads = 8;
    constexpr size_t rounds = 8;
    std::vector<fs::path> sources;
    for (size_t t = 0; t < threads; ++t) {
        sources.push_back(source("source-" + std::to_string(t), "copy " + std::to_string(t)));
    }
    // paths[t][r]: where thread t's copy of round r went.
    std::vector<std::vector<std::string>> paths(threads, std::vector<std::string>(rounds));
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        // t is captured by value and the rest by reference; each thread writes only its own row of
        // paths, so no lock is needed, and a failed copy leaves "" which the checks below catch.
        workers.emplace_back([&, t] {
            for (size_t r = 0; r < rounds; ++r) {
                const auto result =
                    commands::copy_into_root_with_name(sources[t], root(), "same.pdf");
                if (result) {
                    paths[t][r] = result->string();
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> distinct;
    for (size_t t = 0; t < threads; ++t) {
        for (const std::string& path : paths[t]) {
            SCOPED_TRACE(path);
            distinct.insert(path);
            EXPECT_EQ(read_file(path), "copy " + std::to_string(t)) << "overwritten by another";
        }
    }
    EXPECT_EQ(distinct.size(), size_t{threads * rounds});
    EXPECT_EQ(stored_names().size(), size_t{threads * rounds});
}

// Only the last component of the wanted name is kept; a name with no usable last component is
// refused with invalid_argument and nothing is stored.
TEST_F(AddResource, AWantedNameNeverReachesOutsideTheFolder) {
    const fs::path file = source("paper.pdf");
    struct Case {
        std::string wanted;
        std::string stored; // empty: refused
    };
    const Case cases[] = {
        {"../../x", "x"},
        {"a/b", "b"},
        {"/etc/passwd", "passwd"},
        {"sub/", "sub"},
        {".", ""},
        {"..", ""},
        {"", ""},
        {"/", ""},
        {"a/..", ""},
        {std::string("nul\0.pdf", 8), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        fs::remove_all(root());
        const auto result = commands::copy_into_root_with_name(file, root(), c.wanted);
        if (c.stored.empty()) {
            ASSERT_TRUE(!result.ok());
            EXPECT_EQ(result.error(), std::errc::invalid_argument);
            EXPECT_TRUE(stored_names().empty());
        } else {
            EXPECT_EQ(copied(result), (root() / c.stored).string());
            EXPECT_EQ(stored_names(), std::vector<std::string>{c.stored});
        }
    }
    // Neither "../../x" nor "a/b" created anything outside root() or a subfolder inside it.
    EXPECT_FALSE(fs::exists(home() / "x"));
    EXPECT_FALSE(fs::exists(home() / "TavrelResearch" / "a"));
}

TEST_F(AddResource, SourcesThatCannotBeStoredWriteNothing) {
    fs::create_directories(inbox() / "folder");
    const fs::path fifo = inbox() / "pipe.pdf";
    // A real named pipe in the inbox; opening it for reading would block until a writer appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = inbox() / "socket.pdf";
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed sockaddr_un and the length one short of the buffer keep sun_path NUL-terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file on disk at that path.
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(inbox() / "gone.pdf", inbox() / "dangling.pdf");

    struct Case {
        fs::path source;
        AddResourceError::Kind kind;
        std::error_code code;
        std::string message;
    };
    // Codes made from std::errc are in the generic category, so they compare equal to what the add
    // reports for those cases.
    const auto generic = [](std::errc e) { return std::make_error_code(e); };
    const Case cases[] = {
        {"/", AddResourceError::Kind::NoFileName, generic(std::errc::invalid_argument),
         "source has no file name"},
        {inbox() / "..", AddResourceError::Kind::NoFileName, generic(std::errc::invalid_argument),
         "source has no file name"},
        {inbox() / "absent.pdf", AddResourceError::Kind::File,
         generic(std::errc::no_such_file_or_directory),
         "Couldn't store the file: it does not exist (it may have been moved or deleted)."},
        // A link whose file went away between the choice and the add.
        {inbox() / "dangling.pdf", AddResourceError::Kind::File,
         generic(std::errc::no_such_file_or_directory),
         "Couldn't store the file: it does not exist (it may have been moved or deleted)."},
        {inbox() / "folder", AddResourceError::Kind::File, generic(std::errc::is_a_directory),
         "Couldn't store the file: it is a folder, not a file."},
        // Opening a named pipe for reading waits for a writer: it must be refused before.
        {fifo, AddResourceError::Kind::File, util::fs::Error::fifo,
         "Couldn't store the file: it is a named pipe, not a file."},
        {socket, AddResourceError::Kind::File, util::fs::Error::socket,
         "Couldn't store the file: it is a socket, not a file."},
        // It would be read for ever.
        {"/dev/zero", AddResourceError::Kind::File, util::fs::Error::device,
         "Couldn't store the file: it is a device, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        const auto result = commands::add_resource(
            {"Title", "paper", {"Ada"}, std::nullopt, {{"DOI", "10.1/x"}}, c.source, std::nullopt});
        ASSERT_TRUE(!result.ok());
        const auto& error = result.error();
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        // Each refusal happens before any row, copy or staging entry is written.
        EXPECT_EQ(written_rows(), 0);
        EXPECT_TRUE(stored_names().empty());
        EXPECT_TRUE(staging_leftovers().empty());
    }
    ::close(socket_fd);
    // File errors go back in the result only; none of them queued a message for the user.
    EXPECT_TRUE(toasts().empty());
}

TEST_F(AddResource, ARefusedResourceRowLeavesNothingBehind) {
    const auto folder = commands::add_folder("Synced", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    test_support::link_to_zotero(folder->id);
    // Every insert into resources aborts, even with a Zotero-linked folder as the target.
    refuse("no_resources", "BEFORE INSERT ON resources");

    const auto result = commands::add_resource(
        {"Title", "paper", {"Ada"}, std::nullopt, {}, source("paper.pdf"), folder->id});

    ASSERT_TRUE(!result.ok());
    const auto& error = result.error();
    EXPECT_EQ(error.kind, AddResourceError::Kind::Database);
    // The user sees a general message, both in the result and in the queued messages.
    EXPECT_EQ(error.message, "Couldn't add the paper.");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't add the paper."});
    // The database's own words go to errors.log only.
    EXPECT_NE(errors_log().find("refused by test"), std::string::npos) << errors_log();
    EXPECT_EQ(written_rows(), 0);
    // The copy is made before the rows, so the failed add has to remove it.
    EXPECT_TRUE(stored_names().empty()) << "the copy is removed again";
    EXPECT_TRUE(staging_leftovers().empty());
    // The source in the inbox is not touched by the rollback.
    EXPECT_EQ(read_file(inbox() / "paper.pdf"), "contents");
}

TEST_F(AddResource, ARowThatFailsUndoesTheWholeAdd) {
    const auto topic = commands::add_folder("Topic", "topic", std::nullopt);
    const auto project = commands::add_folder("Project", "research_project", std::nullopt);
    ASSERT_TRUE(topic && project);
    commands::reference_folder(topic->id, project->id, {});
    struct Case {
        std::string trigger;
        std::string label;
        std::string toast;
    };
    // Each case fails a different insert after the resource row, and errors.log names the step
    // that failed; an author failure gives its own message.
    const Case cases[] = {
        {"BEFORE INSERT ON files", "library.insert_file", "Couldn't add the paper."},
        {"BEFORE INSERT ON resource_authors WHEN NEW.name LIKE 'bad%'", "library.insert_author",
         "Couldn't save the paper."},
        {"BEFORE INSERT ON resource_folders WHEN NEW.folder_id = '" + topic->id + "'",
         "library.add_resource", "Couldn't add the paper."},
    };
    // Taken after the folders and the reference are set up, so only rows from the add count.
    const int64_t before = written_rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        refuse("refusal", c.trigger);
        const auto result = commands::add_resource(
            {"Title", "paper", {"Ada", "bad 1"}, std::nullopt, {}, source("paper.pdf"), topic->id});
        ASSERT_TRUE(!result.ok());
        EXPECT_EQ(result.error().kind, AddResourceError::Kind::Database);
        EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
        EXPECT_NE(errors_log().find("[" + c.label + "]"), std::string::npos) << errors_log();
        // Not one row: no resource without its file, its authors or its folder.
        EXPECT_EQ(written_rows(), before);
        EXPECT_TRUE(stored_names().empty());
        EXPECT_TRUE(staging_leftovers().empty());
        // The trigger is dropped so the next case, which reuses the name "refusal", faces only its
        // own refusal.
        db::lock()->execute("DROP TRIGGER refusal");
    }
}

// Run in a child process: adds `file` with every file it writes capped at `bytes`, as on a
// disk that runs out. 0 when the add failed as a full disk fails it.
int add_with_capped_files(const fs::path& file, rlim_t bytes) {
    // Exit code 3 means the cap could not be set, 2 that the add succeeded or failed in any other
    // way.
    if (!test_support::cap_file_size(bytes)) {
        return 3;
    }
    const auto result =
        commands::add_resource({"Big", "paper", {}, std::nullopt, {}, file, std::nullopt});
    // Kind, code and user message must all match a full disk exactly.
    const AddResourceError* error = result ? nullptr : &result.error();
    if (error == nullptr || error->kind != AddResourceError::Kind::File ||
        error->code != std::errc::file_too_large ||
        error->message != "Couldn't store the file: the file is too large for the disk.") {
        return 2;
    }
    return 0;
}

TEST_F(AddResource, ADiskThatRunsOutLeavesNoPartialCopy) {
    // A 4 MiB source against a 1 MiB cap, so the copy must fail partway through.
    const fs::path big = source("big.pdf", std::string(4 << 20, 'x'));
    // Run in a child so the file-size cap stays out of the test process; _exit ends the child
    // without running its exit-time cleanup.
    ASSERT_EXIT(::_exit(add_with_capped_files(big, 1 << 20)), ::testing::ExitedWithCode(0), "");
    // Back in the parent, the failed add in the child left no rows, no partial copy and no staging
    // entry.
    EXPECT_EQ(written_rows(), 0);
    EXPECT_TRUE(stored_names().empty());
    EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(AddResource, AMissingHiddenFolderIsMadeAgain) {
    // With the hidden folder deleted, the add must make it again rather than fail on the folder
    // row.
    db::lock()->execute("DELETE FROM folders WHERE id = '__DEFAULT__'");
    const std::string id =
        added_id(commands::add_resource({"Title", "paper", {}, std::nullopt, {}, {}, {}}));
    EXPECT_EQ(rows_of("SELECT folder_id FROM resource_folders WHERE resource_id = ?1", id),
              std::vector<std::string>{"__DEFAULT__"});
}

// A 2 GB recording, sparse so that the test costs no disk: the copy must go through in
// chunks, with memory capped far below the file's size.
TEST_F(AddResource, ALargeFileIsCopiedInChunks) {
    // 2 << 30 bytes is 2 GiB.
    constexpr off_t size = off_t{2} << 30;
    const fs::path big = inbox() / "recording.wav";
    {
        // Only the first and last 4 bytes are written; everything between is a hole that takes no
        // disk.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "RIFF", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }

    // The child's memory cap proves the copy and the highlight import read in chunks. The folder
    // is then emptied so the add below stores under the plain name, not "recording (2).wav".
    ASSERT_EXIT(::_exit(store_with_capped_memory(big, root())), ::testing::ExitedWithCode(0), "");
    fs::remove_all(root());

    const std::string id = added_id(
        commands::add_resource({"Recording", "audio", {}, std::nullopt, {}, big, std::nullopt}));
    const fs::path copy = root() / "recording.wav";
    EXPECT_EQ(rows_of("SELECT path FROM files WHERE resource_id = ?1", id),
              std::vector<std::string>{copy.string()});
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    // st_blocks counts 512-byte units; under 16 MiB allocated for a 2 GiB file means the copy did
    // not fill in the holes.
    EXPECT_LT(info.st_blocks * 512, 16 << 20) << "the holes stay holes";
    char head[4] = {};
    char tail[4] = {};
    const int fd = ::open(copy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, head, 4, 0), 4);
    EXPECT_EQ(::pread(fd, tail, 4, size - 4), 4);
    ::close(fd);
    EXPECT_EQ(std::string(head, 4), "RIFF");
    EXPECT_EQ(std::string(tail, 4), "tail");
}
