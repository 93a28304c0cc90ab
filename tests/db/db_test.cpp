/*
 * Exercises the library's SQLite store end to end: start-up through db::try_init, the embedded
 * migrations and the schema they leave, start-up failures returned as texts, the writer lock and
 * its recovery, transactions and savepoints, the separate read-only reader, and the change
 * listener told after writes. Database cases start from a temporary home with no library, so each
 * one drives try_init or the migration runner itself. Library and ChangeTracking cases start from
 * an already opened store that holds the reader and the one default folder. Small helpers read
 * columns, schema object names and recorded versions back through plain queries, so expectations
 * compare against ordinary containers.
 */
#include "db/db.h"
#include "db/migrations.h"

#include "library.h"
#include "manual_clock.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using test_support::read_file;
using test_support::write_file;

namespace {

std::vector<std::string> column_names(db::Connection& conn, const std::string& table) {
    std::vector<std::string> out;
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    stmt.bind(table);
    while (stmt.step()) {
        out.push_back(stmt.text(0));
    }
    return out;
}

// Collects the names of schema objects of one type ('table' or 'index') from sqlite_master,
// leaving out SQLite's internal objects such as sqlite_sequence and automatic indexes, so the sets
// compared hold only what migrations created.
std::set<std::string> names_of(db::Connection& conn, const char* type) {
    std::set<std::string> out;
    auto stmt =
        conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    stmt.bind(type);
    while (stmt.step()) {
        out.insert(stmt.text(0));
    }
    return out;
}

// Recorded versions come back in text order; they are zero-padded four-digit strings, so text
// order is also numeric order.
std::vector<std::string> versions(db::Connection& conn) {
    std::vector<std::string> out;
    auto stmt = conn.prepare("SELECT version FROM schema_migrations ORDER BY version");
    while (stmt.step()) {
        out.push_back(stmt.text(0));
    }
    return out;
}

// Builds the expected "0001" through "0029", one per migration the tests expect to be embedded;
// %04d pads, so 7 becomes "0007", matching how versions are recorded.
std::vector<std::string> all_versions() {
    std::vector<std::string> out;
    for (int i = 1; i <= 29; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d", i);
        out.push_back(buf);
    }
    return out;
}

// Fixture for cases that begin with no library at all: TempHome supplies a temporary home, and
// nothing opens the store until the case calls try_init.
class Database : public test_support::TempHome {
protected:
    // Tests write, corrupt or delete this file directly to stage an existing library before
    // start-up.
    std::filesystem::path db_file() const { return data_dir() / "tavrel.db"; }
};

using Library = test_support::LibraryTest;

} // namespace

