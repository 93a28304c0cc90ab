#pragma once

#include "state/annotations/anno_data.h"
#include "util/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The "manifest.json" of a library bundle: what a bundle carries of the library, written by
// the export and read back by the import. A writer writes every key, in a fixed order; a
// reader ignores keys it does not know and gives a missing key its default, so a bundle
// stays readable by versions that know fewer or more keys.
namespace bundle {

inline constexpr std::string_view manifest_format = "tavrel-export";
inline constexpr uint32_t manifest_version = 1;
// The largest manifest an import reads: far above the manifest of any real library (a few
// hundred bytes per paper and highlight), far below what would exhaust memory.
inline constexpr size_t max_manifest_bytes = size_t{256} << 20;
// The deepest nesting a manifest may have; its own objects go nine levels deep.
inline constexpr int max_manifest_depth = 128;

struct ManifestFolder {
    std::string id;   // required
    std::string name; // required
    std::string kind; // "topic" or "research_project"
    std::optional<std::string> description;
    int32_t position = 0;
    int64_t created_at = 0;

    bool operator==(const ManifestFolder&) const = default;
};

// A paper's place in one folder, with its annotated bibliography there.
struct ManifestMembership {
    std::string folder_id; // required
    int32_t position = 0;
    std::optional<std::string> summarize;
    std::optional<std::string> assess;
    std::optional<std::string> reflect;

    bool operator==(const ManifestMembership&) const = default;
};

// One page's part of a highlight.
struct ManifestSegment {
    uint32_t page = 0; // required; counted from 0
    std::vector<state::annotations::AnnoRect> rects;

    bool operator==(const ManifestSegment&) const = default;
};

struct ManifestHighlight {
    std::string id; // required: the highlight's group key
    std::string text;
    std::optional<std::string> color; // a hex code ("#5fb236")
    int64_t created_at = 0;
    std::vector<std::string> tags;
    std::optional<std::string> note; // the highlight's comment
    std::vector<ManifestSegment> segments;

    bool operator==(const ManifestHighlight&) const = default;
};

struct ManifestNote {
    std::string id;   // required
    std::string text; // required
    int64_t created_at = 0;

    bool operator==(const ManifestNote&) const = default;
};

struct ManifestSticky {
    std::string id;    // required
    uint32_t page = 0; // required
    float x = 0;
    float y = 0;
    std::string text;
    int64_t created_at = 0;

    bool operator==(const ManifestSticky&) const = default;
};

struct ManifestParaphrase {
    std::string id;   // required
    std::string text; // required
    int64_t created_at = 0;
    std::vector<std::string> sources; // annotation ids

    bool operator==(const ManifestParaphrase&) const = default;
};

// One resource of the library, whatever its kind.
struct ManifestPaper {
    std::string id;    // required
    std::string title; // required
    int64_t added_at = 0;
    std::optional<std::string> published_at;
    int32_t position = 0;
    std::optional<std::string> file;       // "papers/" + entry name, when the file is inside
    std::optional<std::string> file_name;  // the stored file's name
    std::optional<std::string> file_error; // why a stored file is not inside
    nlohmann::ordered_json metadata;       // any JSON value; null when missing
    std::vector<std::string> authors;
    std::vector<ManifestMembership> folders;
    std::vector<std::string> tags;
    std::vector<ManifestHighlight> highlights;
    std::vector<ManifestNote> notes;
    std::vector<ManifestSticky> stickies;
    std::vector<ManifestParaphrase> paraphrases;
    // Added after the first bundles; missing from those, so a reader falls back ("paper",
    // no transcript).
    std::optional<std::string> kind;
    std::optional<std::string> transcript;

    bool operator==(const ManifestPaper&) const = default;
};

struct Manifest {
    std::string format;   // required
    uint32_t version = 0; // required
    int64_t exported_at = 0;
    std::vector<ManifestFolder> folders;
    std::vector<ManifestPaper> papers;

    bool operator==(const Manifest&) const = default;
};

// The manifest as a bundle holds it: every key of every object in its fixed order, an absent
// value as null and an empty list as []; 32-bit numbers in the shortest form that reads back
// to the same value.
nlohmann::ordered_json manifest_json(const Manifest& manifest);

// Reads a manifest's text. Unknown keys are ignored and a missing or null key takes its
// default; an error text in our words for text that is not JSON ("it is not valid JSON (at
// byte 12)", the parser's own wording going to errors.log), nesting deeper than
// max_manifest_depth, a missing required key, or a value of the wrong type or out of its
// range ("papers[2].highlights[0]: missing key \"id\"").
util::Result<Manifest> parse_manifest(std::string_view text);

} // namespace bundle
