#include "state/library/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace state::library::queries {

std::vector<domain::item_types::ItemType> list_item_types() {
    const auto all = domain::item_types::all();
    return {all.begin(), all.end()};
}

std::vector<domain::FolderSummary> list_folders() {
    auto conn = db::read();
    return db::read_or("library.list_folders", {}, [&] {
        std::vector<domain::FolderSummary> folders;
        auto stmt = conn->prepare("SELECT id, name FROM folders ORDER BY position");
        while (stmt.step()) {
            std::string id = stmt.text(0);
            if (id != domain::hidden_folder_id) {
                folders.push_back({std::move(id), stmt.text(1)});
            }
        }
        return folders;
    });
}

std::unordered_map<std::string, size_t>
membership_counts(const std::vector<std::string>& resource_ids) {
    auto conn = db::read();
    return db::read_or("library.membership_counts", std::unordered_map<std::string, size_t>{}, [&] {
        std::unordered_map<std::string, size_t> counts;
        auto stmt = conn->prepare("SELECT COUNT(*) FROM resource_folders WHERE resource_id = ?1");
        for (const auto& id : resource_ids) {
            stmt.reset();
            stmt.bind(id);
            if (stmt.step() && stmt.int64(0) > 0) {
                counts[id] = static_cast<size_t>(stmt.int64(0));
            }
        }
        return counts;
    });
}

