/*
 * Writes that change the resources folder: choosing a new one, and removing files in it that no
 * files row uses. set_resources_root creates the folder before it stores the path, so a saved
 * setting names a folder that existed when it was saved, and it upserts the single resources_root
 * row. delete_orphan_files removes a named file only after checking it against the canonical paths
 * of every files row.
 */
#include "state/settings/commands.h"

#include "db/db.h"
#include "db/read.h"
#include "diagnostics/log.h"
#include "state/settings/queries.h"
#include "util/text.h"

#include <optional>
#include <set>

namespace state::settings::commands {
namespace fs = std::filesystem;

void set_resources_root(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        diagnostics::write_failed("settings.create_resources_root", "Couldn't save the setting.",
                                  ec);
        return;
    }
    auto conn = db::lock();
    try {
        // The ON CONFLICT upsert keeps a single row for the key, replacing the earlier value.
        conn->execute("INSERT INTO app_settings (key, value) VALUES ('resources_root', ?1) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      util::text::sanitize_utf8(folder.string()));
    } catch (const db::Error& e) {
        diagnostics::write_failed("settings.store_resources_root", "Couldn't save the setting.", e);
    }
}

namespace {

// A name that stands for exactly one entry of the folder itself.
bool is_plain_file_name(const std::string& name) {
    // Rejects anything that could reach outside root/name: an empty name, the dot entries, any
    // slash and an embedded NUL. For example "a/b" and ".." are refused, while "notes.pdf" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

void delete_orphan_files(const std::vector<std::string>& names) {
    const fs::path root = queries::resources_root();
    std::error_code ec;
    // The canonical root lets each candidate's parent be compared after symlinks are resolved;
    // when the root is missing or cannot be resolved, nothing is removed.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) {
        return;
    }

    std::optional<std::set<fs::path>> known;
    {
        auto conn = db::lock();
        known = db::read_or("settings.store_file_paths", std::nullopt, [&] {
            std::set<fs::path> paths;
            auto stmt = conn->prepare("SELECT path FROM files");
            while (stmt.step()) {
                // Stored paths are made canonical the same way the candidates are, so one file
                // compares equal however its path was stored; a path that no longer resolves is
                // kept as stored.
                const fs::path stored = stmt.text(0);
                std::error_code path_ec;
                const fs::path canonical = fs::canonical(stored, path_ec);
                paths.insert(path_ec ? stored : canonical);
            }
            return std::optional(std::move(paths));
        });
    }
    // Without the stored paths nothing tells orphans from files in use.
    if (!known) {
        return;
    }

    for (const std::string& name : names) {
        if (!is_plain_file_name(name)) {
            continue;
        }
        const fs::path joined = root / name;
        std::error_code name_ec;
        const fs::path canonical = fs::canonical(joined, name_ec);
        // A candidate is skipped if it does not resolve, if a files row uses it, if it resolves
        // (through a link, say) to something whose parent is not the root, or if it is not a
        // regular file. Removal then acts on the name in the folder, not on where it points.
        if (name_ec || known->count(canonical) || canonical.parent_path() != canonical_root ||
            !fs::is_regular_file(canonical, name_ec)) {
            continue;
        }
        fs::remove(joined, name_ec);
    }
}

} // namespace state::settings::commands
