/*
 * Maps the database's changed tables to screen areas, keeps one announcement counter per area and
 * passes each announcement on to the registered observers. announce_writes installs tables_changed
 * as the database's change listener. The table names the database reports then pass through
 * area_of_table, fold into one Areas set and reach announce, which raises the counters before it
 * notifies. The counters and the observer list are process-wide and shared by every thread that
 * announces.
 */
#include "state/notices.h"

#include "db/db.h"
#include "diagnostics/guards.h"
#include "diagnostics/log.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace state::notices {
namespace {

struct TableArea {
    std::string_view table;
    Area area;
};

// Every table of the schema but the migrations' own; a test checks that none is missing.
constexpr TableArea table_areas[] = {
    {"folders", Area::Folders},
    {"folder_links", Area::Folders},
    {"folder_references", Area::Folders},
    {"resources", Area::Library},
    {"resource_folders", Area::Library},
    {"resource_authors", Area::Library},
    {"files", Area::Library},
    {"tags", Area::Tags},
    {"tags_resource", Area::Tags},
    {"tags_annotation", Area::Tags},
    {"tags_paraphrase", Area::Tags},
    {"annotations", Area::Annotations},
    {"paraphrases", Area::Paraphrases},
    {"paraphrase_annotations", Area::Paraphrases},
    {"evidence_columns", Area::Evidence},
    {"evidence_rows", Area::Evidence},
    {"evidence_cells", Area::Evidence},
    {"evidence_table_settings", Area::Evidence},
    {"citation_styles", Area::Styles},
    {"app_settings", Area::Settings},
    {"user", Area::User},
    {"zotero_links", Area::Zotero},
    {"zotero_seen_children", Area::Zotero},
    {"zotero_pushes", Area::ZoteroOutbox},
    {"disseminations", Area::Disseminations},
    {"writings", Area::Disseminations},
};

// Indexed by the enum's numeric value; all_areas has one entry per enumerator, so every value
// fits. The counters are atomic because announcements can come from any thread.
std::array<std::atomic<uint64_t>, all_areas.size()> g_counts{};

// A function-local static is built on first use, whatever order other files' statics are
// initialised in.
util::Observers<Areas>& observers() {
    static util::Observers<Areas> list;
    return list;
}

// Tables with no area (the migrations' own, unknown names) are dropped, and when none remains
// nothing is announced. For example {"files", "resources", "tags"} folds into Library|Tags: one
// announcement that raises each of those two counters once.
void tables_changed(const std::vector<std::string>& tables) {
    Areas areas;
    for (const std::string& table : tables) {
        if (const auto area = area_of_table(table)) {
            areas |= *area;
        }
    }
    if (!areas.empty()) {
        announce(areas);
    }
}

} // namespace

// A linear scan of the table list; the first match wins and an unknown name gives nullopt.
std::optional<Area> area_of_table(std::string_view table) {
    for (const TableArea& entry : table_areas) {
        if (entry.table == table) {
            return entry.area;
        }
    }
    return std::nullopt;
}

uint64_t change_count(Area area) {
    return g_counts[static_cast<size_t>(area)].load();
}

util::Subscription observe(std::function<void(Areas)> on_change) {
    return observers().add(std::move(on_change));
}

// Counters go up before observers run, so an observer that reads change_count already sees the new
// value. The first argument to notify receives whatever an observer throws and logs it.
void announce(Areas areas) {
    for (const Area area : all_areas) {
        if (areas.contains(area)) {
            g_counts[static_cast<size_t>(area)].fetch_add(1);
        }
    }
    observers().notify(
        [](std::exception_ptr error) {
            diagnostics::log_error("store.notice", diagnostics::panic_message(error));
        },
        areas);
}

void announce_writes() {
    db::set_change_listener(&tables_changed);
}

} // namespace state::notices
