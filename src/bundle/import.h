#pragma once

#include "bundle/manifest.h"
#include "db/connection.h"
#include "state/annotations/anno_data.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The library bundle reader: checks a bundle, and brings what it holds into the library,
// either beside what is there (merge) or in its place after a backup of the database
// (replace).
namespace bundle {

// What an import did; the settings screen words its summary from it.
struct ImportReport {
    std::vector<std::string> possible_duplicates; // titles that some resource already had
    std::vector<std::string> warnings;            // one per row or entry left out, in order
    std::optional<std::string> backup;            // the database copy made before a replace
    std::optional<std::string> error; // why the import stopped, did not commit, or lost a file
    uint32_t folders = 0;
    uint32_t folders_existing = 0;
    uint32_t papers = 0;
    uint32_t papers_existing = 0;
    uint32_t highlights = 0;
    uint32_t highlights_existing = 0;
    uint32_t highlights_without_page = 0;
    uint32_t notes = 0;
    uint32_t notes_existing = 0;
    uint32_t stickies = 0;
    uint32_t stickies_existing = 0;
    uint32_t tags = 0;
    uint32_t paraphrases = 0;
    uint32_t paraphrases_existing = 0;
    uint32_t papers_without_pdf = 0;
    uint32_t wiped_folders = 0;
    uint32_t wiped_papers = 0;
};

// Reads the bundle's manifest and checks that this program can import it, reading no other
// entry. A manifest that declares more than max_manifest_bytes is refused before it is read,
// and one that nests deeper than max_manifest_depth before it is built. The manifest, or the
// reason the bundle cannot be imported, in our words (the libraries' own go to errors.log).
util::Result<Manifest> inspect_bundle(const std::filesystem::path& zip_path);

// Checks the bundle's manifest, then unpacks its stored files into `destination` + "papers",
// each copied in chunks. Entries whose names lead out of the bundle ("../x", "/x", "a/../..")
// and symbolic links are never unpacked: each is skipped with a text in `skipped`. An entry
// that yields more than it declares, a write that fails (a full disk) and a stored file in a
// folder below "papers/" stop the unpacking with an error text.
util::Result<Manifest> extract_bundle(const std::filesystem::path& zip_path,
                                      const std::filesystem::path& destination,
                                      std::vector<std::string>* skipped = nullptr);

// Imports the bundle: merging leaves the library as it is and adds what it lacks (matched by
// id, folders also by name); replacing first copies the database beside itself
// ("tavrel.db.bak-" + local time) and then empties the library. All rows go in one
// transaction, and a committed import raises the sync epoch once. The bundle is unpacked into
// a private staging folder in the data folder (state::library::staging) and its stored files
// are renamed from there into the resources folder under free names (copied only when that
// folder lies on another file system); a merge places none for a resource it already has,
// files that end up unused are removed, and a replace leaves the old stored files where they
// are (the backup still points at them). A crash leaves nothing that the start-up clean-up
// does not remove. Never fails as a whole: what went wrong is in the report. Blocking: run it
// on a background task. Must not be called with the connection held.
ImportReport import_bundle(const std::filesystem::path& zip_path, bool replace);

// True when an annotation row has that id; a failed look-up counts as none.
bool row_exists(db::Connection& conn, std::string_view id);

// Writes one note of a bundle on the caller's connection: a highlight's comment when
// `parent_id` is given (kind "comment", trimmed, as the reader writes one), else a sticky note
// (with `page` and `payload`) or a paper note (kind "note", trailing white space removed). A
// failed insert becomes a warning of the report. True when the row was written.
bool import_note_row(db::Connection& conn, std::string_view resource_id, bool sticky,
                     std::optional<uint32_t> page,
                     const std::optional<state::annotations::AnnoData>& payload,
                     const std::optional<std::string>& parent_id, std::string_view id,
                     std::string_view text, int64_t created_at, ImportReport& report);

} // namespace bundle
