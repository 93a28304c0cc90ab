/*
 * Turns a Manifest into ordered JSON for writing a bundle, and reads manifest text back into a
 * Manifest with every key's type checked. Writing builds one object per record, keeping the keys
 * in the order they are set because ordered_json keeps insertion order, and passes every float
 * through float_json. Reading first parses the text with a nesting limit, then walks the document
 * with one Fields per JSON object. Each Fields carries a path such as "papers[2].highlights[0]" so
 * that any error names its place. Those errors are thrown as BadManifest and caught once in
 * parse_manifest, which returns the text as a failed Result.
 */
#include "bundle/manifest.h"

#include "diagnostics/log.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace bundle {
namespace {

using Json = nlohmann::ordered_json;

// A 32-bit number as the double whose shortest form has the float's own digits: the JSON
// library widens floats and would print digits the float never had (0.1 as
// 0.10000000149011612).
Json float_json(float value) {
    // JSON has no NaN or infinity, so such a value is written as null. A sticky's x or y that is
    // null reads back as the fallback 0, while a null inside "rects" is refused by read_segment.
    if (!std::isfinite(value)) {
        return nullptr;
    }
    char buffer[64];
    // One byte is held back for the terminator written below. For a float, to_chars gives the
    // shortest digits that read back to the same float: 0.1f gives "0.1", strtod turns that into
    // the double 0.1, and the library then prints 0.1.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    if (ec != std::errc()) {
        return nullptr;
    }
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    // An empty optional is written as null, and Fields::find treats null like a missing key, so it
    // reads back as nullopt.
    return value ? Json(*value) : Json(nullptr);
}

Json strings_json(const std::vector<std::string>& values) {
    Json array = Json::array();
    for (const std::string& value : values) {
        array.push_back(value);
    }
    return array;
}

template <class T, class F>
Json array_json(const std::vector<T>& values, F to_json) {
    Json array = Json::array();
    for (const T& value : values) {
        array.push_back(to_json(value));
    }
    return array;
}

Json folder_json(const ManifestFolder& f) {
    Json o = Json::object();
    o["id"] = f.id;
    o["name"] = f.name;
    o["kind"] = f.kind;
    o["description"] = optional_json(f.description);
    o["position"] = f.position;
    o["createdAt"] = f.created_at;
    return o;
}

Json membership_json(const ManifestMembership& m) {
    Json o = Json::object();
    o["folderId"] = m.folder_id;
    o["position"] = m.position;
    o["summarize"] = optional_json(m.summarize);
    o["assess"] = optional_json(m.assess);
    o["reflect"] = optional_json(m.reflect);
    return o;
}

Json segment_json(const ManifestSegment& s) {
    Json o = Json::object();
    o["page"] = s.page;
    // Each rect is written as its four sides in element order; read_segment accepts only arrays of
    // exactly four numbers.
    o["rects"] = array_json(s.rects, [](const state::annotations::AnnoRect& rect) {
        Json sides = Json::array();
        for (float side : rect) {
            sides.push_back(float_json(side));
        }
        return sides;
    });
    return o;
}

Json highlight_json(const ManifestHighlight& h) {
    Json o = Json::object();
    o["id"] = h.id;
    o["text"] = h.text;
    o["color"] = optional_json(h.color);
    o["createdAt"] = h.created_at;
    o["tags"] = strings_json(h.tags);
    o["note"] = optional_json(h.note);
    o["segments"] = array_json(h.segments, segment_json);
    return o;
}

Json note_json(const ManifestNote& n) {
    Json o = Json::object();
    o["id"] = n.id;
    o["text"] = n.text;
    o["createdAt"] = n.created_at;
    return o;
}

Json sticky_json(const ManifestSticky& s) {
    Json o = Json::object();
    o["id"] = s.id;
    o["page"] = s.page;
    o["x"] = float_json(s.x);
    o["y"] = float_json(s.y);
    o["text"] = s.text;
    o["createdAt"] = s.created_at;
    return o;
}

Json paraphrase_json(const ManifestParaphrase& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["text"] = p.text;
    o["createdAt"] = p.created_at;
    o["sources"] = strings_json(p.sources);
    return o;
}

