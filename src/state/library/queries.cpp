#include "state/library/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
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

bool has_text(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The statements of list_papers. The rows of one folder, and what hangs on them, are found
// through the folder's index, so their cost follows the folder; the whole library is read
// table by table in storage order, without sorting, and put in order here.
constexpr std::string_view row_columns =
    "SELECT r.id, r.title, r.kind, r.added_at, r.published_at, r.metadata, r.source, "
    "rf.folder_id, rf.summarize, rf.assess, rf.reflect, r.position, rf.position ";
constexpr std::string_view folder_rows_sql =
    "FROM resource_folders rf JOIN resources r ON r.id = rf.resource_id "
    "WHERE rf.folder_id = ?1 ORDER BY r.position, rf.position";
constexpr std::string_view library_resources_sql =
    "SELECT id, title, kind, added_at, published_at, metadata, source, position FROM resources";
constexpr std::string_view library_memberships_sql =
    "SELECT resource_id, folder_id, summarize, assess, reflect, position FROM resource_folders";
constexpr std::string_view folder_authors_sql =
    "SELECT ra.resource_id, ra.position, ra.name FROM resource_folders rf "
    "JOIN resource_authors ra ON ra.resource_id = rf.resource_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_authors_sql =
    "SELECT resource_id, position, name FROM resource_authors";
constexpr std::string_view folder_tags_sql =
    "SELECT tr.resource_id, tr.position, t.name FROM resource_folders rf "
    "JOIN tags_resource tr ON tr.resource_id = rf.resource_id "
    "JOIN tags t ON t.id = tr.tag_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_tag_names_sql = "SELECT id, name FROM tags";
constexpr std::string_view library_tag_links_sql =
    "SELECT resource_id, position, tag_id FROM tags_resource";
constexpr std::string_view one_resource_authors_sql =
    "SELECT name FROM resource_authors WHERE resource_id = ?1 ORDER BY position";
constexpr std::string_view one_resource_tags_sql =
    "SELECT t.name FROM tags_resource tr JOIN tags t ON t.id = tr.tag_id "
    "WHERE tr.resource_id = ?1 ORDER BY tr.position";
constexpr std::string_view folder_names_sql = "SELECT id, name FROM folders WHERE id = ?1";
constexpr std::string_view library_folder_names_sql = "SELECT id, name FROM folders";
constexpr std::string_view folder_files_sql =
    "SELECT fi.resource_id, fi.id, fi.path FROM resource_folders rf "
    "JOIN files fi ON fi.resource_id = rf.resource_id WHERE rf.folder_id = ?1";
constexpr std::string_view library_files_sql = "SELECT resource_id, id, path FROM files";

// The rows being built, with a way from a resource id to its rows.
// Ids read so far, to find what a child row belongs to: the ids side by side in one block
// and an open-addressed table of their hashes, so a look-up touches two places in memory
// instead of chasing a node and a string apiece as a map of strings does.
class Index {
public:
    void reserve(size_t count) {
        size_t size = 16;
        while (size < count * 2) {
            size *= 2;
        }
        table_.assign(size, Slot{});
        ids_.reserve(count * 36);
    }

    // Stores `value` for `id`; an id already known keeps its first value.
    void emplace(std::string_view id, uint32_t value) {
        if ((count_ + 1) * 2 > table_.size()) {
            grow();
        }
        const uint64_t hash = std::hash<std::string_view>{}(id);
        const size_t mask = table_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = table_[at];
            if (slot.length == empty) {
                slot = {hash, value, static_cast<uint32_t>(ids_.size()),
                        static_cast<uint32_t>(id.size())};
                ids_.append(id);
                ++count_;
                return;
            }
            if (slot.hash == hash && text(slot) == id) {
                return;
            }
        }
    }

    // The value stored for `id`; none when it is unknown.
    std::optional<uint32_t> find(std::string_view id) const {
        if (table_.empty()) {
            return std::nullopt;
        }
        const uint64_t hash = std::hash<std::string_view>{}(id);
        const size_t mask = table_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = table_[at];
            if (slot.length == empty) {
                return std::nullopt;
            }
            if (slot.hash == hash && text(slot) == id) {
                return slot.value;
            }
        }
    }