TEST_F(Database, FirstStartCreatesTheLibraryWithTheWholeSchema) {
    // A fresh home has no data dir yet, so try_init must create both the folder and the library
    // file.
    ASSERT_FALSE(std::filesystem::exists(data_dir()));
    ASSERT_TRUE(db::try_init());
    ASSERT_TRUE(std::filesystem::is_regular_file(db_file()));

    auto conn = db::lock();
    // Start-up sets WAL journaling, synchronous 1 (NORMAL) and enforced foreign keys on the writer
    // connection.
    EXPECT_EQ(conn->query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(conn->query_int64("PRAGMA synchronous"), 1);
    EXPECT_EQ(conn->query_int64("PRAGMA foreign_keys"), 1);
    // Every embedded migration is recorded, none skipped.
    EXPECT_EQ(versions(*conn), all_versions());

    // Exact column lists in cid order; a column that a migration adds, drops or reorders fails
    // that table's check, and the failure message names the table.
    const std::map<std::string, std::vector<std::string>> tables = {
        {"folders",
         {"id", "name", "kind", "position", "created_at", "description", "citation_style_id"}},
        {"resources",
         {"id", "title", "kind", "added_at", "published_at", "position", "source", "source_id",
          "raw", "metadata", "transcript", "source_version", "zotero_attachment_key",
          "zotero_synced_version", "edited_at", "zotero_attachment_version"}},
        {"files", {"id", "resource_id", "path", "added_at"}},
        {"resource_folders",
         {"resource_id", "folder_id", "position", "summarize", "assess", "reflect", "flowed_via"}},
        {"folder_references", {"id", "source_folder_id", "target_folder_id", "created_at"}},
        {"folder_links", {"folder_id", "parent_folder_id", "position"}},
        {"resource_authors", {"resource_id", "position", "name"}},
        {"annotations",
         {"id", "kind", "text", "color", "parent_id", "resource_id", "page", "created_at", "source",
          "source_id", "raw", "data", "text_norm", "group_id", "updated_at"}},
        {"paraphrases", {"id", "text", "created_at", "folder_id"}},
        {"paraphrase_annotations", {"paraphrase_id", "annotation_id", "position"}},
        {"tags", {"id", "name"}},
        {"tags_resource", {"resource_id", "tag_id", "position"}},
        {"tags_annotation", {"annotation_id", "tag_id", "position"}},
        {"tags_paraphrase", {"paraphrase_id", "tag_id", "position"}},
        {"evidence_columns", {"folder_id", "id", "name", "width", "position"}},
        {"evidence_rows", {"folder_id", "paper_id", "height", "position"}},
        {"evidence_cells", {"folder_id", "paper_id", "column_id", "content"}},
        {"evidence_table_settings", {"folder_id", "paper_col_w"}},
        {"app_settings", {"key", "value"}},
        {"citation_styles", {"id", "name", "csl", "downloaded_at"}},
        {"user", {"id", "name", "field", "institution", "color", "created_at"}},
        {"zotero_links",
         {"id", "folder_id", "library_type", "library_id", "collection_key", "collection_name",
          "mode", "sync_files", "last_version", "last_synced_at", "last_status", "created_at"}},
        {"zotero_pushes",
         {"id", "resource_id", "folder_id", "op", "zotero_key", "state", "attempts", "last_error",
          "created_at", "updated_at"}},
        {"zotero_seen_children", {"key", "created_at"}},
        {"disseminations", {"id", "title", "kind", "created_at", "folder_id", "link"}},
        {"writings", {"dissemination_id", "title", "content", "updated_at"}},
    };
    // schema_migrations is the runner's own bookkeeping table, so it is added by hand to the table
    // names taken from the map.
    std::set<std::string> expected_tables = {"schema_migrations"};
    for (const auto& [table, columns] : tables) {
        expected_tables.insert(table);
        EXPECT_EQ(column_names(*conn, table), columns) << table;
    }
    // Set equality also catches a stray table that no expected entry accounts for.
    EXPECT_EQ(names_of(*conn, "table"), expected_tables);
    EXPECT_EQ(names_of(*conn, "index"),
              (std::set<std::string>{"idx_resource_folders_folder", "idx_resource_folders_resource",
                                     "idx_folder_links_parent", "idx_folder_links_folder",
                                     "idx_annotations_resource", "idx_annotations_parent",
                                     "idx_tags_resource_tag", "idx_tags_annotation_tag",
                                     "idx_tags_paraphrase_tag", "folder_references_pair",
                                     "paraphrase_annotations_annotation_id", "zotero_links_folder",
                                     "zotero_pushes_pending", "idx_resource_folders_listing",
                                     "idx_resource_authors_listing", "idx_tags_resource_listing",
                                     "idx_tags_listing", "idx_files_listing"}));

    // A new library holds exactly one folder, the default one, at position 0 with the apa citation
    // style; the final step returning false proves there is no second row.
    auto stmt = conn->prepare("SELECT name, kind, position, citation_style_id FROM folders");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text(0), "__DEFAULT__");
    EXPECT_EQ(stmt.text(1), "topic");
    EXPECT_EQ(stmt.int64(2), 0);
    EXPECT_EQ(stmt.text(3), "apa");
    EXPECT_FALSE(stmt.step());
}

TEST_F(Database, AnUpToDateLibraryRunsNothingAndChangesNoRow) {
    ASSERT_TRUE(db::try_init());
    // A second start is a second process; a fresh connection to the same file stands in.
    auto conn = db::Connection::open(db_file().string());
    const auto before = conn.query_int64("SELECT count(*) FROM folders");
    // Re-running the embedded list on a fully migrated file succeeds and returns an empty list of
    // applied migrations.
    const auto applied = db::migrations::run(conn, db::migrations::embedded());
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->empty());
    // total_changes() counts the rows this connection has changed since it opened, so 0 shows the
    // no-op run did not even write to schema_migrations.
    EXPECT_EQ(conn.query_int64("SELECT total_changes()"), 0);
    EXPECT_EQ(conn.query_int64("SELECT count(*) FROM folders"), before);
}

TEST_F(Database, InitTwiceIsRefusedAndKeepsTheFirstConnection) {
    ASSERT_TRUE(db::try_init());
    db::lock()->execute("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    // The second call returns an error text instead of replacing the live connection; the row
    // written through the first connection still reads back, so that connection stayed in place.
    const auto again = db::try_init();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "db::init called twice");
    EXPECT_EQ(db::lock()->query_text("SELECT value FROM app_settings WHERE key = 'k'"), "v");
}

