/*
 * Keeps the library's schema history as one ordered table of migrations and brings a database up
 * to date with it. run makes sure the schema_migrations table exists, reads the versions it
 * records, keeps the given migrations whose version is missing, sorts them by version and applies
 * each in turn. apply runs a migration's up script and then records its version, so a migration
 * counts as done only once its record is in. Migrations flagged in_transaction run script and
 * record inside one Transaction; the others run them as two plain steps. The first failure ends
 * the run.
 */
#include "db/migrations.h"

#include <algorithm>
#include <set>

namespace db::migrations {
namespace {

// Each entry is name, up script, down script or std::nullopt, and in_transaction. Only the name's
// prefix before the first underscore identifies an entry in schema_migrations, so editing an entry
// a library already recorded changes nothing there, and two entries sharing a prefix would collide
// on the record's primary key. Down scripts are carried but never executed here. In 0009 tag names
// are unique without case, so "Physics" then "physics" in rowid order leave one row named
// "Physics", and the join on that NOCASE column files both old rows under it.
constexpr Migration list[] = {
    {"0001_init", R"sql(
CREATE TABLE folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL DEFAULT 'topic',
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE resources (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    kind TEXT NOT NULL,
    storage_location TEXT,
    added_at INTEGER NOT NULL,
    published_at TEXT,
    position INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT 'local',
    source_id TEXT,
    raw TEXT
);
CREATE TABLE resource_folders (
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (resource_id, folder_id)
);
CREATE TABLE folder_links (
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    parent_folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (folder_id, parent_folder_id)
);
CREATE TABLE resource_authors (
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (resource_id, position)
);
CREATE TABLE annotations (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    text TEXT,
    color TEXT,
    parent_id TEXT REFERENCES annotations(id) ON DELETE CASCADE,
    resource_id TEXT REFERENCES resources(id) ON DELETE CASCADE,
    page INTEGER,
    created_at INTEGER NOT NULL,
    source TEXT NOT NULL DEFAULT 'local',
    source_id TEXT,
    raw TEXT
);
CREATE TABLE paraphrases (
    id TEXT PRIMARY KEY NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL
);
CREATE TABLE resource_tags (
    owner_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE TABLE annotation_tags (
    owner_id TEXT NOT NULL REFERENCES annotations(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE TABLE paraphrase_tags (
    owner_id TEXT NOT NULL REFERENCES paraphrases(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE INDEX idx_resource_folders_folder ON resource_folders(folder_id);
CREATE INDEX idx_resource_folders_resource ON resource_folders(resource_id);
CREATE INDEX idx_folder_links_parent ON folder_links(parent_folder_id);
CREATE INDEX idx_folder_links_folder ON folder_links(folder_id);
CREATE INDEX idx_annotations_resource ON annotations(resource_id);
CREATE INDEX idx_annotations_parent ON annotations(parent_id);
CREATE INDEX idx_annotation_tags_owner ON annotation_tags(owner_id);
CREATE INDEX idx_paraphrase_tags_owner ON paraphrase_tags(owner_id);
)sql",
     R"sql(
DROP TABLE IF EXISTS paraphrase_tags;
DROP TABLE IF EXISTS annotation_tags;
DROP TABLE IF EXISTS resource_tags;
DROP TABLE IF EXISTS paraphrases;
DROP TABLE IF EXISTS annotations;
DROP TABLE IF EXISTS resource_authors;
DROP TABLE IF EXISTS folder_links;
DROP TABLE IF EXISTS resource_folders;
DROP TABLE IF EXISTS resources;
DROP TABLE IF EXISTS folders;
)sql",
     true},

    {"0002_folders_description", "ALTER TABLE folders ADD COLUMN description TEXT;",
     "ALTER TABLE folders DROP COLUMN description;", true},

    {"0003_workspace_evidence", R"sql(
CREATE TABLE evidence_columns (
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    width REAL NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (folder_id, id)
);
CREATE TABLE evidence_rows (
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    paper_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    height REAL NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (folder_id, paper_id)
);
CREATE TABLE evidence_cells (
    folder_id TEXT NOT NULL,
    paper_id TEXT NOT NULL,
    column_id TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (folder_id, paper_id, column_id),
    FOREIGN KEY (folder_id, paper_id) REFERENCES evidence_rows(folder_id, paper_id)
        ON DELETE CASCADE,
    FOREIGN KEY (folder_id, column_id) REFERENCES evidence_columns(folder_id, id)
        ON DELETE CASCADE
);
CREATE TABLE evidence_table_settings (
    folder_id TEXT PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE,
    paper_col_w REAL NOT NULL
);
ALTER TABLE annotations ADD COLUMN data TEXT;
)sql",
     R"sql(
DROP TABLE IF EXISTS evidence_cells;
DROP TABLE IF EXISTS evidence_rows;
DROP TABLE IF EXISTS evidence_columns;
DROP TABLE IF EXISTS evidence_table_settings;
ALTER TABLE annotations DROP COLUMN data;
)sql",
     true},

    {"0004_annotations_folder", "ALTER TABLE annotations ADD COLUMN folder_id TEXT;",
     "ALTER TABLE annotations DROP COLUMN folder_id;", true},

    {"0005_app_settings",
     "CREATE TABLE app_settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
     "DROP TABLE IF EXISTS app_settings;", true},

    {"0006_resources_metadata", R"sql(
ALTER TABLE resources ADD COLUMN doi TEXT;
ALTER TABLE resources ADD COLUMN abstract_text TEXT;
)sql",
     R"sql(
ALTER TABLE resources DROP COLUMN abstract_text;
ALTER TABLE resources DROP COLUMN doi;
)sql",
     true},

