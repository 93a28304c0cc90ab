/*
 * Keeps the style catalogue, the styles stored in the library and each folder's default style. The
 * catalogue override text and the repository setting live in function-local statics behind one
 * mutex, and catalog() parses its text once and caches it for the run. Reads go through db::read()
 * and writes through db::lock(). Each function catches db::Error itself and returns empty, none or
 * false. download joins the parts: it finds the id in catalog(), builds the URL from repository(),
 * fetches the file over util::http, checks that it is UTF-8 text and a CSL style, and only then
 * upserts the row.
 */
#include "state/styles/styles.h"

#include "citation/citation.h"
#include "citation/processor.h"
#include "db/db.h"
#include "diagnostics/log.h"
#include "telemetry/runtime.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <numeric>

namespace state::styles {
namespace {

// The telemetry location given with every download failure.
constexpr std::string_view download_location = "state::styles::download";

// Function-local statics are built on first use, so no other static depends on their start-up
// order; this one mutex guards both the catalogue override and the repository.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& catalog_override() {
    static std::optional<std::string> text;
    return text;
}

Repository& repository_setting() {
    static Repository value;
    return value;
}

} // namespace

// Any exception, whether bad JSON, a missing "id" or "name", or a value that is not a string,
// throws away the whole list, not just the bad entry.
std::vector<CatalogEntry> parse_catalog(std::string_view json) {
    std::vector<CatalogEntry> entries;
    try {
        const nlohmann::json list = nlohmann::json::parse(json);
        if (!list.is_array()) {
            throw std::runtime_error("the catalogue is not a JSON array");
        }
        entries.reserve(list.size());
        for (const auto& entry : list) {
            entries.push_back(
                {entry.at("id").get<std::string>(), entry.at("name").get<std::string>()});
        }
    } catch (const std::exception& e) {
        diagnostics::log_error("styles.catalog", e);
        return {};
    }

    // Sort on lower-cased names compared byte by byte (a prefix first); equal keys keep their
    // catalogue order.
    std::vector<std::string> keys;
    // Keys are lowered once per entry, not inside the comparator. Names "b", "A", "a" give keys
    // "b", "a", "a", so the order is 1, 2, 0 and the result is "A", "a", "b".
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        keys.push_back(util::text::to_lower(entry.name));
    }
    // Sorts indices, then moves each entry once into the sorted list.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<CatalogEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order) {
        sorted.push_back(std::move(entries[i]));
    }
    return sorted;
}

// Has no effect once catalog() has run, because its static is initialised only once.
void set_catalog_json(std::string json) {
    std::lock_guard lock(settings_mutex());
    catalog_override() = std::move(json);
}

const std::vector<CatalogEntry>& catalog() {
    // Static initialisation is thread-safe, so concurrent first callers wait for one parse; the
    // override is copied under the lock and parsed outside it.
    static const std::vector<CatalogEntry> entries = [] {
        std::optional<std::string> text;
        {
            std::lock_guard lock(settings_mutex());
            text = catalog_override();
        }
        if (!text) {
            text = citation::read_resource("catalog.json");
        }
        if (!text) {
            diagnostics::log_error("styles.catalog", "the embedded catalogue is missing");
            return std::vector<CatalogEntry>();
        }
        return parse_catalog(*text);
    }();
    return entries;
}

// The archive rows are gathered before db::lock(), so the connection is held only for the inserts.
void ensure_bundled_styles() {
    struct Row {
        std::string id;
        std::string name;
    };
    // One timestamp is shared by every row seeded in this run.
    const int64_t now = util::clock::now_secs();
    std::vector<Row> rows;
    for (const citation::ArchivedStyle& style : citation::archive()) {
        rows.push_back({style.short_id, style.name});
    }

    auto conn = db::lock();
    for (const Row& row : rows) {
        try {
            // DO NOTHING leaves an existing row as it is, including a downloaded body stored under
            // a built-in id.
            conn->execute("INSERT INTO citation_styles (id, name, csl, downloaded_at) "
                          "VALUES (?1, ?2, NULL, ?3) ON CONFLICT(id) DO NOTHING",
                          row.id, row.name, now);
        } catch (const db::Error& e) {
            diagnostics::log_error("styles.seed_bundled", e);
        }
    }
}