Json paper_json(const ManifestPaper& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["title"] = p.title;
    o["addedAt"] = p.added_at;
    o["publishedAt"] = optional_json(p.published_at);
    o["position"] = p.position;
    o["file"] = optional_json(p.file);
    o["fileName"] = optional_json(p.file_name);
    o["fileError"] = optional_json(p.file_error);
    o["metadata"] = p.metadata;
    o["authors"] = strings_json(p.authors);
    o["folders"] = array_json(p.folders, membership_json);
    o["tags"] = strings_json(p.tags);
    o["highlights"] = array_json(p.highlights, highlight_json);
    o["notes"] = array_json(p.notes, note_json);
    o["stickies"] = array_json(p.stickies, sticky_json);
    o["paraphrases"] = array_json(p.paraphrases, paraphrase_json);
    // Last, after the keys every reader knows.
    o["kind"] = optional_json(p.kind);
    o["transcript"] = optional_json(p.transcript);
    return o;
}

// Reading -----------------------------------------------------------------------------------

struct TooDeep {};

// Carries the located text from Fields::fail to the catch in parse_manifest. TooDeep is a separate
// type so that a depth refusal is caught apart from the library's own exceptions.
struct BadManifest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The keys of one object of the manifest, read with the rules for missing keys. `where`
// names the object in error texts ("papers[2].highlights[0]").
class Fields {
public:
    // object_ is a reference, so the Json must outlive this Fields; here every one is built from a
    // node of `document` in parse_manifest. An empty `where` marks the root and selects the
    // whole-manifest message.
    Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object()) {
            fail(where_.empty() ? "the manifest is not a JSON object" : "not a JSON object");
        }
    }

    // Fails when the key is missing, null or not a string.
    std::string required_string(const char* key) const {
        const Json* value = find(key);
        if (value == nullptr) {
            fail("missing key \"" + std::string(key) + "\"");
        }
        return string_of(key, *value);
    }

    // The fallback is used only for a missing or null key; a value of the wrong type still fails
    // instead of falling back.
    std::string string_or(const char* key, std::string fallback) const {
        const Json* value = find(key);
        return value == nullptr ? fallback : string_of(key, *value);
    }

    std::optional<std::string> optional_string(const char* key) const {
        const Json* value = find(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        return string_of(key, *value);
    }

    template <class T>
    T required_integer(const char* key) const {
        const Json* value = find(key);
        if (value == nullptr) {
            fail("missing key \"" + std::string(key) + "\"");
        }
        return integer_of<T>(key, *value);
    }

    // Like string_or: missing or null gives the fallback, while a present value must be an integer
    // that fits T.
    template <class T>
    T integer_or(const char* key, T fallback) const {
        const Json* value = find(key);
        return value == nullptr ? fallback : integer_of<T>(key, *value);
    }

    float float_or(const char* key, float fallback) const {
        const Json* value = find(key);
        if (value == nullptr) {
            return fallback;
        }
        return float_of(key, *value);
    }

    // The array under `key`; an empty one when missing.
    const Json& array(const char* key) const {
        // A function-local static is returned so that callers can hold a reference without a copy.
        // It is shared by every call and never changed.
        static const Json empty = Json::array();
        const Json* value = find(key);
        if (value == nullptr) {
            return empty;
        }
        if (!value->is_array()) {
            fail("\"" + std::string(key) + "\" must be an array");
        }
        return *value;
    }

    std::vector<std::string> strings(const char* key) const {
        std::vector<std::string> values;
        const Json& list = array(key);
        // Every element must be a string: ["a", 1] fails with "\"key\" must be a string".
        values.reserve(list.size());
        for (const Json& value : list) {
            values.push_back(string_of(key, value));
        }
        return values;
    }

    // Any value; null when missing.
    Json any(const char* key) const {
        // Goes to object_ directly rather than through find, so both a missing key and a null come
        // back as null. Whatever else the value is, it is kept unchecked.
        const auto it = object_.find(key);
        return it == object_.end() ? Json(nullptr) : *it;
    }

    // Builds the path of a child: at("highlights", 0) under "papers[2]" gives
    // "papers[2].highlights[0]", and at("papers", 2) under the root gives "papers[2]".
    std::string at(const char* key, size_t index) const {
        return (where_.empty() ? "" : where_ + ".") + key + "[" + std::to_string(index) + "]";
    }

    [[noreturn]] void fail(const std::string& what) const {
        // Prefixes the path, as in "papers[2]: missing key \"id\"".
        throw BadManifest(where_.empty() ? what : where_ + ": " + what);
    }

private:
    // The value under `key`; none when it is missing or null, which count alike.
    const Json* find(const char* key) const {
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            return nullptr;
        }
        return &*it;
    }

    std::string string_of(const char* key, const Json& value) const {
        if (!value.is_string()) {
            fail("\"" + std::string(key) + "\" must be a string");
        }
        return value.get<std::string>();
    }

    template <class T>
    T integer_of(const char* key, const Json& value) const {
        // Words the message from T: int32_t gives "must be a 32-bit integer", and uint32_t gives
        // "must be an unsigned 32-bit integer".
        const auto wrong = [&]() {
            const char* kind = std::is_signed_v<T> ? "a " : "an unsigned ";
            fail("\"" + std::string(key) + "\" must be " + kind + std::to_string(sizeof(T) * 8) +
                 "-bit integer");
        };
        // The JSON library stores non-negative integers as unsigned, so only the upper bound needs
        // checking here; 4294967296 for a uint32_t key fails.
        if (value.is_number_unsigned()) {
            const auto number = value.get<uint64_t>();
            if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                wrong();
            }
            return static_cast<T>(number);
        }
        // Negative integers land here: -1 is below the minimum 0 of uint32_t and fails. The upper
        // bound is compared as unsigned so that a uint64_t maximum does not turn into -1 when cast
        // to int64_t.
        if (value.is_number_integer()) {
            const auto number = value.get<int64_t>();
            if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                (number > 0 && static_cast<uint64_t>(number) >
                                   static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
                wrong();
            }
            return static_cast<T>(number);
        }
        // Reached for non-integers such as 1.5, a string or a bool. The return below only
        // satisfies the compiler, since fail throws.
        wrong();
        return T{};
    }

    float float_of(const char* key, const Json& value) const {
        if (!value.is_number()) {
            fail("\"" + std::string(key) + "\" must be a number");
        }
        // Narrowing to float drops precision without a word, but a value beyond float range
        // becomes infinity and is refused below.
        const auto number = static_cast<float>(value.get<double>());
        if (!std::isfinite(number)) {
            fail("\"" + std::string(key) + "\" does not fit a 32-bit number");
        }
        return number;
    }

    const Json& object_;
    std::string where_;
};