private:
    static constexpr uint32_t empty = UINT32_MAX;
    struct Slot {
        uint64_t hash = 0;
        uint32_t value = 0;
        uint32_t start = 0;
        uint32_t length = empty;
    };

    std::string_view text(const Slot& slot) const {
        return std::string_view(ids_).substr(slot.start, slot.length);
    }

    void grow() {
        std::vector<Slot> old = std::move(table_);
        table_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
        const size_t mask = table_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.length == empty) {
                continue;
            }
            for (size_t at = slot.hash & mask;; at = (at + 1) & mask) {
                if (table_[at].length == empty) {
                    table_[at] = slot;
                    break;
                }
            }
        }
    }

    std::vector<Slot> table_;
    std::string ids_;
    size_t count_ = 0;
};

// The rows of one folder (one per resource), with a way from a resource id to its row.
class Rows {
public:
    std::vector<domain::PaperSummary> papers;

    // Indexes the rows once they are all read.
    void index() {
        slots_.reserve(papers.size());
        for (uint32_t i = 0; i < papers.size(); ++i) {
            slots_.emplace(papers[i].id, i);
        }
        last_position_.assign(papers.size(), -1);
    }

    // The row of the resource, or none.
    std::optional<uint32_t> first(std::string_view resource_id) const {
        return slots_.find(resource_id);
    }

    // Remembers the position a child row of the resource came with; false when it came
    // before the one seen last, so the resource's list needs putting in order.
    bool in_order(uint32_t row, int64_t position) {
        const bool ordered = position >= last_position_[row];
        last_position_[row] = position;
        return ordered;
    }
    void forget_positions() { last_position_.assign(papers.size(), -1); }

private:
    Index slots_;
    std::vector<int64_t> last_position_;
};

// Reads the names a statement gives per resource (resource id, position, name) into the
// rows' lists with `list`. A resource whose names did not come in position order is read
// again on its own, in order.
template <class List>
void read_names(db::Connection& conn, std::string_view sql, std::optional<std::string_view> folder,
                Rows& rows, List list, std::string_view one_sql) {
    std::vector<uint32_t> unordered;
    auto stmt = conn.prepare(sql);
    if (folder) {
        stmt.bind(*folder);
    }
    rows.forget_positions();
    while (stmt.step()) {
        const auto row = rows.first(stmt.text_view(0));
        if (!row) {
            continue;
        }
        if (!rows.in_order(*row, stmt.int64(1))) {
            unordered.push_back(*row);
        }
        list(rows.papers[*row]).push_back(stmt.text(2));
    }
    if (unordered.empty()) {
        return;
    }
    auto again = conn.prepare(one_sql);
    for (const uint32_t row : unordered) {
        auto& names = list(rows.papers[row]);
        names.clear();
        again.reset();
        again.bind(rows.papers[row].id);
        while (again.step()) {
            names.push_back(again.text(0));
        }
    }
}

// One resource of the whole library while its rows are built.
struct Resource {
    domain::PaperSummary paper;
    int64_t position = 0;
    int64_t last_author = -1;
    int64_t last_tag = -1;
    uint32_t memberships = 0;
};

template <class Read>
void read_part(std::string_view label, Read read, std::vector<Resource>& resources,
               void (*clear)(Resource&)) {
    try {
        read();
    } catch (const db::Error& e) {
        diagnostics::log_error(label, e);
        for (Resource& resource : resources) {
            clear(resource);
        }
    }
}

// Puts a list back in position order from the table, for the rare resource whose child rows
// are not stored in that order.
void reread(db::Connection& conn, std::string_view sql, const std::string& id,
            std::vector<std::string>& names) {
    names.clear();
    auto stmt = conn.prepare(sql);
    stmt.bind(id);
    while (stmt.step()) {
        names.push_back(stmt.text(0));
    }
}