std::optional<std::string> folder_detail(std::string_view folder_id) {
    auto conn = db::read();
    try {
        auto stmt = conn->prepare("SELECT description FROM folders WHERE id = ?1 LIMIT 1");
        stmt.bind(folder_id);
        if (!stmt.step()) {
            return std::nullopt;
        }
        return stmt.opt_text(0).value_or("");
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> default_folder_id() {
    auto conn = db::lock();
    try {
        return default_folder_id(*conn);
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

std::string default_folder_id(db::Connection& conn) {
    try {
        if (auto id =
                conn.query_text("SELECT id FROM folders WHERE id = ?1", domain::hidden_folder_id)) {
            return std::move(*id);
        }
    } catch (const db::Error&) {
        // Treated as missing: the insert below leaves an existing folder alone.
    }
    conn.execute("INSERT INTO folders (id, name, kind, position, created_at, citation_style_id) "
                 "VALUES (?1, ?1, 'topic', 0, ?2, 'apa') ON CONFLICT(id) DO NOTHING",
                 domain::hidden_folder_id, util::clock::now_secs());
    return std::string(domain::hidden_folder_id);
}

std::vector<FolderSyncSource> list_folder_sync_sources(std::string_view target_folder_id) {
    auto conn = db::read();
    struct Row {
        std::string reference_id;
        FolderSyncSource source;
    };
    std::vector<Row> rows = db::read_or("library.folder_sync_sources", {}, [&] {
        std::vector<Row> found;
        auto stmt =
            conn->prepare("SELECT r.id, r.source_folder_id, f.name FROM folder_references r "
                          "JOIN folders f ON f.id = r.source_folder_id "
                          "WHERE r.target_folder_id = ?1");
        stmt.bind(target_folder_id);
        while (stmt.step()) {
            found.push_back({stmt.text(0), {stmt.text(1), stmt.text(2), 0}});
        }
        return found;
    });
    for (Row& row : rows) {
        row.source.flowed = db::read_or("library.flowed_memberships", 0, [&] {
            return static_cast<uint64_t>(
                conn->query_int64("SELECT count(*) FROM resource_folders WHERE flowed_via = ?1",
                                  row.reference_id)
                    .value_or(0));
        });
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.source.name < b.source.name; });
    std::vector<FolderSyncSource> sources;
    sources.reserve(rows.size());
    for (Row& row : rows) {
        sources.push_back(std::move(row.source));
    }
    return sources;
}

namespace {

using NamesByResource = std::unordered_map<std::string, std::vector<std::string>>;

// Runs `sql` (two text columns) and groups the second column by the first, in row order.
NamesByResource group_names(db::Connection& conn, std::string_view sql) {
    NamesByResource groups;
    auto stmt = conn.prepare(sql);
    while (stmt.step()) {
        groups[stmt.text(0)].push_back(stmt.text(1));
    }
    return groups;
}

const std::vector<std::string>& names_of(const NamesByResource& groups, const std::string& id) {
    static const std::vector<std::string> none;
    const auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

bool has_text(const db::Statement& stmt, int column) {
    return !stmt.is_null(column) && !stmt.text_view(column).empty();
}

// The statements of list_papers. The rows of one folder are found through the folder's index
// (in the order the memberships were written, as in the whole library), and what hangs on them
// through the listing indexes alone, which hold every column these statements read: their cost
// follows the folder. The indexes are named, since without statistics the planner would take a
// unique index and a look-up in its table for each row instead. The whole library is read table
// by table in storage order (NOT INDEXED: an index holding the same columns would hand the rows
// out in another order), without sorting, and put in order here. Nothing is sorted in SQL: a
// sort there would copy every column of every row once more.
constexpr std::string_view folder_rows_sql =
    "SELECT r.id, r.title, r.kind, r.added_at, r.published_at, r.metadata, r.source, "
    "rf.summarize, rf.assess, rf.reflect, r.position, rf.position "
    "FROM resource_folders rf INDEXED BY idx_resource_folders_folder "
    "JOIN resources r ON r.id = rf.resource_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_resources_sql =
    "SELECT id, title, kind, added_at, published_at, metadata, source, position "
    "FROM resources NOT INDEXED";
constexpr std::string_view library_memberships_sql =
    "SELECT resource_id, folder_id, summarize, assess, reflect, position "
    "FROM resource_folders NOT INDEXED";
constexpr std::string_view folder_authors_sql =
    "SELECT ra.resource_id, ra.position, ra.name "
    "FROM resource_folders rf INDEXED BY idx_resource_folders_listing "
    "JOIN resource_authors ra INDEXED BY idx_resource_authors_listing "
    "ON ra.resource_id = rf.resource_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_authors_sql =
    "SELECT resource_id, position, name FROM resource_authors NOT INDEXED";
constexpr std::string_view folder_tags_sql =
    "SELECT tr.resource_id, tr.position, t.name "
    "FROM resource_folders rf INDEXED BY idx_resource_folders_listing "
    "JOIN tags_resource tr INDEXED BY idx_tags_resource_listing "
    "ON tr.resource_id = rf.resource_id "
    "JOIN tags t INDEXED BY idx_tags_listing ON t.id = tr.tag_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_tag_names_sql = "SELECT id, name FROM tags NOT INDEXED";
constexpr std::string_view library_tag_links_sql =
    "SELECT resource_id, position, tag_id FROM tags_resource NOT INDEXED";
constexpr std::string_view one_resource_authors_sql =
    "SELECT name FROM resource_authors WHERE resource_id = ?1 ORDER BY position";
constexpr std::string_view one_resource_tags_sql =
    "SELECT t.name FROM tags_resource tr JOIN tags t ON t.id = tr.tag_id "
    "WHERE tr.resource_id = ?1 ORDER BY tr.position";
constexpr std::string_view folder_names_sql = "SELECT id, name FROM folders WHERE id = ?1";
constexpr std::string_view library_folder_names_sql = "SELECT id, name FROM folders";
constexpr std::string_view folder_files_sql =
    "SELECT fi.resource_id, fi.id, fi.path "
    "FROM resource_folders rf INDEXED BY idx_resource_folders_listing "
    "JOIN files fi INDEXED BY idx_files_listing "
    "ON fi.resource_id = rf.resource_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_files_sql =
    "SELECT resource_id, id, path FROM files NOT INDEXED";

// A 64-bit hash of a text, eight bytes at a time: ids are 36-character UUIDs, for which the
// standard library's hash of a string costs more than the look-up it serves.
uint64_t hash_text(std::string_view text) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t h = text.size() * k;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    if (at < text.size()) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, text.size() - at);
        h = (h ^ word) * k;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

// Whether two texts are equal, compared from their ends eight bytes at a time. Ids are
// time-ordered UUIDs: those met one after another share their leading characters and differ
// at the end, where memcmp would come last.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    size_t left = a.size();
    for (; left >= 8; left -= 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + left - 8, 8);
        std::memcpy(&y, b.data() + left - 8, 8);
        if (x != y) {
            return false;
        }
    }
    if (left >= 4) {
        // The first four and the last four of what is left, which may overlap.
        uint32_t x = 0;
        uint32_t y = 0;
        std::memcpy(&x, a.data(), 4);
        std::memcpy(&y, b.data(), 4);
        uint32_t x_end = 0;
        uint32_t y_end = 0;
        std::memcpy(&x_end, a.data() + left - 4, 4);
        std::memcpy(&y_end, b.data() + left - 4, 4);
        return x == y && x_end == y_end;
    }
    for (size_t i = 0; i < left; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Finds a record by id among records whose ids are given in order. Child rows mostly come in
// their records' order (they were written with them), so the record of the last match and the
// one after it are tried first; the hash table is built only when that fails, once.
class Ids {
public:
    // `ids` must stay valid while this is used.
    explicit Ids(std::vector<std::string_view> ids) : ids_(std::move(ids)) {}

    std::optional<uint32_t> find(std::string_view id) {
        if (last_ < ids_.size() && same_text(ids_[last_], id)) {
            return last_;
        }
        if (last_ + 1 < ids_.size() && same_text(ids_[last_ + 1], id)) {
            return ++last_;
        }
        if (slots_.empty()) {
            build();
        }
        const uint64_t hash = hash_text(id);
        const auto tag = static_cast<uint32_t>(hash >> 32);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.index == empty) {
                return std::nullopt;
            }
            if (slot.tag == tag && same_text(ids_[slot.index], id)) {
                last_ = slot.index;
                return last_;
            }
        }
    }

    std::string_view id(uint32_t index) const { return ids_[index]; }

private:
    static constexpr uint32_t empty = UINT32_MAX;
    struct Slot {
        uint32_t tag = 0;
        uint32_t index = empty;
    };

    // An id met twice keeps its first record, as a map filled in order would.
    void build() {
        size_t size = 16;
        while (size < ids_.size() * 2) {
            size *= 2;
        }
        slots_.assign(size, Slot{});
        const size_t mask = size - 1;
        for (uint32_t i = 0; i < ids_.size(); ++i) {
            const uint64_t hash = hash_text(ids_[i]);
            const auto tag = static_cast<uint32_t>(hash >> 32);
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot& slot = slots_[at];
                if (slot.index == empty) {
                    slot = {tag, i};
                    break;
                }
                if (slot.tag == tag && same_text(ids_[slot.index], ids_[i])) {
                    break;
                }
            }
        }
    }

    std::vector<std::string_view> ids_;
    std::vector<Slot> slots_;
    uint32_t last_ = 0;
};

// Gathers the names a statement gives per record (record, position, name) into one list per
// record. The rows of a record usually come together and in position order; a record whose
// rows come out of order is put in order, one whose rows come apart is read again on its own.
class Lists {
public:
    Lists(domain::TextArena& arena, size_t records) : arena_(arena), done_(records, 0) {}

    // `list` is the record's list, set when its rows end.
    void add(uint32_t record, domain::TextList& list, int64_t position,
             domain::TextArena::Piece name) {
        if (list_ != nullptr && record != record_) {
            close();
        }
        if (list_ == nullptr) {
            if (done_[record] != 0) {
                if (done_[record] == 1) {
                    apart_.push_back(record);
                    done_[record] = 2;
                }
                return;
            }
            record_ = record;
            list_ = &list;
        }
        ordered_ = ordered_ && (group_.empty() || group_.back().first <= position);
        group_.push_back({position, name});
    }

    // Ends the last list; gives the records to read again on their own.
    const std::vector<uint32_t>& finish() {
        if (list_ != nullptr) {
            close();
        }
        return apart_;
    }

private:
    void close() {
        if (!ordered_) {
            std::stable_sort(group_.begin(), group_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        pieces_.clear();
        for (const auto& item : group_) {
            pieces_.push_back(item.second);
        }
        *list_ = arena_.list(pieces_);
        done_[record_] = 1;
        group_.clear();
        ordered_ = true;
        list_ = nullptr;
    }

    domain::TextArena& arena_;
    std::vector<uint8_t> done_; // 1 once a record's list is made; 2 once it came apart
    std::vector<uint32_t> apart_;
    std::vector<std::pair<int64_t, domain::TextArena::Piece>> group_;
    std::vector<domain::TextArena::Piece> pieces_;
    domain::TextList* list_ = nullptr;
    uint32_t record_ = 0;
    bool ordered_ = true;
};

// A record's list read again on its own, in position order.
domain::TextList reread(db::Connection& conn, domain::TextArena& arena, std::string_view sql,
                        std::string_view id) {
    std::vector<domain::TextArena::Piece> names;
    auto stmt = conn.prepare(sql);
    stmt.bind(id);
    while (stmt.step()) {
        names.push_back(arena.piece(stmt.text_view(0)));
    }
    return arena.list(names);
}

// Texts that repeat over the rows (a library has a handful of kinds), stored once.
class Repeated {
public:
    explicit Repeated(domain::TextArena& arena) : arena_(arena) {}

    domain::Text text(std::string_view text) {
        for (const domain::Text& seen : seen_) {
            if (seen.view() == text) {
                return arena_.share(seen);
            }
        }
        // Past a few dozen, a text is not one that repeats: searching them would cost more.
        if (seen_.size() >= 32) {
            return arena_.text(text);
        }
        return seen_.emplace_back(arena_.text(text));
    }

private:
    domain::TextArena& arena_;
    std::vector<domain::Text> seen_;
};

// The part of a row that comes from the resources table, columns from `first` on: id, title,
// kind, added_at, published_at, metadata, source.
void read_resource(const db::Statement& stmt, int first, domain::TextArena& arena, Repeated& kinds,
                   domain::PaperSummary& paper) {
    paper.id = arena.text(stmt.text_view(first));
    paper.title = arena.text(stmt.text_view(first + 1));
    paper.kind = kinds.text(stmt.text_view(first + 2));
    paper.added_at = util::clock::within_calendar(stmt.int64(first + 3));
    if (!stmt.is_null(first + 4)) {
        paper.published = domain::parse_date(stmt.text_view(first + 4));
    }
    if (!stmt.is_null(first + 5)) {
        paper.metadata = domain::StoredMetadata::from_json(arena.text(stmt.text_view(first + 5)));
    }
    paper.from_zotero = stmt.text_view(first + 6) == "zotero";
}

// Runs a read of one part of the rows; when the database fails, logs it under `label` and
// clears that part of every row, so that no row keeps half of it.
template <class Read, class Clear>
void read_part(std::string_view label, Read read, Clear clear) {
    try {
        read();
    } catch (const db::Error& e) {
        diagnostics::log_error(label, e);
        clear();
    }
}

// The names of a statement (resource id, position, name) into the lists of the records `ids`
// finds; the records that came apart are read again with `one_sql`.
template <class ListOf>
void read_lists(db::Connection& conn, domain::TextArena& arena, db::Statement& stmt, Ids& ids,
                size_t records, ListOf list_of, std::string_view one_sql) {
    Lists lists(arena, records);
    std::optional<uint32_t> record;
    while (stmt.step()) {
        const std::string_view id = stmt.text_view(0);
        if (!record || !same_text(ids.id(*record), id)) {
            record = ids.find(id);
        }
        if (record) {
            lists.add(*record, list_of(*record), stmt.int64(1), arena.piece(stmt.text_view(2)));
        }
    }
    for (const uint32_t apart : lists.finish()) {
        list_of(apart) = reread(conn, arena, one_sql, ids.id(apart));
    }
}

// One resource of the whole library while its rows are built; its record is the row of the
// same index.
struct Resource {
    int64_t position = 0;
    uint32_t first_membership = 0; // into the memberships grouped by resource
    uint32_t memberships = 0;
};

struct Membership {
    uint32_t resource;
    uint32_t folder;
    int64_t position;
    bool has_bibliography;
};

// The folders the memberships name, each id once; their names come later. A library has a
// few dozen folders, searched in turn; past that they are indexed.
class Folders {
public:
    uint32_t slot(std::string_view id, domain::TextArena& arena) {
        if (last_ < ids_.size() && same_text(ids_[last_], id)) {
            return last_;
        }
        if (const auto found = find(id)) {
            return last_ = *found;
        }
        ids_.push_back(arena.text(id));
        names_.emplace_back();
        last_ = static_cast<uint32_t>(ids_.size() - 1);
        if (!slots_.empty()) {
            slots_.emplace(ids_.back().view(), last_);
        } else if (ids_.size() > few) {
            for (uint32_t i = 0; i < ids_.size(); ++i) {
                slots_.emplace(ids_[i].view(), i);
            }
        }
        return last_;
    }
    std::optional<uint32_t> find(std::string_view id) const {
        if (slots_.empty()) {
            for (uint32_t i = 0; i < ids_.size(); ++i) {
                if (same_text(ids_[i], id)) {
                    return i;
                }
            }
            return std::nullopt;
        }
        const auto it = slots_.find(id);
        return it == slots_.end() ? std::nullopt : std::optional(it->second);
    }

    std::vector<domain::Text> ids_;
    std::vector<std::optional<domain::Text>> names_;

private:
    static constexpr size_t few = 32;
    std::unordered_map<std::string_view, uint32_t> slots_;
    uint32_t last_ = 0;
};

// At most this many rows are made room for ahead, whatever a table's largest rowid says.
constexpr int64_t room_limit = int64_t{1} << 22;

size_t room_for(db::Connection& conn, std::string_view table) {
    const auto largest = conn.query_int64("SELECT coalesce(max(rowid), 0) FROM " +
                                          std::string(table) + " WHERE rowid > 0");
    return static_cast<size_t>(std::clamp<int64_t>(largest.value_or(0), 0, room_limit));
}

// The whole library: each table read once in storage order, with no sort and no per-row
// look-up in the database, joined here by id; the rows are then put in library order.
std::vector<domain::PaperSummary> library_rows(db::Connection& conn) {
    domain::TextArena arena;
    Repeated kinds(arena);
    // The first row of each resource, in storage order; once every part is read they become the
    // library's rows where they are, as long as the resources are stored in library order.
    std::vector<domain::PaperSummary> papers;
    std::vector<Resource> resources;
    std::vector<Membership> memberships;
    Folders folders;
    std::optional<Ids> ids;
    // The ids again, side by side: every row of the other tables is matched against them, and
    // among the rows' other texts they would be spread over far more memory than the caches hold.
    domain::TextArena id_scratch;
    try {
        // Room for every row at once (a rowid counts the rows a table ever had, at least the
        // ones it has), so that the rows are never moved to a larger array.
        const size_t room = room_for(conn, "resources");
        papers.reserve(std::max(room, room_for(conn, "resource_folders")));
        resources.reserve(room);
        std::vector<std::string_view> views;
        views.reserve(room);
        auto stmt = conn.prepare(library_resources_sql);
        while (stmt.step()) {
            domain::PaperSummary& paper = papers.emplace_back();
            read_resource(stmt, 0, arena, kinds, paper);
            resources.push_back({stmt.int64(7), 0, 0});
            views.push_back(id_scratch.piece(paper.id.view()).view());
        }
        ids.emplace(std::move(views));

        memberships.reserve(resources.size() + resources.size() / 4);
        auto rf = conn.prepare(library_memberships_sql);
        while (rf.step()) {
            const auto found = ids->find(rf.text_view(0));
            if (!found) {
                continue;
            }
            memberships.push_back({*found, folders.slot(rf.text_view(1), arena), rf.int64(5),
                                   has_text(rf, 2) || has_text(rf, 3) || has_text(rf, 4)});
            ++resources[*found].memberships;
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.list_papers", e);
        return {};
    }
    read_part(
        "library.resource_authors",
        [&] {
            auto stmt = conn.prepare(library_authors_sql);
            read_lists(
                conn, arena, stmt, *ids, papers.size(),
                [&](uint32_t i) -> domain::TextList& { return papers[i].authors; },
                one_resource_authors_sql);
        },
        [&] {
            for (domain::PaperSummary& paper : papers) {
                paper.authors = {};
            }
        });

    read_part(
        "library.resource_tags",
        [&] {
            // Tag names by id, found here: one read of the tags instead of a search of them
            // for every tag a resource carries.
            std::vector<domain::TextArena::Piece> names;
            std::vector<std::string_view> tag_ids;
            const size_t tag_room = room_for(conn, "tags");
            names.reserve(tag_room);
            tag_ids.reserve(tag_room);
            // The ids serve only this read: kept out of the rows' arena, they are freed with it.
            domain::TextArena scratch;
            auto tags = conn.prepare(library_tag_names_sql);
            while (tags.step()) {
                tag_ids.push_back(scratch.piece(tags.text_view(0)).view());
                names.push_back(arena.piece(tags.text_view(1)));
            }
            Ids tag_index(std::move(tag_ids));
            Lists lists(arena, papers.size());
            std::optional<uint32_t> record;
            auto stmt = conn.prepare(library_tag_links_sql);
            while (stmt.step()) {
                const std::string_view id = stmt.text_view(0);
                if (!record || !same_text(ids->id(*record), id)) {
                    record = ids->find(id);
                }
                const auto tag = tag_index.find(stmt.text_view(2));
                if (record && tag) {
                    lists.add(*record, papers[*record].tags, stmt.int64(1), names[*tag]);
                }
            }
            for (const uint32_t apart : lists.finish()) {
                papers[apart].tags = reread(conn, arena, one_resource_tags_sql, ids->id(apart));
            }
        },
        [&] {
            for (domain::PaperSummary& paper : papers) {
                paper.tags = {};
            }
        });

    read_part(
        "library.resource_files",
        [&] {
            auto stmt = conn.prepare(library_files_sql);
            while (stmt.step()) {
                if (const auto found = ids->find(stmt.text_view(0))) {
                    papers[*found].file = domain::ResourceFile{arena.text(stmt.text_view(1)),
                                                               arena.text(stmt.text_view(2))};
                }
            }
        },
        [&] {
            for (domain::PaperSummary& paper : papers) {
                paper.file.reset();
            }
        });

    read_part(
        "library.folder_names",
        [&] {
            auto stmt = conn.prepare(library_folder_names_sql);
            while (stmt.step()) {
                const std::string_view id = stmt.text_view(0);
                if (const auto slot = folders.find(id); slot && id != domain::hidden_folder_id) {
                    folders.names_[*slot] = arena.text(stmt.text_view(1));
                }
            }
        },
        [&] {
            for (auto& name : folders.names_) {
                name.reset();
            }
        });

    // The memberships grouped by resource, each group in membership order; equal keys keep the
    // order of the table.
    std::vector<uint32_t> grouped(memberships.size());
    uint32_t next = 0;
    for (Resource& resource : resources) {
        resource.first_membership = next;
        next += resource.memberships;
        resource.memberships = 0;
    }
    for (uint32_t m = 0; m < memberships.size(); ++m) {
        Resource& resource = resources[memberships[m].resource];
        grouped[resource.first_membership + resource.memberships++] = m;
    }
    const auto group_of = [&](const Resource& resource) {
        const auto group =
            std::span(grouped).subspan(resource.first_membership, resource.memberships);
        // Insertion: a resource has one or two memberships, and a library sort would allocate
        // a buffer for each.
        for (size_t i = 1; i < group.size(); ++i) {
            for (size_t j = i;
                 j > 0 && memberships[group[j]].position < memberships[group[j - 1]].position;
                 --j) {
                std::swap(group[j], group[j - 1]);
            }
        }
        return group;
    };
    const auto take_membership = [&](domain::PaperSummary& paper, const Membership& m) {
        paper.has_bibliography = m.has_bibliography;
        paper.folder_id = arena.share(folders.ids_[m.folder]);
        if (const auto& name = folders.names_[m.folder]) {
            paper.folder_name = arena.share(*name);
        }
    };

    // Library order: by the resource's position, then by the membership's; equal positions
    // keep the order of the tables.
    const auto by_position = [&](const Resource& a, const Resource& b) {
        return a.position < b.position;
    };
    if (std::is_sorted(resources.begin(), resources.end(), by_position)) {
        // Resources are mostly stored in library order already: their rows are made in place.
        // First those in no folder go, then each resource, from the last, takes the rows of its
        // memberships. Its first row is never before its own record (every resource before it
        // has a row at least), nor its last one past the rows of the resource after it.
        size_t kept = 0;
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].memberships == 0) {
                continue;
            }
            if (kept != i) {
                papers[kept] = std::move(papers[i]);
                resources[kept] = resources[i];
            }
            ++kept;
        }
        if (papers.size() < memberships.size()) {
            papers.resize(memberships.size());
        }
        size_t end = memberships.size();
        for (size_t k = kept; k-- > 0;) {
            const auto group = group_of(resources[k]);
            const size_t first = end - group.size();
            for (size_t i = group.size(); i-- > 1;) {
                papers[first + i] = papers[k];
                take_membership(papers[first + i], memberships[group[i]]);
            }
            if (first != k) {
                papers[first] = std::move(papers[k]);
            }
            take_membership(papers[first], memberships[group[0]]);
            end = first;
        }
        papers.resize(memberships.size());
        return papers;
    }

    std::vector<uint32_t> order(resources.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return by_position(resources[a], resources[b]);
    });
    std::vector<domain::PaperSummary> rows;
    rows.reserve(memberships.size());
    for (const uint32_t r : order) {
        const auto group = group_of(resources[r]);
        for (size_t i = 0; i < group.size(); ++i) {
            // The last row of a resource takes its record, the others a copy.
            domain::PaperSummary& paper = i + 1 == group.size()
                                              ? rows.emplace_back(std::move(papers[r]))
                                              : rows.emplace_back(papers[r]);
            take_membership(paper, memberships[group[i]]);
        }
    }
    return rows;
}