// Only id and name are required; kind defaults to empty, and position and createdAt default to 0.
ManifestFolder read_folder(const Fields& f) {
    ManifestFolder folder;
    folder.id = f.required_string("id");
    folder.name = f.required_string("name");
    folder.kind = f.string_or("kind", "");
    folder.description = f.optional_string("description");
    folder.position = f.integer_or<int32_t>("position", 0);
    folder.created_at = f.integer_or<int64_t>("createdAt", 0);
    return folder;
}

ManifestMembership read_membership(const Fields& f) {
    ManifestMembership m;
    m.folder_id = f.required_string("folderId");
    m.position = f.integer_or<int32_t>("position", 0);
    m.summarize = f.optional_string("summarize");
    m.assess = f.optional_string("assess");
    m.reflect = f.optional_string("reflect");
    return m;
}

ManifestSegment read_segment(const Fields& f) {
    ManifestSegment segment;
    segment.page = f.required_integer<uint32_t>("page");
    const Json& rects = f.array("rects");
    for (size_t i = 0; i < rects.size(); ++i) {
        const Json& rect = rects[i];
        // Each rect must hold exactly four numbers that stay finite as floats; 1e39 overflows to
        // infinity and is refused.
        if (!rect.is_array() || rect.size() != 4) {
            f.fail("\"rects\"[" + std::to_string(i) + "] must be an array of four numbers");
        }
        state::annotations::AnnoRect sides{};
        for (size_t k = 0; k < 4; ++k) {
            if (!rect[k].is_number()) {
                f.fail("\"rects\"[" + std::to_string(i) + "] must be an array of four numbers");
            }
            sides[k] = static_cast<float>(rect[k].get<double>());
            if (!std::isfinite(sides[k])) {
                f.fail("\"rects\"[" + std::to_string(i) + "] does not fit 32-bit numbers");
            }
        }
        segment.rects.push_back(sides);
    }
    return segment;
}

ManifestHighlight read_highlight(const Fields& f) {
    ManifestHighlight h;
    h.id = f.required_string("id");
    h.text = f.string_or("text", "");
    h.color = f.optional_string("color");
    h.created_at = f.integer_or<int64_t>("createdAt", 0);
    h.tags = f.strings("tags");
    h.note = f.optional_string("note");
    const Json& segments = f.array("segments");
    for (size_t i = 0; i < segments.size(); ++i) {
        // Each segment gets its own Fields, so its errors read "...segments[i]: ...".
        h.segments.push_back(read_segment(Fields(segments[i], f.at("segments", i))));
    }
    return h;
}

ManifestNote read_note(const Fields& f) {
    // Braced initialization evaluates left to right, so a missing id is reported before a missing
    // text. The values fill ManifestNote's members in their declared order.
    return {f.required_string("id"), f.required_string("text"),
            f.integer_or<int64_t>("createdAt", 0)};
}