// The whole library: each table read once in storage order, with no sort and no per-row
// look-up in the database, and joined here through maps keyed by views of the ids already
// read; the rows are then put in library order.
std::vector<domain::PaperSummary> library_rows(db::Connection& conn) {
    std::vector<Resource> resources;
    Index index;
    struct Membership {
        uint32_t resource;
        int64_t position;
        std::string folder_id;
        bool has_bibliography;
    };
    std::vector<Membership> memberships;
    try {
        // Room for every resource at once: a growing array of rows would move them all
        // several times over.
        const auto hint = conn.query_int64("SELECT max(rowid) FROM resources WHERE rowid > 0");
        resources.reserve(static_cast<size_t>(std::clamp<int64_t>(hint.value_or(0), 0, 1 << 22)));
        auto stmt = conn.prepare(library_resources_sql);
        while (stmt.step()) {
            Resource& resource = resources.emplace_back();
            domain::PaperSummary& paper = resource.paper;
            paper.id = stmt.text(0);
            paper.title = stmt.text(1);
            paper.kind = stmt.text(2);
            paper.added_at = util::clock::within_calendar(stmt.int64(3));
            if (!stmt.is_null(4)) {
                paper.published = domain::parse_date(stmt.text_view(4));
            }
            paper.metadata = domain::metadata_from_json(stmt.opt_text(5));
            paper.from_zotero = stmt.text_view(6) == "zotero";
            resource.position = stmt.int64(7);
        }
        index.reserve(resources.size());
        for (uint32_t i = 0; i < resources.size(); ++i) {
            index.emplace(resources[i].paper.id, i);
        }
        auto rf = conn.prepare(library_memberships_sql);
        while (rf.step()) {
            const auto found = index.find(rf.text_view(0));
            if (!found) {
                continue;
            }
            memberships.push_back(
                {*found, rf.int64(5), rf.text(1),
                 has_text(rf.opt_text(2)) || has_text(rf.opt_text(3)) || has_text(rf.opt_text(4))});
            ++resources[*found].memberships;
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.list_papers", e);
        return {};
    }

    std::vector<uint32_t> unordered;
    read_part(
        "library.resource_authors",
        [&] {
            auto stmt = conn.prepare(library_authors_sql);
            while (stmt.step()) {
                const auto found = index.find(stmt.text_view(0));
                if (!found) {
                    continue;
                }
                Resource& resource = resources[*found];
                const int64_t position = stmt.int64(1);
                if (position < resource.last_author) {
                    unordered.push_back(*found);
                }
                resource.last_author = position;
                resource.paper.authors.push_back(stmt.text(2));
            }
            for (const uint32_t i : unordered) {
                reread(conn, one_resource_authors_sql, resources[i].paper.id,
                       resources[i].paper.authors);
            }
        },
        resources, [](Resource& r) { r.paper.authors.clear(); });

    unordered.clear();
    read_part(
        "library.resource_tags",
        [&] {
            // Tag names by id, looked up here: one read of the tags instead of a search of
            // them for every tag a resource carries.
            std::vector<std::string> tags;
            Index tag_index;
            auto names = conn.prepare(library_tag_names_sql);
            while (names.step()) {
                tag_index.emplace(names.text_view(0), static_cast<uint32_t>(tags.size()));
                tags.push_back(names.text(1));
            }
            auto stmt = conn.prepare(library_tag_links_sql);
            while (stmt.step()) {
                const auto found = index.find(stmt.text_view(0));
                const auto tag = tag_index.find(stmt.text_view(2));
                if (!found || !tag) {
                    continue;
                }
                Resource& resource = resources[*found];
                const int64_t position = stmt.int64(1);
                if (position < resource.last_tag) {
                    unordered.push_back(*found);
                }
                resource.last_tag = position;
                resource.paper.tags.push_back(tags[*tag]);
            }
            for (const uint32_t i : unordered) {
                reread(conn, one_resource_tags_sql, resources[i].paper.id, resources[i].paper.tags);
            }
        },
        resources, [](Resource& r) { r.paper.tags.clear(); });

    read_part(
        "library.resource_files",
        [&] {
            auto stmt = conn.prepare(library_files_sql);
            while (stmt.step()) {
                if (const auto found = index.find(stmt.text_view(0))) {
                    resources[*found].paper.file = domain::ResourceFile{stmt.text(1), stmt.text(2)};
                }
            }
        },
        resources, [](Resource& r) { r.paper.file.reset(); });

    const auto folder_names =
        db::read_or("library.folder_names", std::unordered_map<std::string, std::string>{}, [&] {
            std::unordered_map<std::string, std::string> names;
            auto stmt = conn.prepare(library_folder_names_sql);
            while (stmt.step()) {
                names[stmt.text(0)] = stmt.text(1);
            }
            return names;
        });

    // Library order: by the resource's position, then the membership's; the last row of a
    // resource takes its record, the others a copy.
    std::stable_sort(memberships.begin(), memberships.end(),
                     [&](const Membership& a, const Membership& b) {
                         const int64_t pa = resources[a.resource].position;
                         const int64_t pb = resources[b.resource].position;
                         return pa != pb ? pa < pb : a.position < b.position;
                     });
    std::vector<domain::PaperSummary> papers;
    papers.reserve(memberships.size());
    for (Membership& m : memberships) {
        Resource& resource = resources[m.resource];
        domain::PaperSummary& paper = --resource.memberships == 0
                                          ? papers.emplace_back(std::move(resource.paper))
                                          : papers.emplace_back(resource.paper);
        paper.has_bibliography = m.has_bibliography;
        if (m.folder_id != domain::hidden_folder_id) {
            if (const auto it = folder_names.find(m.folder_id); it != folder_names.end()) {
                paper.folder_name = it->second;
            }
        }
        paper.folder_id = std::move(m.folder_id);
    }
    return papers;
}

} // namespace