// One folder: every statement starts from the folder's memberships through its index, and
// they all meet the folder's resources in that index's order.
std::vector<domain::PaperSummary> folder_rows(db::Connection& conn, std::string_view folder_id) {
    domain::TextArena arena;
    Repeated kinds(arena);
    struct Row {
        domain::PaperSummary paper;
        int64_t position = 0;
        int64_t membership_position = 0;
    };
    std::vector<Row> rows;
    try {
        auto stmt = conn.prepare(folder_rows_sql);
        stmt.bind(folder_id);
        while (stmt.step()) {
            Row& row = rows.emplace_back();
            read_resource(stmt, 0, arena, kinds, row.paper);
            row.paper.has_bibliography =
                has_text(stmt, 7) || has_text(stmt, 8) || has_text(stmt, 9);
            row.position = stmt.int64(10);
            row.membership_position = stmt.int64(11);
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.list_papers", e);
        return {};
    }
    std::vector<std::string_view> views;
    views.reserve(rows.size());
    for (const Row& row : rows) {
        views.push_back(row.paper.id.view());
    }
    Ids ids(std::move(views));

    read_part(
        "library.resource_authors",
        [&] {
            auto stmt = conn.prepare(folder_authors_sql);
            stmt.bind(folder_id);
            read_lists(
                conn, arena, stmt, ids, rows.size(),
                [&](uint32_t i) -> domain::TextList& { return rows[i].paper.authors; },
                one_resource_authors_sql);
        },
        [&] {
            for (Row& row : rows) {
                row.paper.authors = {};
            }
        });

    read_part(
        "library.resource_tags",
        [&] {
            auto stmt = conn.prepare(folder_tags_sql);
            stmt.bind(folder_id);
            read_lists(
                conn, arena, stmt, ids, rows.size(),
                [&](uint32_t i) -> domain::TextList& { return rows[i].paper.tags; },
                one_resource_tags_sql);
        },
        [&] {
            for (Row& row : rows) {
                row.paper.tags = {};
            }
        });

    read_part(
        "library.resource_files",
        [&] {
            auto stmt = conn.prepare(folder_files_sql);
            stmt.bind(folder_id);
            while (stmt.step()) {
                if (const auto found = ids.find(stmt.text_view(0))) {
                    rows[*found].paper.file = domain::ResourceFile{arena.text(stmt.text_view(1)),
                                                                   arena.text(stmt.text_view(2))};
                }
            }
        },
        [&] {
            for (Row& row : rows) {
                row.paper.file.reset();
            }
        });

    const domain::Text id = arena.text(folder_id);
    std::optional<domain::Text> name;
    read_part(
        "library.folder_names",
        [&] {
            auto stmt = conn.prepare(folder_names_sql);
            stmt.bind(folder_id);
            if (stmt.step() && folder_id != domain::hidden_folder_id) {
                name = arena.text(stmt.text_view(1));
            }
        },
        [&] { name.reset(); });

    // Resource order, then membership order; equal keys keep the order of the index.
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return rows[a].position != rows[b].position
                   ? rows[a].position < rows[b].position
                   : rows[a].membership_position < rows[b].membership_position;
    });
    std::vector<domain::PaperSummary> papers;
    papers.reserve(rows.size());
    for (const uint32_t i : order) {
        domain::PaperSummary& paper = papers.emplace_back(std::move(rows[i].paper));
        paper.folder_id = arena.share(id);
        if (name) {
            paper.folder_name = arena.share(*name);
        }
    }
    return papers;
}

} // namespace