TEST_F(Database, TheNextCaseInTheSameProcessOpensALibraryOfItsOwn) {
    ASSERT_TRUE(db::try_init());
    db::lock()->execute("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    // What the test runner does between two cases of one process.
    TearDown();
    SetUp();
    // TearDown must empty db_cell; otherwise the next case in this process would inherit the
    // previous library.
    EXPECT_FALSE(db::db_cell.is_set());
    ASSERT_TRUE(db::try_init());
    // The new home holds a new library file, so the row written before the reset is absent.
    EXPECT_EQ(db::lock()->query_int64("SELECT count(*) FROM app_settings WHERE key = 'k'"), 0);
}

TEST_F(Database, UnknownRecordedVersionsAreIgnored) {
    {
        // The inner scope closes this connection before try_init opens its own on the same file.
        std::filesystem::create_directories(data_dir());
        auto conn = db::Connection::open(db_file().string());
        ASSERT_TRUE(db::migrations::run(conn, db::migrations::embedded()));
        // A recorded version that is not in the embedded list must not make start-up fail.
        conn.execute("INSERT INTO schema_migrations (version) VALUES ('9999')");
    }
    EXPECT_TRUE(db::try_init());
}

TEST_F(Database, StartUpFailuresComeBackAsTexts) {
    // Not a database: opening succeeds lazily, the pragmas are the first read.
    write_file(db_file(), std::string(4096, 'x'));
    auto opened = db::try_init();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to set database pragmas: file is not a database");
    // A failed start leaves db_cell empty, so the later try_init calls in this case run from
    // scratch.
    EXPECT_FALSE(db::db_cell.is_set());

    // A data folder under a regular file cannot be created.
    write_file(home() / "blocked", "x");
    ::setenv("XDG_DATA_HOME", (home() / "blocked/share").c_str(), 1);
    opened = db::try_init();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to create the app data dir: Not a directory");

    ::unsetenv("HOME");
    opened = db::try_init();
    ASSERT_FALSE(opened);
    // rfind(prefix, 0) == 0 is a starts-with check; only the prefix of this message is pinned.
    EXPECT_EQ(opened.error().rfind("failed to create the app data dir: ", 0), 0u);
}

TEST_F(Database, AFailingMigrationNamesItselfAndKeepsEarlierOnesRecorded) {
    // A hand-made list: the second migration's first statement would succeed but its second names
    // a missing table, and the third must never run.
    const db::migrations::Migration list[] = {
        {"0001_first", "CREATE TABLE a (x INTEGER);", std::nullopt, true},
        {"0002_broken", "CREATE TABLE b (x INTEGER); INSERT INTO nowhere VALUES (1);", std::nullopt,
         true},
        {"0003_never", "CREATE TABLE c (x INTEGER);", std::nullopt, true},
    };
    std::filesystem::create_directories(data_dir());
    auto conn = db::Connection::open(db_file().string());
    const auto ran = db::migrations::run(conn, list);
    ASSERT_FALSE(ran);
    // The error carries the failing migration's full name and SQLite's own message; started is set
    // because the runner had already begun applying migrations.
    EXPECT_EQ(ran.error().message, "migration 0002_broken failed: no such table: nowhere");
    EXPECT_TRUE(ran.error().started);
    // Only "0001" is recorded and table b is absent, so the broken migration's partial work was
    // rolled back while the first one's stayed; the recorded version is the leading digits of the
    // migration's name.
    EXPECT_EQ(versions(conn), std::vector<std::string>{"0001"});
    EXPECT_EQ(names_of(conn, "table"), (std::set<std::string>{"schema_migrations", "a"}));
}

// The listing indexes come to a library that already holds rows, filled from them.
TEST_F(Database, ListingIndexesAreBuiltFromTheRowsALibraryHolds) {
    std::filesystem::create_directories(data_dir());
    {
        auto conn = db::Connection::open(db_file().string());
        conn.execute_batch("PRAGMA foreign_keys = ON;");
        // Stops one short of the full list, so try_init applies only the last migration, over rows
        // that already exist.
        ASSERT_TRUE(db::migrations::run(conn, db::migrations::embedded().first(28)));
        conn.execute_batch(R"sql(
INSERT INTO folders (id, name, position, created_at) VALUES ('f1', 'Reading', 1, 10);
INSERT INTO resources (id, title, kind, added_at, position) VALUES ('r1', 'One', 'paper', 1, 0);
INSERT INTO resource_folders (resource_id, folder_id, position) VALUES ('r1', 'f1', 3);
INSERT INTO resource_authors (resource_id, position, name) VALUES ('r1', 1, 'Bo'), ('r1', 0, 'Al');
INSERT INTO tags (id, name) VALUES ('t1', 'ml');
INSERT INTO tags_resource (resource_id, tag_id, position) VALUES ('r1', 't1', 0);
INSERT INTO files (id, resource_id, path, added_at) VALUES ('file1', 'r1', '/store/one.pdf', 0);
)sql");
    }
    ASSERT_TRUE(db::try_init());
    auto conn = db::lock();
    EXPECT_EQ(versions(*conn), all_versions());
    const auto through = [&](const std::string& sql) {
        std::vector<std::string> out;
        auto stmt = conn->prepare(sql);
        while (stmt.step()) {
            out.push_back(stmt.text(0));
        }
        return out;
    };
    // INDEXED BY makes a query fail when the named index is missing or unusable, so each check
    // proves both that the index exists and that it holds the pre-existing rows.
    EXPECT_EQ(through("SELECT resource_id || ':' || position FROM resource_folders "
                      "INDEXED BY idx_resource_folders_listing WHERE folder_id = 'f1'"),
              std::vector<std::string>{"r1:3"});
    // Al comes back before Bo with no ORDER BY; the expectation relies on the listing index
    // scanning rows in position order, 0 then 1.
    EXPECT_EQ(through("SELECT name FROM resource_authors INDEXED BY idx_resource_authors_listing "
                      "WHERE resource_id = 'r1'"),
              (std::vector<std::string>{"Al", "Bo"}));
    EXPECT_EQ(through("SELECT tag_id FROM tags_resource INDEXED BY idx_tags_resource_listing "
                      "WHERE resource_id = 'r1'"),
              std::vector<std::string>{"t1"});
    EXPECT_EQ(through("SELECT name FROM tags INDEXED BY idx_tags_listing WHERE id = 't1'"),
              std::vector<std::string>{"ml"});
    EXPECT_EQ(through("SELECT path FROM files INDEXED BY idx_files_listing "
                      "WHERE resource_id = 'r1'"),
              std::vector<std::string>{"/store/one.pdf"});
    // integrity_check reports "ok" only when every index agrees with its table, so indexes built
    // over existing rows hold all of them.
    EXPECT_EQ(conn->query_text("PRAGMA integrity_check"), "ok");
}

TEST_F(Database, OlderLibrariesAreConvertedOnUpgrade) {
    std::filesystem::create_directories(data_dir());
    {
        auto conn = db::Connection::open(db_file().string());
        conn.execute_batch("PRAGMA foreign_keys = ON;");
        // At version 0007 the schema still has the older shapes: doi and abstract_text columns on
        // resources, and resource_tags and annotation_tags keyed by tag text.
        ASSERT_TRUE(db::migrations::run(conn, db::migrations::embedded().first(7)));
        conn.execute_batch(R"sql(
INSERT INTO folders (id, name, position, created_at) VALUES ('f1', 'Reading', 1, 10);
INSERT INTO resources (id, title, kind, added_at, position, doi, abstract_text) VALUES
    ('r-unfiled', 'Unfiled', 'Paper', 1, 0, '10.1/x', NULL),
    ('r-filed', 'Filed', 'Custom', 2, 1, NULL, 'An abstract'),
    ('r-both', 'Both', 'Website', 3, 2, '10.2/y', 'Both parts'),
    ('r-none', 'None', 'Book', 4, 3, NULL, NULL);
INSERT INTO resource_folders (resource_id, folder_id, position) VALUES
    ('r-filed', 'f1', 0), ('r-both', 'f1', 1), ('r-none', 'f1', 2);
INSERT INTO resource_tags (owner_id, position, tag) VALUES
    ('r-filed', 0, 'ai'), ('r-filed', 1, 'AI'), ('r-filed', 2, 'Ethics');
INSERT INTO annotations (id, kind, text, created_at) VALUES
    ('a-two-lf', 'highlight', 'two' || char(10) || char(10) || 'words', 1),
    ('a-space-lf', 'highlight', 'two ' || char(10) || ' words', 2),
    ('a-mixed', 'highlight', char(9) || 'x' || char(65533) || 'y' || char(13) || ' ', 3),
    ('a-note', 'note', 'a' || char(10) || 'note', 4);
INSERT INTO annotation_tags (owner_id, position, tag) VALUES ('a-two-lf', 0, 'AI');
)sql");
    }

    ASSERT_TRUE(db::try_init());
    auto conn = db::lock();
    EXPECT_EQ(versions(*conn), all_versions());

    // 0008: only the resource in no folder is filed into the default folder.
    auto memberships = [&](const char* id) {
        std::vector<std::string> out;
        auto stmt = conn->prepare(
            "SELECT folder_id || ':' || position FROM resource_folders WHERE resource_id = ?1 "
            "ORDER BY folder_id");
        stmt.bind(id);
        while (stmt.step()) {
            out.push_back(stmt.text(0));
        }
        return out;
    };
    // The unfiled resource lands in the default folder at position 0; r-filed keeps its single
    // membership and gains none.
    EXPECT_EQ(memberships("r-unfiled"), std::vector<std::string>{"__DEFAULT__:0"});
    EXPECT_EQ(memberships("r-filed"), std::vector<std::string>{"f1:0"});

    // 0009: case twins collapse onto the first casing met, at the earlier position.
    EXPECT_EQ(conn->query_int64("SELECT count(*) FROM tags"), 2);
    // Looking up 'AI' finds the row named 'ai', so tag names compare without regard to case, as
    // SchemaConstraintsHold also shows.
    EXPECT_EQ(conn->query_text("SELECT name FROM tags WHERE name = 'AI'"), "ai");
    auto tag_id = conn->query_text("SELECT id FROM tags WHERE name = 'ai'");
    ASSERT_TRUE(tag_id);
    // Migrated tag ids are 32 lowercase hexadecimal characters.
    EXPECT_EQ(tag_id->size(), 32u);
    EXPECT_EQ(tag_id->find_first_not_of("0123456789abcdef"), std::string::npos);
    auto stmt = conn->prepare(
        "SELECT t.name, p.position FROM tags_resource p JOIN tags t ON t.id = p.tag_id "
        "WHERE p.resource_id = 'r-filed' ORDER BY p.position");
    std::vector<std::string> resource_tags;
    while (stmt.step()) {
        resource_tags.push_back(stmt.text(0) + "@" + std::to_string(stmt.int64(1)));
    }
    // 'AI' at position 1 merged into 'ai' at position 0, the earlier one, and Ethics keeps its old
    // position 2, leaving a gap at 1.
    EXPECT_EQ(resource_tags, (std::vector<std::string>{"ai@0", "Ethics@2"}));
    // The annotation's 'AI' tag resolves to the same merged id as the resource's 'ai'.
    EXPECT_EQ(
        conn->query_text("SELECT tag_id FROM tags_annotation WHERE annotation_id = 'a-two-lf'"),
        tag_id);

    // 0011: every folder defaults to "apa" (the default folder too).
    EXPECT_EQ(conn->query_int64("SELECT count(*) FROM folders WHERE citation_style_id = 'apa'"), 2);

    // 0013: metadata built from the old columns; display kinds become item-type ids.
    struct Meta {
        const char* id;
        const char* kind;
        std::optional<std::string> metadata;
    };
    // Worked cases: kind 'Paper' becomes 'paper', 'Website' becomes 'website' and 'Book' becomes
    // 'book', while 'Custom' is kept as written; metadata holds only the old columns that were not
    // NULL, and a resource with neither gets NULL rather than an empty JSON object.
    const Meta metas[] = {
        {"r-unfiled", "paper", R"({"DOI":"10.1/x"})"},
        {"r-filed", "Custom", R"({"abstractNote":"An abstract"})"},
        {"r-both", "website", R"({"DOI":"10.2/y","abstractNote":"Both parts"})"},
        {"r-none", "book", std::nullopt},
    };
    for (const Meta& m : metas) {
        auto row = conn->prepare("SELECT kind, metadata FROM resources WHERE id = ?1");
        row.bind(m.id);
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.text(0), m.kind) << m.id;
        EXPECT_EQ(row.opt_text(1), m.metadata) << m.id;
    }

    // 0015 and 0016: highlights get a normalised text and a group of their own; notes do not.
    struct Norm {
        const char* id;
        std::optional<std::string> text_norm;
        std::optional<std::string> group_id;
    };
    // Exact outputs: two line feeds between words become one space, a line feed between two spaces
    // leaves two spaces, and the mixed text loses its leading tab and trailing carriage return and
    // space while U+FFFD between x and y becomes a space. Each highlight's group is its own id.
    const Norm norms[] = {
        {"a-two-lf", "two words", "a-two-lf"},
        {"a-space-lf", "two  words", "a-space-lf"},
        {"a-mixed", "x y", "a-mixed"},
        {"a-note", std::nullopt, std::nullopt},
    };
    for (const Norm& n : norms) {
        auto row = conn->prepare("SELECT text_norm, group_id FROM annotations WHERE id = ?1");
        row.bind(n.id);
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.opt_text(0), n.text_norm) << n.id;
        EXPECT_EQ(row.opt_text(1), n.group_id) << n.id;
    }
}