std::vector<std::pair<std::string, std::string>> list_papers_statements() {
    return {
        {"folder rows", std::string(row_columns) + std::string(folder_rows_sql)},
        {"folder authors", std::string(folder_authors_sql)},
        {"folder tags", std::string(folder_tags_sql)},
        {"folder name", std::string(folder_names_sql)},
        {"folder files", std::string(folder_files_sql)},
        {"resources", std::string(library_resources_sql)},
        {"memberships", std::string(library_memberships_sql)},
        {"authors", std::string(library_authors_sql)},
        {"tag names", std::string(library_tag_names_sql)},
        {"tag links", std::string(library_tag_links_sql)},
        {"folder names", std::string(library_folder_names_sql)},
        {"files", std::string(library_files_sql)},
    };
}

std::vector<domain::PaperSummary> list_papers(std::optional<std::string_view> folder_id) {
    auto conn = db::read();
    if (!folder_id) {
        return library_rows(*conn);
    }

    // One folder: every statement starts from the folder's memberships through its index.
    Rows rows;
    try {
        auto stmt = conn->prepare(std::string(row_columns) + std::string(folder_rows_sql));
        stmt.bind(*folder_id);
        while (stmt.step()) {
            domain::PaperSummary paper;
            paper.id = stmt.text(0);
            paper.title = stmt.text(1);
            paper.kind = stmt.text(2);
            paper.added_at = util::clock::within_calendar(stmt.int64(3));
            if (!stmt.is_null(4)) {
                paper.published = domain::parse_date(stmt.text_view(4));
            }
            paper.metadata = domain::metadata_from_json(stmt.opt_text(5));
            paper.from_zotero = stmt.text_view(6) == "zotero";
            paper.folder_id = stmt.text(7);
            paper.has_bibliography = has_text(stmt.opt_text(8)) || has_text(stmt.opt_text(9)) ||
                                     has_text(stmt.opt_text(10));
            rows.papers.push_back(std::move(paper));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.list_papers", e);
        rows.papers.clear();
    }
    rows.index();

    try {
        read_names(
            *conn, folder_authors_sql, folder_id, rows,
            [](domain::PaperSummary& p) -> std::vector<std::string>& { return p.authors; },
            one_resource_authors_sql);
    } catch (const db::Error& e) {
        diagnostics::log_error("library.resource_authors", e);
        for (auto& paper : rows.papers) {
            paper.authors.clear();
        }
    }

    try {
        read_names(
            *conn, folder_tags_sql, folder_id, rows,
            [](domain::PaperSummary& p) -> std::vector<std::string>& { return p.tags; },
            one_resource_tags_sql);
    } catch (const db::Error& e) {
        diagnostics::log_error("library.resource_tags", e);
        for (auto& paper : rows.papers) {
            paper.tags.clear();
        }
    }

    std::optional<std::string> folder_name;
    try {
        auto stmt = conn->prepare(folder_names_sql);
        stmt.bind(*folder_id);
        if (stmt.step() && *folder_id != domain::hidden_folder_id) {
            folder_name = stmt.text(1);
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.folder_names", e);
    }

    try {
        auto stmt = conn->prepare(folder_files_sql);
        stmt.bind(*folder_id);
        while (stmt.step()) {
            if (const auto row = rows.first(stmt.text_view(0))) {
                rows.papers[*row].file = domain::ResourceFile{stmt.text(1), stmt.text(2)};
            }
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.resource_files", e);
        for (auto& paper : rows.papers) {
            paper.file.reset();
        }
    }

    for (domain::PaperSummary& paper : rows.papers) {
        paper.folder_name = folder_name;
    }
    return std::move(rows.papers);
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
