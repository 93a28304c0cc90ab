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

bool has_text(const std::optional<std::string>& text) {
    return text && !text->empty();
}

const std::vector<std::string>& names_of(const NamesByResource& groups, const std::string& id) {
    static const std::vector<std::string> none;
    const auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

} // namespace

std::vector<domain::PaperSummary> list_papers(std::optional<std::string_view> folder_id) {
    auto conn = db::read();

    // One row per membership; authors, tags, folder names and files are joined below from
    // whole-table reads, so a library of any size costs the same five statements.
    std::vector<domain::PaperSummary> papers = db::read_or("library.list_papers", {}, [&] {
        std::vector<domain::PaperSummary> found;
        std::string sql = "SELECT r.id, r.title, r.kind, r.added_at, r.published_at, r.metadata, "
                          "r.source, rf.folder_id, rf.summarize, rf.assess, rf.reflect "
                          "FROM resources r JOIN resource_folders rf ON rf.resource_id = r.id";
        if (folder_id) {
            sql += " WHERE rf.folder_id = ?1";
        }
        sql += " ORDER BY r.position, rf.position";
        auto stmt = conn->prepare(sql);
        if (folder_id) {
            stmt.bind(*folder_id);
        }
        while (stmt.step()) {
            domain::PaperSummary paper;
            paper.id = stmt.text(0);
            paper.title = stmt.text(1);
            paper.kind = stmt.text(2);
            paper.added_at = util::clock::within_calendar(stmt.int64(3));
            if (const auto published = stmt.opt_text(4)) {
                paper.published = domain::parse_date(*published);
            }
            paper.metadata = domain::metadata_from_json(stmt.opt_text(5));
            paper.from_zotero = stmt.text(6) == "zotero";
            paper.folder_id = stmt.text(7);
            paper.has_bibliography = has_text(stmt.opt_text(8)) || has_text(stmt.opt_text(9)) ||
                                     has_text(stmt.opt_text(10));
            found.push_back(std::move(paper));
        }
        return found;
    });

    const NamesByResource authors = db::read_or("library.resource_authors", {}, [&] {
        return group_names(*conn, "SELECT resource_id, name FROM resource_authors "
                                  "ORDER BY position");
    });

    const NamesByResource tags = db::read_or("library.resource_tags", {}, [&] {
        return group_names(*conn, "SELECT tr.resource_id, t.name FROM tags_resource tr "
                                  "JOIN tags t ON t.id = tr.tag_id ORDER BY tr.position");
    });

    const auto folder_names = db::read_or("library.folder_names", {}, [&] {
        std::unordered_map<std::string, std::string> names;
        auto stmt = conn->prepare("SELECT id, name FROM folders");
        while (stmt.step()) {
            names[stmt.text(0)] = stmt.text(1);
        }
        return names;
    });

    const auto files = db::read_or("library.resource_files", {}, [&] {
        std::unordered_map<std::string, domain::ResourceFile> found;
        auto stmt = conn->prepare("SELECT resource_id, id, path FROM files");
        while (stmt.step()) {
            found[stmt.text(0)] = {stmt.text(1), stmt.text(2)};
        }
        return found;
    });

    for (domain::PaperSummary& paper : papers) {
        paper.authors = names_of(authors, paper.id);
        paper.tags = names_of(tags, paper.id);
        if (*paper.folder_id != domain::hidden_folder_id) {
            if (const auto it = folder_names.find(*paper.folder_id); it != folder_names.end()) {
                paper.folder_name = it->second;
            }
        }
        if (const auto it = files.find(paper.id); it != files.end()) {
            paper.file = it->second;
        }
    }
    return papers;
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