std::vector<std::pair<std::string, std::string>> list_papers_statements() {
    return {
        {"folder rows", std::string(folder_rows_sql)},
        {"folder authors", std::string(folder_authors_sql)},
        {"folder tags", std::string(folder_tags_sql)},
        {"folder name", std::string(folder_names_sql)},
        {"folder files", std::string(folder_files_sql)},
        {"resources", std::string(library_resources_sql)},
        {"memberships", std::string(library_memberships_sql)},
        {"authors", std::string(library_authors_sql)},
        {"tag names", std::string(library_tag_names_sql)},
        {"tag links", std::string(library_tag_links_sql)},
        {"folders", std::string(library_folder_names_sql)},
        {"files", std::string(library_files_sql)},
    };
}

std::vector<domain::PaperSummary> list_papers(std::optional<std::string_view> folder_id) {
    auto conn = db::read();
    return folder_id ? folder_rows(*conn, *folder_id) : library_rows(*conn);
}

std::vector<domain::ImportNode> list_import_tree(std::optional<std::string_view> target_folder_id) {
    auto conn = db::read();

    auto resources = db::read_or("library.import_resources", {}, [&] {
        std::unordered_map<std::string, domain::ImportNode::Resource> found;
        auto stmt = conn->prepare("SELECT id, title, kind FROM resources");
        while (stmt.step()) {
            domain::ImportNode::Resource resource;
            resource.id = stmt.text(0);
            if (std::string title = util::text::trim(stmt.text(1)); !title.empty()) {
                resource.title = std::move(title);
            }
            const auto* type = domain::item_types::item_type_by_id(stmt.text(2));
            resource.icon = type ? std::string(type->icon) : "icons/file.svg";
            found.emplace(resource.id, std::move(resource));
        }
        return found;
    });

    // A resource shows the name of its first file.
    const auto file_names = db::read_or("library.import_files", {}, [&] {
        std::unordered_map<std::string, std::string> names;
        auto stmt = conn->prepare("SELECT resource_id, path FROM files");
        while (stmt.step()) {
            if (std::string& name = names[stmt.text(0)]; name.empty()) {
                name = util::paths::file_name_text(stmt.text(1));
            }
        }
        return names;
    });
    for (auto& [id, resource] : resources) {
        if (const auto it = file_names.find(id); it != file_names.end()) {
            resource.file_name = it->second;
        }
    }

    // Resource ids by folder, in membership order.
    const NamesByResource members = db::read_or("library.import_memberships", {}, [&] {
        return group_names(*conn, "SELECT folder_id, resource_id FROM resource_folders "
                                  "ORDER BY position");
    });

    std::unordered_set<std::string> in_target;
    std::unordered_set<std::string> feeding_target;
    if (target_folder_id) {
        const auto& target_members = names_of(members, std::string(*target_folder_id));
        in_target.insert(target_members.begin(), target_members.end());
        feeding_target = db::read_or("library.target_sync_links", {}, [&] {
            std::unordered_set<std::string> sources;
            auto stmt = conn->prepare(
                "SELECT source_folder_id FROM folder_references WHERE target_folder_id = ?1");
            stmt.bind(*target_folder_id);
            while (stmt.step()) {
                sources.insert(stmt.text(0));
            }
            return sources;
        });
    }

    const auto children_of = [&](const std::string& folder_id) {
        std::vector<domain::ImportNode> children;
        for (const std::string& resource_id : names_of(members, folder_id)) {
            const auto it = resources.find(resource_id);
            if (it != resources.end() && in_target.count(resource_id) == 0) {
                children.push_back({it->second});
            }
        }
        return children;
    };

    std::vector<domain::ImportNode> nodes = db::read_or("library.import_folders", {}, [&] {
        std::vector<domain::ImportNode> folders;
        auto stmt = conn->prepare("SELECT id, name, kind FROM folders ORDER BY position");
        while (stmt.step()) {
            std::string id = stmt.text(0);
            if (stmt.text(2) != "topic" || id == domain::hidden_folder_id ||
                (target_folder_id && id == *target_folder_id) || feeding_target.count(id) > 0) {
                continue;
            }
            auto children = children_of(id);
            folders.push_back(
                {domain::ImportNode::Folder{std::move(id), stmt.text(1), std::move(children)}});
        }
        return folders;
    });

    if (auto unfiled = children_of(std::string(domain::hidden_folder_id)); !unfiled.empty()) {
        nodes.push_back({domain::ImportNode::Folder{std::string(domain::hidden_folder_id),
                                                    "Unfiled", std::move(unfiled)}});
    }
    return nodes;
}

std::string resource_transcript(std::string_view resource_id) {
    auto conn = db::read();
    return db::read_or("library.resource_transcript", {}, [&] {
        auto stmt = conn->prepare("SELECT transcript FROM resources WHERE id = ?1 LIMIT 1");
        stmt.bind(resource_id);
        return stmt.step() ? stmt.opt_text(0).value_or("") : std::string();
    });
}

AnnotatedBibliography annotated_bibliography(std::string_view resource_id,
                                             std::string_view folder_id) {
    auto conn = db::read();
    try {
        auto stmt = conn->prepare("SELECT summarize, assess, reflect FROM resource_folders "
                                  "WHERE resource_id = ?1 AND folder_id = ?2 LIMIT 1");
        stmt.bind(resource_id, folder_id);
        if (!stmt.step()) {
            return {};
        }
        return {stmt.opt_text(0).value_or(""), stmt.opt_text(1).value_or(""),
                stmt.opt_text(2).value_or("")};
    } catch (const db::Error&) {
        // The sheet opens empty either way; nothing the user could act on.
        return {};
    }
}

} // namespace state::library::queries
