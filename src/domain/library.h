#pragma once

#include "domain/text.h"

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The records the library store hands its readers: plain values, copied freely, never written
// back. Times are unix seconds (UTC) already brought into the calendar range
// (util::clock::within_calendar); labels show them in local time.
namespace domain {

// A calendar date without a time of day.
struct Date {
    int32_t year = 1970;
    uint8_t month = 1;
    uint8_t day = 1;

    auto operator<=>(const Date&) const = default;
};

// A stored publication text read as year-month-day ("2024-03-05"); none for anything else,
// a bare year or an impossible day included.
std::optional<Date> parse_date(std::string_view text);

// The stored metadata text read back: empty unless it is a JSON object whose values are all
// strings. The second form puts it in `arena`, with the rows it belongs to.
Metadata metadata_from_json(const std::optional<std::string>& text);
Metadata metadata_from_json(TextArena& arena, std::string_view text);

// The metadata text to store for form fields in form order: values trimmed, blank ones left
// out, keys kept as given (a key met again keeps its first place and takes the later value),
// written as compact JSON; none when no field is left.
std::optional<std::string>
metadata_to_json(const std::vector<std::pair<std::string, std::string>>& fields);

// A resource's metadata as stored: its JSON text, read into a Metadata only when asked. The
// library lists every row on each reload and looks at the metadata of a few (the sheet, a
// citation, a website's address), so reading every object up front cost more than all the
// rows' other fields together.
class StoredMetadata {
public:
    StoredMetadata() noexcept = default;
    // Records built in code: the entries written as JSON, read back as given.
    StoredMetadata(const Metadata& entries);
    StoredMetadata(std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
        : StoredMetadata(Metadata(entries)) {}

    // The stored text as it is (empty when none is stored); read as metadata_from_json reads it.
    static StoredMetadata from_json(Text json) noexcept;

    // The entries, read anew on each call.
    Metadata read() const;
    std::map<std::string, std::string> to_map() const { return read().to_map(); }
    // The value of `key`, if the text reads as metadata and has it.
    std::optional<Text> value(std::string_view key) const;
    bool empty() const { return read().empty(); }
    const Text& json() const noexcept { return json_; }

    // Equal when they read as the same entries, however the texts are written.
    friend bool operator==(const StoredMetadata& a, const StoredMetadata& b) {
        return a.read() == b.read();
    }

private:
    Text json_;
};

void PrintTo(const StoredMetadata& metadata, std::ostream* out);

// The extension lists that decide which workspace opens a stored file; the resource opener
// reads the same lists.
inline constexpr std::array<std::string_view, 17> video_extensions = {
    "mp4", "m4v",  "mov", "qt",  "avi", "mkv", "webm", "wmv", "flv",
    "mpg", "mpeg", "3gp", "3g2", "ogv", "ts",  "mts",  "m2ts"};
inline constexpr std::array<std::string_view, 11> presentation_extensions = {
    "pptx", "pptm", "ppsx", "ppsm", "potx", "potm", "ppt", "pps", "pot", "key", "odp"};
inline constexpr std::array<std::string_view, 6> audio_extensions = {"mp3", "wav", "m4a",
                                                                     "aac", "ogg", "flac"};
inline constexpr std::array<std::string_view, 9> image_extensions = {
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "ico", "tif", "tiff"};
inline constexpr std::array<std::string_view, 2> dataset_extensions = {"csv", "xlsx"};

// True when the extension of the path's last component (after its last point; a name without
// a point, or whose only point leads it, has none) is valid UTF-8 and equals one of
// `extensions` ignoring ASCII letter case.
bool has_extension(std::string_view path, std::span<const std::string_view> extensions);

// True when the whole path, lower-cased (Unicode), ends with a point and one of `extensions`
// (given in lower case).
bool has_suffix(std::string_view path, std::span<const std::string_view> extensions);

// The title to show for a resource: the stored title when it is not blank (kept untrimmed),
// else the stored file's name, else "Untitled".
std::string display_title(std::string_view title, std::optional<std::string_view> file_path);

// The address a text names on the web, trimmed: an http or https address as written (its scheme
// lower-cased), a bare host ("example.org/a", "localhost:8080") made https. None for a blank
// text, for any other scheme (javascript:, file:, mailto:, ftp:) and for text with spaces or
// control characters inside: nothing else may be handed to a browser.
std::optional<std::string> web_address(std::string_view text);

// The stored file of a resource.
struct ResourceFile {
    Text id;   // the files row
    Text path; // full path of the stored copy