ManifestSticky read_sticky(const Fields& f) {
    ManifestSticky s;
    s.id = f.required_string("id");
    s.page = f.required_integer<uint32_t>("page");
    s.x = f.float_or("x", 0);
    s.y = f.float_or("y", 0);
    s.text = f.string_or("text", "");
    s.created_at = f.integer_or<int64_t>("createdAt", 0);
    return s;
}

ManifestParaphrase read_paraphrase(const Fields& f) {
    ManifestParaphrase p;
    p.id = f.required_string("id");
    p.text = f.required_string("text");
    p.created_at = f.integer_or<int64_t>("createdAt", 0);
    p.sources = f.strings("sources");
    return p;
}

template <class T, class Read>
std::vector<T> read_list(const Fields& f, const char* key, Read read) {
    std::vector<T> values;
    const Json& list = f.array(key);
    values.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        values.push_back(read(Fields(list[i], f.at(key, i))));
    }
    return values;
}

// Only id and title are required. Missing arrays read as empty, and metadata is kept as raw JSON
// of any type.
ManifestPaper read_paper(const Fields& f) {
    ManifestPaper p;
    p.id = f.required_string("id");
    p.title = f.required_string("title");
    p.added_at = f.integer_or<int64_t>("addedAt", 0);
    p.published_at = f.optional_string("publishedAt");
    p.position = f.integer_or<int32_t>("position", 0);
    p.file = f.optional_string("file");
    p.file_name = f.optional_string("fileName");
    p.file_error = f.optional_string("fileError");
    p.metadata = f.any("metadata");
    p.authors = f.strings("authors");
    p.folders = read_list<ManifestMembership>(f, "folders", read_membership);
    p.tags = f.strings("tags");
    p.highlights = read_list<ManifestHighlight>(f, "highlights", read_highlight);
    p.notes = read_list<ManifestNote>(f, "notes", read_note);
    p.stickies = read_list<ManifestSticky>(f, "stickies", read_sticky);
    p.paraphrases = read_list<ManifestParaphrase>(f, "paraphrases", read_paraphrase);
    p.kind = f.optional_string("kind");
    p.transcript = f.optional_string("transcript");
    return p;
}

} // namespace

// Top-level keys come out in this order, each list in the order it is held.
nlohmann::ordered_json manifest_json(const Manifest& manifest) {
    Json o = Json::object();
    o["format"] = manifest.format;
    o["version"] = manifest.version;
    o["exportedAt"] = manifest.exported_at;
    o["folders"] = array_json(manifest.folders, folder_json);
    o["papers"] = array_json(manifest.papers, paper_json);
    return o;
}

// Works in two stages: the syntax and depth check first, then type checking. Either stage returns
// a text that completes "the bundle cannot be imported because…".
util::Result<Manifest> parse_manifest(std::string_view text) {
    Json document;
    try {
        // Refused while it is read: a value nested thousands deep would later be copied and
        // written out by functions that recurse once per level.
        document = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            // The callback sees each parse event with its depth; throwing from it abandons the
            // parse before deeper values are built.
            if (depth > max_manifest_depth) {
                throw TooDeep();
            }
            return true;
        });
    } catch (const TooDeep&) {
        // Not logged, unlike the library's errors below, because the text already says all there
        // is.
        return util::fail("it nests deeper than " + std::to_string(max_manifest_depth) + " levels");
    } catch (const Json::parse_error& e) {
        diagnostics::log_error("library.parse_manifest", e);
        // e.byte tells where in the text the parse stopped.
        return util::fail("it is not valid JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const Json::exception& e) {
        diagnostics::log_error("library.parse_manifest", e);
        return util::fail(std::string("it is not valid JSON"));
    }
    try {
        // An empty path marks the root, so a top-level array or string gives "the manifest is not
        // a JSON object".
        const Fields root(document, "");
        Manifest manifest;
        manifest.format = root.required_string("format");
        // Must be a non-negative integer that fits 32 bits; "2" as a string or 2.5 fails here.
        manifest.version = root.required_integer<uint32_t>("version");
        manifest.exported_at = root.integer_or<int64_t>("exportedAt", 0);
        manifest.folders = read_list<ManifestFolder>(root, "folders", read_folder);
        manifest.papers = read_list<ManifestPaper>(root, "papers", read_paper);
        return manifest;
    } catch (const BadManifest& e) {
        return util::fail(std::string(e.what()));
    }
}

} // namespace bundle
