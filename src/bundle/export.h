#pragma once

#include "bundle/manifest.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The library bundle writer: the whole library (folders, resources with their stored files,
// authors, memberships, tags, highlights, notes and paraphrases) as one ZIP file that another
// installation imports.
namespace bundle {

// What an export wrote.
struct ExportReport {
    std::filesystem::path path; // the bundle file
    uint32_t folders = 0;
    uint32_t papers = 0;
    uint32_t highlights = 0;
    uint32_t notes = 0;
    uint32_t stickies = 0;

    bool operator==(const ExportReport&) const = default;
};

// The bundle's file name for an export at `unix_secs`: "tavrel-export-" + the UTC date +
// ".zip" ("tavrel-export-2026-12-16.zip").
std::string bundle_file_name(int64_t unix_secs);

// Writes the library into `destination` (an existing folder) as the bundle of today's name,
// replacing a bundle of that name only once the new one is complete: a failed export leaves
// an earlier one as it was. Stored files are streamed into the archive, never held whole.
// Returns what was written, or the reason it failed ("cannot read /store/a.pdf: ...").
// Holds the connection for the whole export, so that the rows and files it writes agree.
// Blocking: run it on a background task. Must not be called with the connection held.
util::Result<ExportReport> export_bundle(const std::filesystem::path& destination);

// One annotation row of kind "highlight" as the export reads it.
struct HighlightRow {
    std::string id;
    std::optional<std::string> resource_id;
    std::optional<std::string> text;
    std::optional<std::string> color;
    std::optional<int64_t> page;
    std::optional<std::string> data;
    int64_t created_at = 0;
    std::optional<std::string> group_id;
};

// One highlight of the bundle from the rows of one group (at least one, the first segment
// first, in creation order): the quote (an edited quote as stored, else the segments' texts
// normalised and joined by one space), the colour as a hex code, the earliest creation time,
// the tags and comment listed under `group_key`, and a segment for each row with a page and
// highlight data.
ManifestHighlight export_group(std::string_view group_key, const std::vector<HighlightRow>& rows,
                               const std::map<std::string, std::vector<std::string>>& tags,
                               const std::map<std::string, std::string>& comments);

} // namespace bundle
