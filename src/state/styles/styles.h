#pragma once

#include "domain/citation_style.h"
#include "util/config.h"
#include "util/result.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Everything the program knows about CSL citation styles: the embedded catalogue of public
// styles, the styles stored in the library (the built-in ones, seeded at start-up, and
// downloaded ones) and each folder's default style. The database functions lock the shared
// connection for their own statements and never hand a database error to the caller. Every
// function may run on any thread.
namespace state::styles {

using domain::CitationStyle;

// One style of the public repository.
struct CatalogEntry {
    std::string id;   // its file name there, without ".csl"
    std::string name; // its title

    bool operator==(const CatalogEntry&) const = default;
};

// The embedded catalogue, parsed on first use and sorted by lower-cased name (equal names keep
// their catalogue order); the same list for the whole run. Empty, after logging
// "styles.catalog", when the embedded text does not parse.
const std::vector<CatalogEntry>& catalog();

// Parses a catalogue text and sorts it as `catalog` does; empty after logging "styles.catalog"
// when the text is not a JSON array of {"id", "name"} objects.
std::vector<CatalogEntry> parse_catalog(std::string_view json);

// Replaces the embedded catalogue text for the rest of the run; it takes effect only when called
// before the first `catalog` (tests use it to try other catalogues).
void set_catalog_json(std::string json);

// Stores every built-in style that the library does not hold yet (no body: the program carries
// it), leaving existing rows, downloaded ones included, untouched. A failing insert is logged
// under "styles.seed_bundled" and the next style is tried. Panics when the library was never
// opened. Runs at every start-up.
void ensure_bundled_styles();

// Every stored style (built-in and downloaded) ordered by name, byte by byte.
std::vector<CitationStyle> list_downloaded_styles();

// The ids of every stored style.
std::set<std::string> downloaded_ids();

// The stored CSL body of a style; none when there is no such row, it has no body (a built-in
// style), the read fails or the library is not open.
std::optional<std::string> style_xml(std::string_view style_id);

// The folder's default style id; none when it has none, and also (logged under
// "styles.folder_default") when the folder does not exist or the read fails.
std::optional<std::string> folder_default_style(std::string_view folder_id);

// Makes `style_id` the folder's default. False when the write fails or there is no such folder,
// after reporting it under "styles.set_folder_default" (a log line and the toast "Couldn't save
// the folder's citation style.").
bool set_folder_default(std::string_view folder_id, std::string_view style_id);

// The default styles of the library's folders, the most used first (ties by id); empty, after
// logging "styles.defaults_in_use", when the read fails.
std::vector<std::string> default_styles_in_use();

// Why a download failed. The caller shows nothing of its own for any of them.
enum class DownloadError {
    NotInCatalog,  // the id is not a catalogue id (compared exactly); nothing was requested
    RequestFailed, // the request, or reading a CSL style out of its answer, failed
    StoreFailed,   // the style came but could not be stored: reported under
                   // "styles.insert_downloaded" with the toast "Couldn't save the citation style."
};

// Downloads the catalogue style with that id from the public style repository and stores it
// (replacing the name and body of a stored row with the same id). Returns the style's catalogue
// name. Blocking: run it off the UI thread. The connection is locked only once the body is in.
util::Result<std::string, DownloadError> download(std::string_view style_id);

// Where downloads come from and how long they may take. Tests point it at a local server.
struct Repository {
    // The raw-file address of the public style repository; a style's URL is this, then
    // "/citation-style-language/styles/master/", the id and ".csl".
    std::string base_url = std::string(util::config::style_repository_url);
    std::chrono::milliseconds connect_timeout{15'000};
    // A transfer that receives nothing for this long is given up.
    std::chrono::milliseconds stall_timeout{30'000};
    std::chrono::milliseconds total_timeout{120'000};
};
Repository repository();
void set_repository(Repository repository);

// The most a style download may send.
inline constexpr size_t max_style_bytes = 10 * 1024 * 1024;

} // namespace state::styles