TEST_F(Database, StoreCallsBeforeInitPanic) {
    try {
        // The Database fixture never called try_init, so db_cell is empty and lock throws
        // logic_error with this text.
        db::lock();
        FAIL() << "expected a panic";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "store not initialized: db::init must run before any query");
    }
}

TEST_F(Library, APanicWhileHoldingTheLockIsRecoveredAndLoggedOncePerWindow) {
    test_support::ManualClock clock;
    try {
        auto conn = db::lock();
        // The exception leaves the scope while the lock is held and a transaction is open; the
        // store reports this as a poisoned lock.
        conn->execute_batch(
            "BEGIN; INSERT INTO app_settings (key, value) VALUES ('half', 'done');");
        throw std::runtime_error("panic mid-transaction");
    } catch (const std::runtime_error&) {
    }
    {
        // The next lock recovers the connection: the open transaction was rolled back, so the
        // half-done row is gone.
        auto conn = db::lock();
        EXPECT_FALSE(conn->in_transaction());
        EXPECT_EQ(conn->query_int64("SELECT count(*) FROM app_settings"), 0);
    }
    // A third lock after recovery must not log again; exactly one newline in the log means exactly
    // one line was written.
    db::lock();
    const std::string log = errors_log();
    EXPECT_NE(log.find("[db.lock] database lock was poisoned; recovering the connection\n"),
              std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(Library, TransactionsRollBackUnlessCommittedAndNestAsSavepoints) {
    auto conn = db::lock();
    try {
        // A Transaction destroyed without commit rolls back, including when it is destroyed while
        // an exception unwinds.
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(conn->in_transaction());
    {
        db::Transaction outer(*conn);
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('b', '1')");
        {
            // A nested Transaction becomes a savepoint; leaving it uncommitted undoes only 'c',
            // and outer.commit then keeps 'b'.
            db::Transaction inner(*conn);
            conn->execute("INSERT INTO app_settings (key, value) VALUES ('c', '1')");
        }
        outer.commit();
    }
    EXPECT_EQ(conn->query_text("SELECT group_concat(key) FROM app_settings"), "b");
}

TEST_F(Library, ReadingAValueOfTheWrongTypeIsAnError) {
    auto conn = db::lock();
    auto stmt = conn->prepare("SELECT position AS pos FROM folders");
    ASSERT_TRUE(stmt.step());
    try {
        stmt.text(0);
        FAIL() << "expected a type error";
    } catch (const db::Error& e) {
        // Reading an INTEGER column as text throws db::Error naming the stored type, the index and
        // the column's alias, with no conversion.
        EXPECT_STREQ(e.what(), "Invalid column type Integer at index: 0, name: pos");
    }
}

TEST_F(Library, SchemaConstraintsHold) {
    auto conn = db::lock();
    // Folder names 'Notes' and 'notes' are both accepted here, while a second 'Notes' is refused
    // below, so folder names are unique by exact case; two references in opposite directions are
    // also allowed.
    conn->execute_batch(R"sql(
INSERT INTO folders (id, name, position, created_at) VALUES ('f1', 'Notes', 1, 0);
INSERT INTO folders (id, name, position, created_at) VALUES ('f2', 'notes', 2, 0);
INSERT INTO resources (id, title, kind, added_at, position) VALUES ('r1', 'T', 'paper', 0, 0);
INSERT INTO tags (id, name) VALUES ('t1', 'AI');
INSERT INTO files (id, resource_id, path, added_at) VALUES ('x1', 'r1', '/a', 0);
INSERT INTO folder_references (id, source_folder_id, target_folder_id, created_at)
    VALUES ('ref1', 'f1', 'f2', 0), ('ref2', 'f2', 'f1', 0);
INSERT INTO zotero_links (id, folder_id, library_id, collection_key, collection_name, created_at)
    VALUES ('z1', 'f1', '1', 'K', 'C', 0);
INSERT INTO evidence_columns (folder_id, id, name, width, position) VALUES
    ('f1', 'c1', 'Method', 100, 0), ('f2', 'c1', 'Method', 100, 0);
INSERT INTO evidence_rows (folder_id, paper_id, height, position) VALUES
    ('f1', 'r1', 40, 0), ('f2', 'r1', 40, 0);
INSERT INTO evidence_cells (folder_id, paper_id, column_id, content) VALUES
    ('f1', 'r1', 'c1', 'a'), ('f2', 'r1', 'c1', 'b');
)sql");
    // Tag names compare without regard to case: searching for 'ai' finds 'AI'.
    EXPECT_EQ(conn->query_text("SELECT name FROM tags WHERE name = 'ai'"), "AI");

    // In order: a tag differing only in case, a folder name repeated exactly, a second file for
    // the same resource, a repeat of an ordered folder-reference pair, a second link for the same
    // folder, and cells pointing at an unknown column or an unknown row.
    const char* refused[] = {
        "INSERT INTO tags (id, name) VALUES ('t2', 'ai')",
        "INSERT INTO folders (id, name, position, created_at) VALUES ('f3', 'Notes', 3, 0)",
        "INSERT INTO files (id, resource_id, path, added_at) VALUES ('x2', 'r1', '/b', 0)",
        "INSERT INTO folder_references (id, source_folder_id, target_folder_id, created_at) "
        "VALUES ('ref3', 'f1', 'f2', 0)",
        "INSERT INTO zotero_links (id, folder_id, library_id, collection_key, collection_name, "
        "created_at) VALUES ('z2', 'f1', '1', 'K2', 'C2', 0)",
        "INSERT INTO evidence_cells (folder_id, paper_id, column_id) VALUES ('f1', 'r1', 'c9')",
        "INSERT INTO evidence_cells (folder_id, paper_id, column_id) VALUES ('f1', 'r9', 'c1')",
    };
    for (const char* sql : refused) {
        EXPECT_THROW(conn->execute(sql), db::Error) << sql;
    }

    // Deleting f1's column c1 cascades to f1's cell only; f2's column with the same id keeps its
    // cell, so column ids are scoped per folder.
    conn->execute("DELETE FROM evidence_columns WHERE folder_id = 'f1' AND id = 'c1'");
    EXPECT_EQ(conn->query_text("SELECT group_concat(folder_id) FROM evidence_cells"), "f2");
}

// The read connection --------------------------------------------------------------------------

TEST_F(Database, TheReadConnectionOpensOnlyOnceTheMigrationsFinished) {
    // Nothing open yet: refused, and no connection is left behind to read a schema half-way.
    const auto refused = db::open_read_connection();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the library is not open: the read connection opens after the migrations");

    // A library whose migrations fail stays closed, and so does its reader.
    std::filesystem::create_directories(data_dir());
    // A folders table created up front clashes with the schema the migrations build, so start-up
    // fails after the migrations have started.
    db::Connection::open(db_file().string()).execute_batch("CREATE TABLE folders (x INTEGER);");
    // InitProgress lets the caller learn that migrations had begun even though try_init returns
    // only an error text.
    db::InitProgress progress;
    ASSERT_FALSE(db::try_init(&progress));
    EXPECT_TRUE(progress.migrations_started);
    EXPECT_FALSE(db::open_read_connection());
    EXPECT_FALSE(db::db_cell.is_set());

    // Removes the file together with its WAL and shared-memory companions, so the next start finds
    // no library at all.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(db_file().string() + suffix);
    }
    ASSERT_TRUE(db::try_init());
    // try_init opens only the writer; the reader appears once open_read_connection is called.
    EXPECT_FALSE(db::db_cell.get().has_reader());
    ASSERT_TRUE(db::open_read_connection());
    EXPECT_TRUE(db::db_cell.get().has_reader());
    // Opening again keeps the one there.
    EXPECT_TRUE(db::open_read_connection());

    auto reader = db::read();
    // The reader is a second SQLite handle, not the writer lent out.
    EXPECT_NE(reader->handle(), db::lock()->handle());
    // It reads the whole migrated schema, inside a read transaction of its own, and nothing
    // can write through it.
    EXPECT_EQ(versions(*reader), all_versions());
    EXPECT_TRUE(reader->in_transaction());
    EXPECT_EQ(reader->query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(reader->query_int64("PRAGMA foreign_keys"), 1);
    try {
        reader->execute("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
        FAIL() << "the reader wrote";
    } catch (const db::Error& e) {
        // Writes through the reader fail with SQLite's read-only code.
        EXPECT_EQ(e.code(), SQLITE_READONLY);
    }
}

TEST_F(Library, TheStoreOpensTheReaderAndReadsSeeCommittedRowsOnly) {
    ASSERT_TRUE(db::db_cell.get().has_reader());
    const auto count_settings = [] {
        return db::read()->query_int64("SELECT count(*) FROM app_settings").value_or(-1);
    };

    auto writer = db::lock();
    // The writer's transaction stays open across both reads below.
    db::Transaction tx(*writer);
    writer->execute("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    // This thread holds the writer: its read borrows it and sees its own uncommitted row.
    EXPECT_EQ(db::read()->handle(), writer->handle());
    EXPECT_EQ(count_settings(), 1);

    // Another thread reads at once through the reader, the writer's transaction still open.
    auto elsewhere = std::async(std::launch::async, count_settings);
    // The 10-second bound turns a read that blocks on the writer into a test failure instead of a
    // hang.
    ASSERT_EQ(elsewhere.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the read waited for the writer";
    // Under WAL the reader sees only the last committed state, so the open transaction's row is
    // not yet counted.
    EXPECT_EQ(elsewhere.get(), 0);

    tx.commit();
    // After the commit, a read from another thread sees the row.
    EXPECT_EQ(std::async(std::launch::async, count_settings).get(), 1);
}

TEST_F(Library, LockingAgainOnTheThreadThatHoldsTheLockPanicsInsteadOfHanging) {
    auto conn = db::lock();
    // A second lock on the thread that already holds the writer would wait on itself forever; the
    // store detects this and throws logic_error instead.
    EXPECT_THROW(db::lock(), std::logic_error);
    // Reading is fine: it borrows the held connection.
    EXPECT_EQ(db::read()->handle(), conn->handle());
}

TEST_F(Library, AReadInsideAReadTakesTheSameConnection) {
    auto outer = db::read();
    // Nested on the same thread: the same connection, no second lock to wait for.
    auto inner = db::read();
    EXPECT_EQ(inner->handle(), outer->handle());
    // The one row is the default folder that every fresh library holds.
    EXPECT_EQ(inner->query_int64("SELECT count(*) FROM folders"), 1);
}

// Change tracking -------------------------------------------------------------------------------

namespace {

// Shared between the listener and the tests and guarded by this mutex, because the listener can
// run on a worker thread; g_told holds each notification's table list and g_told_on the thread it
// ran on, index for index.
std::mutex g_told_mutex;
std::vector<std::vector<std::string>> g_told;
std::vector<std::thread::id> g_told_on;

// Listener for ChangeTracking cases; because it takes the writer lock itself, a call made while
// the thread still held the writer would throw instead of recording anything.
void record_tables(const std::vector<std::string>& tables) {
    // Told after the release: the writer is free for whoever is told.
    const auto count = db::lock()->query_int64("SELECT count(*) FROM app_settings");
    std::lock_guard lock(g_told_mutex);
    g_told.push_back(tables);
    g_told_on.push_back(std::this_thread::get_id());
    // The count is checked only after recording, so a failed query still leaves the notice for the
    // case's own expectations.
    EXPECT_TRUE(count.has_value());
}

class ChangeTracking : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Installed after the base SetUp, so only writes made by the case itself are recorded.
        db::set_change_listener(&record_tables);
    }

    // Empties both records and returns the table lists; the thread ids are dropped along with
    // them.
    static std::vector<std::vector<std::string>> take_told() {
        std::lock_guard lock(g_told_mutex);
        g_told_on.clear();
        return std::exchange(g_told, {});
    }
};

using Tables = std::vector<std::vector<std::string>>;

} // namespace

TEST_F(ChangeTracking, CommittedWritesAreToldOnceTheWriterIsReleasedAndRollbacksNever) {
    struct Case {
        const char* name;
        std::function<void(db::Connection&)> write;
        Tables told;
    };
    // Expected lists are sorted by table name, for example folders, resource_folders, resources
    // for the three-table transaction.
    const Case cases[] = {
        {"a statement on its own",
         [](db::Connection& c) {
             c.execute("INSERT INTO app_settings (key, value) VALUES ('a', '1')");
         },
         {{"app_settings"}}},
        {"a transaction over three tables, told together and once",
         [](db::Connection& c) {
             // Committed at the end, so all three tables are told together in a single
             // notification.
             db::Transaction tx(c);
             c.execute("INSERT INTO folders (id, name, position, created_at) "
                       "VALUES ('f1', 'One', 1, 0)");
             c.execute("INSERT INTO resources (id, title, kind, added_at, position) "
                       "VALUES ('r1', 'T', 'paper', 0, 0)");
             c.execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                       "VALUES ('r1', 'f1', 0)");
             tx.commit();
         },
         {{"folders", "resource_folders", "resources"}}},
        {"a rolled-back transaction",
         [](db::Connection& c) {
             // No commit: the Transaction rolls back when the lambda returns, so nothing is told.
             db::Transaction tx(c);
             c.execute("INSERT INTO user (id, name, field, institution, color, created_at) "
                       "VALUES ('u', 'Ada', '', '', '#000', 0)");
         },
         {}},
        {"a commit, then a rollback under the same lock: only the commit",
         [](db::Connection& c) {
             // The autocommit insert commits at once; the transaction that follows then rolls
             // back, so only tags is told.
             c.execute("INSERT INTO tags (id, name) VALUES ('t1', 'AI')");
             db::Transaction tx(c);
             c.execute("INSERT INTO citation_styles (id, name) VALUES ('s', 'S')");
         },
         {{"tags"}}},
        {"a cascade names the children it emptied",
         [](db::Connection& c) { c.execute("DELETE FROM resources WHERE id = 'r1'"); },
         {{"resource_folders", "resources"}}},
        {"a DELETE without WHERE on a table without foreign keys",
         [](db::Connection& c) {
             // Inserts a row first so the whole-table delete below really removes something and
             // must be told.
             c.execute("INSERT INTO folder_references (id, source_folder_id, "
                       "target_folder_id, created_at) VALUES ('x', 'a', 'b', 0)");
             c.execute("DELETE FROM folder_references");
         },
         {{"folder_references"}}},
        {"a write that changes no row",
         [](db::Connection& c) { c.execute("UPDATE folders SET name = 'x' WHERE id = 'none'"); },
         {}},
        {"schema statements, DROP included, still run and name no rows",
         [](db::Connection& c) {
             // The query checks that the DROP actually ran even though no table is told.
             c.execute_batch("CREATE TABLE scratch (x INTEGER); DROP TABLE scratch;");
             EXPECT_FALSE(c.query_int64("SELECT 1 FROM sqlite_master WHERE name = 'scratch'"));
         },
         {}},
    };
    // Cases run in order on one library, so later cases rely on earlier rows: the cascade deletes
    // r1 and the membership inserted by the three-table case.
    for (const Case& c : cases) {
        // Drops notices left by the previous case or by setup.
        take_told();
        {
            auto conn = db::lock();
            c.write(*conn);
            // Nothing may be told while the writer guard is still alive.
            EXPECT_TRUE(take_told().empty()) << c.name << ": told while the writer was held";
        }
        // Once the guard's scope has ended, exactly the expected lists have arrived.
        EXPECT_EQ(take_told(), c.told) << c.name;
    }
}

TEST_F(ChangeTracking, AWorkersWriteIsToldOnTheWorker) {
    std::thread::id worker_id;
    std::thread worker([&worker_id] {
        worker_id = std::this_thread::get_id();
        // The worker takes and releases the writer itself; the notice must run on that thread, not
        // on the test thread.
        db::lock()->execute("INSERT INTO app_settings (key, value) VALUES ('w', '1')");
    });
    worker.join();
    // After join the worker's write and its notification have both completed, so the records can
    // be read under the mutex.
    std::lock_guard lock(g_told_mutex);
    ASSERT_EQ(g_told, (Tables{{"app_settings"}}));
    EXPECT_EQ(g_told_on, std::vector<std::thread::id>{worker_id});
}