    {"0007_annotations_paper", "ALTER TABLE annotations DROP COLUMN folder_id;",
     "ALTER TABLE annotations ADD COLUMN folder_id TEXT;", true},

    // The membership insert checks that the folder exists: a user folder that already took
    // the name would make the insertion skip, and the filing must then not fail the start.
    {"0008_default_folder", R"sql(
INSERT OR IGNORE INTO folders (id, name, kind, position, created_at)
VALUES ('__DEFAULT__', '__DEFAULT__', 'topic', 0, CAST(strftime('%s', 'now') AS INTEGER));
INSERT INTO resource_folders (resource_id, folder_id, position)
SELECT r.id, '__DEFAULT__', 0 FROM resources r
WHERE NOT EXISTS (SELECT 1 FROM resource_folders rf WHERE rf.resource_id = r.id)
  AND EXISTS (SELECT 1 FROM folders f WHERE f.id = '__DEFAULT__')
ORDER BY r.rowid;
)sql",
     "DELETE FROM folders WHERE id = '__DEFAULT__';", true},

    {"0009_tag_vocabulary", R"sql(
CREATE TABLE tags (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE
);
INSERT OR IGNORE INTO tags (id, name)
SELECT lower(hex(randomblob(16))), tag FROM resource_tags ORDER BY rowid;
INSERT OR IGNORE INTO tags (id, name)
SELECT lower(hex(randomblob(16))), tag FROM annotation_tags ORDER BY rowid;
INSERT OR IGNORE INTO tags (id, name)
SELECT lower(hex(randomblob(16))), tag FROM paraphrase_tags ORDER BY rowid;
CREATE TABLE tags_resource (
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (resource_id, tag_id)
);
CREATE TABLE tags_annotation (
    annotation_id TEXT NOT NULL REFERENCES annotations(id) ON DELETE CASCADE,
    tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (annotation_id, tag_id)
);
CREATE TABLE tags_paraphrase (
    paraphrase_id TEXT NOT NULL REFERENCES paraphrases(id) ON DELETE CASCADE,
    tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (paraphrase_id, tag_id)
);
INSERT OR IGNORE INTO tags_resource (resource_id, tag_id, position)
SELECT o.owner_id, t.id, o.position FROM resource_tags o JOIN tags t ON t.name = o.tag
ORDER BY o.owner_id, o.position;
INSERT OR IGNORE INTO tags_annotation (annotation_id, tag_id, position)
SELECT o.owner_id, t.id, o.position FROM annotation_tags o JOIN tags t ON t.name = o.tag
ORDER BY o.owner_id, o.position;
INSERT OR IGNORE INTO tags_paraphrase (paraphrase_id, tag_id, position)
SELECT o.owner_id, t.id, o.position FROM paraphrase_tags o JOIN tags t ON t.name = o.tag
ORDER BY o.owner_id, o.position;
CREATE INDEX idx_tags_resource_tag ON tags_resource(tag_id);
CREATE INDEX idx_tags_annotation_tag ON tags_annotation(tag_id);
CREATE INDEX idx_tags_paraphrase_tag ON tags_paraphrase(tag_id);
DROP TABLE resource_tags;
DROP TABLE annotation_tags;
DROP TABLE paraphrase_tags;
)sql",
     R"sql(
CREATE TABLE resource_tags (
    owner_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE TABLE annotation_tags (
    owner_id TEXT NOT NULL REFERENCES annotations(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE TABLE paraphrase_tags (
    owner_id TEXT NOT NULL REFERENCES paraphrases(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (owner_id, position)
);
CREATE INDEX idx_annotation_tags_owner ON annotation_tags(owner_id);
CREATE INDEX idx_paraphrase_tags_owner ON paraphrase_tags(owner_id);
INSERT INTO resource_tags (owner_id, position, tag)
SELECT p.resource_id, p.position, t.name FROM tags_resource p JOIN tags t ON t.id = p.tag_id;
INSERT INTO annotation_tags (owner_id, position, tag)
SELECT p.annotation_id, p.position, t.name FROM tags_annotation p JOIN tags t ON t.id = p.tag_id;
INSERT INTO paraphrase_tags (owner_id, position, tag)
SELECT p.paraphrase_id, p.position, t.name FROM tags_paraphrase p JOIN tags t ON t.id = p.tag_id;
DROP TABLE tags_resource;
DROP TABLE tags_annotation;
DROP TABLE tags_paraphrase;
DROP TABLE tags;
)sql",
     true},

    {"0010_resource_bibliography", R"sql(
ALTER TABLE resource_folders ADD COLUMN summarize TEXT;
ALTER TABLE resource_folders ADD COLUMN assess TEXT;
ALTER TABLE resource_folders ADD COLUMN reflect TEXT;
)sql",
     R"sql(
ALTER TABLE resource_folders DROP COLUMN reflect;
ALTER TABLE resource_folders DROP COLUMN assess;
ALTER TABLE resource_folders DROP COLUMN summarize;
)sql",
     true},

