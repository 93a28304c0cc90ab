/*
 * Reads for the settings screen: where resources are stored, whether a folder can be written to,
 * and a list of every stored file together with the orphans lying in the resources folder.
 * list_store_files reads resources, folder memberships and files on one read connection and joins
 * them in memory. It then scans the folder, adds each regular file whose canonical path no files
 * row has, and sorts both groups together by case-insensitive name.
 */
#include "state/settings/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "domain/item_types.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace state::settings::queries {
namespace fs = std::filesystem;

// A failed read, or a missing or empty setting, falls back to TavrelResearch in the home folder,
// or to a TavrelResearch relative to the working folder when there is no home folder.
fs::path resources_root() {
    try {
        auto conn = db::read();
        if (auto value = conn->query_text(
                "SELECT value FROM app_settings WHERE key = 'resources_root' LIMIT 1");
            value && !value->empty()) {
            // An empty value would silently mean the working folder: treat it as unset.
            return fs::path(*value);
        }
    } catch (const db::Error&) {
    }
    if (auto home = util::paths::home_dir()) {
        return *home / "TavrelResearch";
    }
    return fs::path("TavrelResearch");
}

// Creates the folder if needed, then tests by really creating and closing a file, since that is
// what storing needs. fopen with "wb" truncates a probe left over from an earlier run before it is
// removed.
bool check_access(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        return false;
    }
    const fs::path probe = folder / ".tavrel-write-probe";
    {
        FILE* f = std::fopen(probe.c_str(), "wb");
        if (f == nullptr) {
            return false;
        }
        // A failed close counts as no access, and the probe is removed anyway.
        if (std::fclose(f) != 0) {
            fs::remove(probe, ec);
            return false;
        }
    }
    fs::remove(probe, ec);
    return true;
}

namespace {

// Falls back to the path as given when it cannot be resolved, so a missing file is still counted
// as known under its stored spelling.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// The last component of a stored path, or the whole path when it has none.
std::string display_name(const std::string& stored) {
    std::string name = util::paths::file_name_text(stored);
    return name.empty() ? util::text::sanitize_utf8(stored) : name;
}

} // namespace

std::vector<StoreFileEntry> list_store_files() {
    const fs::path root = resources_root();
    auto conn = db::read();

    struct Resource {
        std::string title;
        std::string kind;
    };
    const auto resources = db::read_or("settings.store_resources", {}, [&] {
        std::map<std::string, Resource> found;
        auto stmt = conn->prepare("SELECT id, title, kind FROM resources");
        while (stmt.step()) {
            found[stmt.text(0)] = {stmt.text(1), stmt.text(2)};
        }
        return found;
    });

    // Resources that have at least one folder other than __DEFAULT__; a resource whose only folder
    // is __DEFAULT__ does not count as filed.
    const auto filed = db::read_or("settings.store_memberships", {}, [&] {
        std::set<std::string> found;
        auto stmt = conn->prepare("SELECT resource_id, folder_id FROM resource_folders");
        while (stmt.step()) {
            if (stmt.text(1) != "__DEFAULT__") {
                found.insert(stmt.text(0));
            }
        }
        return found;
    });

    // The stored files, and their paths to tell them from the folder's orphans.
    struct Stored {
        std::vector<StoreFileEntry> entries;
        std::set<fs::path> known;
    };
    // If this read fails, both the entries and the known set are empty, so every regular file in
    // the folder is then listed as an orphan.
    auto [entries, known] = db::read_or("settings.store_files", {}, [&] {
        Stored stored;
        auto stmt = conn->prepare("SELECT id, resource_id, path FROM files");
        while (stmt.step()) {
            const std::string path = stmt.text(2);
            stored.known.insert(canonical_or_same(path));
            // The title starts as the file's display name and the icon as the generic file icon.
            // Each is replaced only when the resource row exists: the title if the trimmed title
            // is not blank, the icon if the item types know the kind.
            StoreFileEntry entry{stmt.text(0), display_name(path), stmt.text(1),
                                 std::nullopt, "icons/file.svg",   false};
            if (auto it = resources.find(*entry.resource_id); it != resources.end()) {
                if (std::string title = util::text::trim(it->second.title); !title.empty()) {
                    entry.title = std::move(title);
                }
                if (const auto* type = domain::item_types::item_type_by_id(it->second.kind)) {
                    entry.icon = std::string(type->icon);
                }
            }
            entry.in_folder = filed.count(*entry.resource_id) > 0;
            stored.entries.push_back(std::move(entry));
        }
        return stored;
    });

    std::error_code ec;
    // Errors end the scan quietly: a missing root or a failed step keeps what was gathered so far.
    // Only the folder's direct entries are looked at, and a link is listed under its target's file
    // name because the name is taken from the canonical path.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::path canonical = fs::canonical(it->path(), entry_ec);
        if (entry_ec || !fs::is_regular_file(canonical, entry_ec) || known.count(canonical) ||
            !canonical.has_filename()) {
            continue;
        }
        const std::string name = util::text::sanitize_utf8(canonical.filename().string());
        // Orphans have no resource and no folder, and their id is the name prefixed with
        // "orphan:"; stray.pdf becomes orphan:stray.pdf.
        entries.push_back(
            {"orphan:" + name, name, std::nullopt, std::nullopt, "icons/file.svg", false});
    }

    // An index array sorted on precomputed lowercase keys lowers each name once instead of at
    // every comparison. stable_sort keeps stored files ahead of orphans, each in the order they
    // were read, when keys compare equal; "b.pdf" and "A.pdf" come out as A.pdf, b.pdf.
    std::vector<std::string> keys;
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        keys.push_back(util::text::to_lower(entries[i].name));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<StoreFileEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order) {
        sorted.push_back(std::move(entries[i]));
    }
    return sorted;
}

} // namespace state::settings::queries