    bool operator==(const ResourceFile&) const = default;
};

// One library row: a resource seen through one of its folder memberships. Its texts are
// domain::Text (see text.h): a library lists tens of thousands of rows at a time.
struct PaperSummary {
    Text id;
    Text title; // as stored, untrimmed
    TextList authors;
    Text kind;                       // an item-type id, or whatever an old library stored
    std::optional<Text> folder_name; // none for the hidden folder or a missing one
    std::optional<Text> folder_id;
    std::optional<ResourceFile> file;
    int64_t added_at = 0;
    std::optional<Date> published;
    StoredMetadata metadata;
    bool has_bibliography = false;
    bool from_zotero = false;
    TextList tags;

    bool operator==(const PaperSummary&) const = default;

    // domain::display_title of the row.
    std::string display_title() const;
    // The added date in local time ("Mar 5, 2024").
    std::string added_label() const;
    // The web address of a website row (web_address of its "url"); none for other kinds.
    std::optional<std::string> website_url() const;
    bool has_openable_audio() const;
    bool has_openable_image() const;
    bool has_openable_dataset() const;
    // True when some workspace can open the row; a row from Zotero always can, since its PDF
    // is fetched when it is first opened.
    bool has_openable_workspace() const;
};

// A node of the tree from which existing resources are attached to a folder.
struct ImportNode {
    struct Resource {
        std::string id;
        std::string file_name;            // empty without a stored file
        std::optional<std::string> title; // trimmed; none when blank
        std::string icon;

        bool operator==(const Resource&) const = default;
    };
    struct Folder {
        std::string id; // "__DEFAULT__" for the node of unfiled resources
        std::string name;
        std::vector<ImportNode> children;

        bool operator==(const Folder&) const = default;
    };

    std::variant<Folder, Resource> node;

    bool operator==(const ImportNode&) const = default;
};

enum class DisseminationKind { Writing, Presentation, Poster };

// "presentation" and "poster" read as themselves, any other text as a writing.
DisseminationKind dissemination_kind_from(std::string_view stored);

// One row of the dissemination list.
struct DisseminationSummary {
    std::string id;
    std::string title;
    DisseminationKind kind = DisseminationKind::Writing;
    std::optional<std::string> folder_id;     // none for unfiled items
    std::optional<std::string> writing_title; // none without a writing or with an empty title
    std::optional<std::string> link;
    int64_t created_at = 0;

    bool operator==(const DisseminationSummary&) const = default;
};

enum class AnnotationKind { Highlight, Note, Comment };

// "highlight" and "note" read as themselves, any other text as a comment.
AnnotationKind annotation_kind_from(std::string_view stored);
// "Highlight", "Note" or "Comment".
std::string_view annotation_kind_label(AnnotationKind kind);

// One entry of the annotation lists.
struct AnnotationSummary {
    std::string id; // a drawn highlight's group id
    std::string text;
    std::vector<std::string> tags;
    std::string resource_title; // empty without a resource
    std::string resource_id;    // empty without a resource
    int64_t created_at = 0;
    bool resource_is_pdf = false;
    bool from_pdf = false;
    bool locked = false;
    AnnotationKind kind = AnnotationKind::Comment;

    bool operator==(const AnnotationSummary&) const = default;

    // The creation time in local time ("Mar 5, 2024, 3:07 PM").
    std::string created_label() const;
};

// One entry of the paraphrase list.
struct ParaphraseSummary {
    std::string id;
    std::string text;
    std::vector<std::string> tags;
    std::optional<std::string> folder_name;
    std::optional<std::string> folder_id;
    int64_t created_at = 0;

    bool operator==(const ParaphraseSummary&) const = default;
};

// A paraphrase citing a given annotation.
struct ParaphraseSnippet {
    std::string id;
    std::string text;
    int64_t created_at = 0;

    bool operator==(const ParaphraseSnippet&) const = default;

    // The creation time in local time ("Mar 5, 2024, 3:07 PM").
    std::string created_label() const;
};

} // namespace domain