    {"0011_citation_styles", R"sql(
CREATE TABLE citation_styles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    csl TEXT,
    downloaded_at BIGINT
);
ALTER TABLE folders ADD COLUMN citation_style_id TEXT;
UPDATE folders SET citation_style_id = 'apa';
)sql",
     R"sql(
ALTER TABLE folders DROP COLUMN citation_style_id;
DROP TABLE IF EXISTS citation_styles;
)sql",
     true},

    // Foreign keys must be off for the column drop so it cannot cascade into the children of
    // `resources`, and switching them has no effect inside a transaction: hence none here.
    {"0012_resource_files", R"sql(
PRAGMA foreign_keys = OFF;
ALTER TABLE resources DROP COLUMN storage_location;
CREATE TABLE files (
    id TEXT PRIMARY KEY NOT NULL,
    resource_id TEXT NOT NULL UNIQUE REFERENCES resources(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    added_at INTEGER NOT NULL
);
PRAGMA foreign_keys = ON;
)sql",
     std::nullopt, false},

    {"0013_resource_metadata", R"sql(
ALTER TABLE resources ADD COLUMN metadata TEXT;
UPDATE resources SET metadata = CASE
    WHEN doi IS NOT NULL AND abstract_text IS NOT NULL
        THEN json_object('DOI', doi, 'abstractNote', abstract_text)
    WHEN doi IS NOT NULL THEN json_object('DOI', doi)
    WHEN abstract_text IS NOT NULL THEN json_object('abstractNote', abstract_text)
    ELSE NULL
END;
UPDATE resources SET kind = CASE kind
    WHEN 'Paper' THEN 'paper'
    WHEN 'Book' THEN 'book'
    WHEN 'Presentation' THEN 'presentation'
    WHEN 'Preprint' THEN 'preprint'
    WHEN 'Dataset' THEN 'dataset'
    WHEN 'Audio' THEN 'audio'
    WHEN 'Video' THEN 'video'
    WHEN 'Website' THEN 'website'
    ELSE kind
END;
ALTER TABLE resources DROP COLUMN doi;
ALTER TABLE resources DROP COLUMN abstract_text;
)sql",
     std::nullopt, true},

    {"0014_folder_references", R"sql(
CREATE TABLE folder_references (
    id TEXT PRIMARY KEY,
    source_folder_id TEXT NOT NULL,
    target_folder_id TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX folder_references_pair
    ON folder_references(source_folder_id, target_folder_id);
ALTER TABLE resource_folders ADD COLUMN flowed_via TEXT;
)sql",
     std::nullopt, true},

    {"0015_annotation_text_norm", R"sql(
ALTER TABLE annotations ADD COLUMN text_norm TEXT;
UPDATE annotations
SET text_norm = TRIM(
    REPLACE(
        REPLACE(REPLACE(REPLACE(REPLACE(text, char(65533), ' '), char(13), ' '), char(10), ' '),
                char(9), ' '),
        '  ', ' '),
    ' ')
WHERE kind = 'highlight' AND text IS NOT NULL;
)sql",
     std::nullopt, true},

    {"0016_annotation_groups", R"sql(
ALTER TABLE annotations ADD COLUMN group_id TEXT;
UPDATE annotations SET group_id = id WHERE kind = 'highlight' AND group_id IS NULL;
)sql",
     std::nullopt, true},

    {"0017_paraphrase_sources", R"sql(
CREATE TABLE paraphrase_annotations (
    paraphrase_id TEXT NOT NULL REFERENCES paraphrases(id) ON DELETE CASCADE,
    annotation_id TEXT NOT NULL REFERENCES annotations(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (paraphrase_id, annotation_id)
);
CREATE INDEX paraphrase_annotations_annotation_id ON paraphrase_annotations(annotation_id);
)sql",
     std::nullopt, true},

    {"0018_user", R"sql(
CREATE TABLE user (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    field TEXT NOT NULL,
    institution TEXT NOT NULL,
    color TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
)sql",
     std::nullopt, true},

    {"0019_resource_transcript", "ALTER TABLE resources ADD COLUMN transcript TEXT;", std::nullopt,
     true},

    {"0020_zotero", R"sql(
CREATE TABLE zotero_links (
    id TEXT PRIMARY KEY,
    folder_id TEXT NOT NULL,
    library_type TEXT NOT NULL DEFAULT 'user',
    library_id TEXT NOT NULL,
    collection_key TEXT NOT NULL,
    collection_name TEXT NOT NULL,
    mode TEXT NOT NULL DEFAULT 'sync',
    sync_files INTEGER NOT NULL DEFAULT 1,
    last_version INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER,
    last_status TEXT,
    created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX zotero_links_folder ON zotero_links(folder_id);
ALTER TABLE resources ADD COLUMN source_version INTEGER;
)sql",
     std::nullopt, true},

    {"0021_zotero_pushes", R"sql(
CREATE TABLE zotero_pushes (
    id TEXT PRIMARY KEY NOT NULL,
    resource_id TEXT NOT NULL,
    folder_id TEXT NOT NULL,
    op TEXT NOT NULL,
    zotero_key TEXT,
    state TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE INDEX zotero_pushes_pending ON zotero_pushes(state, folder_id);
ALTER TABLE resources ADD COLUMN zotero_attachment_key TEXT;
ALTER TABLE resources ADD COLUMN zotero_synced_version INTEGER;
ALTER TABLE resources ADD COLUMN edited_at INTEGER;
)sql",
     std::nullopt, true},

    {"0022_annotation_sync_columns", R"sql(
ALTER TABLE resources ADD COLUMN zotero_attachment_version INTEGER;
ALTER TABLE annotations ADD COLUMN updated_at INTEGER;
)sql",
     std::nullopt, true},

    {"0023_seen_children", R"sql(
CREATE TABLE zotero_seen_children (
    key TEXT PRIMARY KEY NOT NULL,
    created_at BIGINT NOT NULL
);
)sql",
     std::nullopt, true},

    {"0024_dissemination", R"sql(
CREATE TABLE disseminations (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    source_title TEXT,
    kind TEXT NOT NULL,
    created_at BIGINT NOT NULL
);
)sql",
     std::nullopt, true},

    {"0025_dissemination_folder", R"sql(
ALTER TABLE disseminations RENAME COLUMN source_title TO document_title;
ALTER TABLE disseminations ADD COLUMN folder_id TEXT;
)sql",
     std::nullopt, true},

    {"0026_dissemination_drop_document_title",
     "ALTER TABLE disseminations DROP COLUMN document_title;", std::nullopt, true},

    {"0027_writings", R"sql(
CREATE TABLE writings (
    dissemination_id TEXT PRIMARY KEY NOT NULL REFERENCES disseminations(id) ON DELETE CASCADE,
    title TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    updated_at BIGINT NOT NULL
);
)sql",
     std::nullopt, true},

    {"0028_dissemination_link", "ALTER TABLE disseminations ADD COLUMN link TEXT;", std::nullopt,
     true},

    // The library rows of one folder read everything that hangs on its resources from these
    // alone, without a look-up in the tables behind them: a folder's listing then costs a few
    // index searches per row, whatever the size of the library.
    {"0029_listing_indexes", R"sql(
CREATE INDEX idx_resource_folders_listing ON resource_folders(folder_id, resource_id, position);
CREATE INDEX idx_resource_authors_listing ON resource_authors(resource_id, position, name);
CREATE INDEX idx_tags_resource_listing ON tags_resource(resource_id, position, tag_id);
CREATE INDEX idx_tags_listing ON tags(id, name);
CREATE INDEX idx_files_listing ON files(resource_id, id, path);
)sql",
     R"sql(