std::vector<CitationStyle> list_downloaded_styles() {
    auto conn = db::read();
    std::vector<CitationStyle> styles;
    try {
        // Built-in rows with a NULL body are listed too; the order follows the database's
        // comparison of names, not lower-casing.
        auto stmt = conn->prepare("SELECT id, name FROM citation_styles ORDER BY name");
        while (stmt.step()) {
            styles.push_back({stmt.text(0), stmt.text(1)});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("styles.list_downloaded", e);
        return {};
    }
    return styles;
}

std::set<std::string> downloaded_ids() {
    auto conn = db::read();
    std::set<std::string> ids;
    try {
        auto stmt = conn->prepare("SELECT id FROM citation_styles");
        while (stmt.step()) {
            ids.insert(stmt.text(0));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("styles.downloaded_ids", e);
        return {};
    }
    return ids;
}

std::optional<std::string> style_xml(std::string_view style_id) {
    // Answers none without asking for a connection while the database cell is unset.
    if (!db::db_cell.is_set()) {
        return std::nullopt;
    }
    auto conn = db::read();
    try {
        auto stmt = conn->prepare("SELECT csl FROM citation_styles WHERE id = ?1 LIMIT 1");
        stmt.bind(style_id);
        if (stmt.step()) {
            // opt_text gives none for a NULL body, which is how built-in styles are stored; read
            // errors here are swallowed without a log line.
            return stmt.opt_text(0);
        }
    } catch (const db::Error&) {
    }
    return std::nullopt;
}

std::optional<std::string> folder_default_style(std::string_view folder_id) {
    auto conn = db::read();
    try {
        auto stmt = conn->prepare("SELECT citation_style_id FROM folders WHERE id = ?1 LIMIT 1");
        stmt.bind(folder_id);
        // No matching row is logged; a folder that exists with a NULL style returns none silently.
        if (!stmt.step()) {
            diagnostics::log_error("styles.folder_default", "no folder has this id");
            return std::nullopt;
        }
        return stmt.opt_text(0);
    } catch (const db::Error& e) {
        diagnostics::log_error("styles.folder_default", e);
        return std::nullopt;
    }
}

bool set_folder_default(std::string_view folder_id, std::string_view style_id) {
    constexpr std::string_view context = "styles.set_folder_default";
    constexpr std::string_view message = "Couldn't save the folder's citation style.";
    auto conn = db::lock();
    try {
        // The returned change count is 0 only when no folder has this id.
        if (conn->execute("UPDATE folders SET citation_style_id = ?1 WHERE id = ?2", style_id,
                          folder_id) == 0) {
            diagnostics::write_failed(context, message, "no folder has this id");
            return false;
        }
        return true;
    } catch (const db::Error& e) {
        diagnostics::write_failed(context, message, e);
        return false;
    }
}

std::vector<std::string> default_styles_in_use() {
    auto conn = db::read();
    std::vector<std::string> ids;
    try {
        // Counts per style, most used first, ties by id: apa in 3 folders, mla in 3 and chicago in
        // 1 give apa, mla, chicago.
        auto stmt = conn->prepare("SELECT citation_style_id FROM folders "
                                  "WHERE citation_style_id IS NOT NULL "
                                  "GROUP BY citation_style_id ORDER BY COUNT(*) DESC, "
                                  "citation_style_id");
        while (stmt.step()) {
            ids.push_back(stmt.text(0));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("styles.defaults_in_use", e);
        return {};
    }
    return ids;
}

Repository repository() {
    // Returns a copy made under the lock, so a later set_repository cannot change a download that
    // has already started.
    std::lock_guard lock(settings_mutex());
    return repository_setting();
}

void set_repository(Repository value) {
    std::lock_guard lock(settings_mutex());
    repository_setting() = std::move(value);
}

util::Result<std::string, DownloadError> download(std::string_view style_id) {
    const auto& entries = catalog();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const CatalogEntry& e) { return e.id == style_id; });
    // An unknown id is refused before any network request is made.
    if (entry == entries.end()) {
        telemetry::track_error(telemetry::ErrorKind::Other, "style.download", download_location,
                               "unknown style", std::nullopt);
        return util::fail(DownloadError::NotInCatalog);
    }

    const Repository source = repository();
    // For id "apa" the URL is the base, then "/citation-style-language/styles/master/apa.csl".
    const std::string url =
        source.base_url + "/citation-style-language/styles/master/" + entry->id + ".csl";
    util::http::Request request;
    request.url = url;
    request.timeout = source.total_timeout;
    request.connect_timeout = source.connect_timeout;
    request.stall_timeout = source.stall_timeout;
    request.max_body_bytes = max_style_bytes;
    // One agent is built on the first download and shared by every download after it.
    static const util::http::Agent agent;
    auto answer = agent.send(request);
    // A transport failure and a non-2xx status both end here; the status case carries its number
    // in the reason.
    if (!answer.ok() || answer.response().status < 200 || answer.response().status > 299) {
        // TooLarge and Transfer mean the answer began but its body failed, so they are reported as
        // Io; everything else counts as Network.
        const bool body_failed =
            !answer.ok() && (answer.error().kind == util::http::ErrorKind::TooLarge ||
                             answer.error().kind == util::http::ErrorKind::Transfer);
        const std::string reason =
            answer.ok() ? "the server answered " + std::to_string(answer.response().status)
                        : answer.error().text;
        telemetry::track_error(body_failed ? telemetry::ErrorKind::Io
                                           : telemetry::ErrorKind::Network,
                               "style.download", download_location, entry->id, reason);
        return util::fail(DownloadError::RequestFailed);
    }
    std::string body = std::move(answer.response().body);
    // Sanitising changes the text only when it holds invalid UTF-8, so any difference rejects the
    // answer.
    if (util::text::sanitize_utf8(body) != body) {
        telemetry::track_error(telemetry::ErrorKind::Io, "style.download", download_location,
                               entry->id, "the answer is not UTF-8 text");
        return util::fail(DownloadError::RequestFailed);
    }
    // Storing something that is not a style (a portal's login page, a truncated file) would
    // report success and then break every reference in it, and would replace a good copy.
    if (!citation::is_independent_style(body)) {
        telemetry::track_error(telemetry::ErrorKind::Parse, "style.download", download_location,
                               entry->id, "the answer is not an independent CSL style");
        return util::fail(DownloadError::RequestFailed);
    }

    const int64_t now = util::clock::now_secs();
    // The connection is locked only after the body has passed every check, so a slow transfer
    // never holds the writer.
    auto conn = db::lock();
    try {
        // The upsert also fills in the body of a built-in row that shares the id.
        conn->execute("INSERT INTO citation_styles (id, name, csl, downloaded_at) "
                      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET "
                      "name = excluded.name, csl = excluded.csl, "
                      "downloaded_at = excluded.downloaded_at",
                      entry->id, entry->name, body, now);
    } catch (const db::Error& e) {
        // Saying the download worked would leave the user looking for a style that is not there.
        diagnostics::write_failed("styles.insert_downloaded", "Couldn't save the citation style.",
                                  e);
        return util::fail(DownloadError::StoreFailed);
    }
    // The name comes from the catalogue, not from the downloaded file.
    return entry->name;
}

} // namespace state::styles