DROP INDEX idx_files_listing;
DROP INDEX idx_tags_listing;
DROP INDEX idx_tags_resource_listing;
DROP INDEX idx_resource_authors_listing;
DROP INDEX idx_resource_folders_listing;
)sql",
     true},
};

// Runs the up script before inserting the version, so a script that throws leaves no record and
// the migration stays pending for the next run; whether both steps share a transaction is decided
// by the caller. The version comes from version(), the same key run compares against.
void apply(Connection& conn, const Migration& migration) {
    conn.execute_batch(migration.up);
    conn.execute("INSERT INTO schema_migrations (version) VALUES (?1)", migration.version());
}

} // namespace

// Builds the key stored in schema_migrations and compared by run: for "0001_init" the name up to
// the underscore is "0001".
std::string Migration::version() const {
    // With no underscore, find gives npos and substr keeps the whole name.
    std::string v(name.substr(0, name.find('_')));
    // Hyphens are dropped after the cut, so a name such as "00-12_x" records "0012".
    v.erase(std::remove(v.begin(), v.end(), '-'), v.end());
    return v;
}

// The span views the static array, so it stays valid for the whole process and keeps the array's
// order.
std::span<const Migration> embedded() {
    return list;
}

// Returns the versions applied in this call, in the order applied, or a RunError whose started
// flag tells whether any migration's script had begun to run.
util::Result<std::vector<std::string>, RunError> run(Connection& conn,
                                                     std::span<const Migration> migrations) {
    // Versions already recorded; a set so each pending check is a single look-up.
    std::set<std::string> done;
    // Only db::Error is turned into a RunError here; any other exception leaves run.
    try {
        // Creating the bookkeeping table when absent lets a brand-new file and an existing library
        // go through the same path; run_on is filled in by SQLite's column default.
        conn.execute_batch("CREATE TABLE IF NOT EXISTS schema_migrations ("
                           "version VARCHAR(50) PRIMARY KEY NOT NULL, "
                           "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
        // Only the version column is read; run_on plays no part in deciding what is pending.
        auto stmt = conn.prepare("SELECT version FROM schema_migrations");
        // Reads every recorded row, including versions the given list does not contain; those are
        // stored but never matched.
        while (stmt.step()) {
            done.insert(stmt.text(0));
        }
    } catch (const Error& e) {
        // Failing here means no migration ran, hence started is false; the bookkeeping table may
        // still have been created.
        return util::fail(
            RunError{std::string("could not read the applied migrations: ") + e.what(), false});
    }

    // Pointers into the caller's span, which must outlive this call; only the unrecorded
    // migrations are kept.
    std::vector<const Migration*> pending;
    for (const Migration& m : migrations) {
        // version() is recomputed per entry and per comparison, so the same prefix rule decides
        // both what counts as recorded and the order.
        if (!done.count(m.version())) {
            pending.push_back(&m);
        }
    }
    // Sorting compares version strings, not numbers: with the four-digit names here "0009"
    // precedes "0010", but a "9" and a "10" would run "10" first. stable_sort keeps list order
    // among entries with equal versions. The recorded set is not consulted again, so a library
    // whose record lacks only "0003" gets just that migration, on top of the later schema.
    std::stable_sort(pending.begin(), pending.end(), [](const Migration* a, const Migration* b) {
        return a->version() < b->version();
    });

    // Filled only after a migration's script and record both succeeded.
    std::vector<std::string> applied;
    // Runs in sorted order and never skips past a failure, so every migration after a failed one
    // stays pending.
    for (const Migration* m : pending) {
        try {
            // Here script and record commit together: an exception skips tx.commit(), so neither
            // is committed.
            if (m->in_transaction) {
                // tx lives only for this one migration, so each migration commits on its own and
                // earlier ones stay committed when a later one fails.
                Transaction tx(conn);
                apply(conn, *m);
                tx.commit();
            } else {
                apply(conn, *m);
            }
        } catch (const Error& e) {
            // started is true even when the failing migration is the first pending one, since its
            // script may have changed the library before throwing. The message uses the full name,
            // as in "migration 0012_resource_files failed: " followed by the error text, and the
            // versions applied before it are not returned.
            return util::fail(
                RunError{"migration " + std::string(m->name) + " failed: " + e.what(), true});
        }
        // A library that recorded up to 0027 gets back {"0028", "0029"} from this list.
        applied.push_back(m->version());
    }
    // Empty when every migration was recorded already; the connection then gained at most the
    // bookkeeping table.
    return applied;
}

} // namespace db::migrations
