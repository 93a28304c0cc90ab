/*
 * Reads and writes the library's stored texts: publication dates, each resource's metadata JSON,
 * file extensions and web addresses. Metadata text goes first to FlatObject, a reader for the one
 * flat shape the program writes, which unescapes strings straight into a TextArena. Anything
 * FlatObject refuses, text that is not valid UTF-8 included, falls to nlohmann::json, and that
 * path gives empty metadata unless every value is a string. StoredMetadata keeps only the JSON
 * text and parses it again on every read, lookup or comparison. PaperSummary's helpers combine the
 * kind, the stored file's extension and the metadata's "url" to decide which workspace can open a
 * row.
 */
#include "domain/library.h"

#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace domain {
namespace {

// Reads 1 to `max_digits` ASCII digits from the front of `text`; none when there are none.
std::optional<int32_t> take_number(std::string_view& text, size_t max_digits) {
    // Digits are counted before parsing and capped, so a nine-digit year (at most 999,999,999)
    // always fits int32_t and from_chars cannot overflow. With "2024x", 2024 is returned and "x"
    // is left in the text.
    size_t digits = 0;
    while (digits < text.size() && digits < max_digits && text[digits] >= '0' &&
           text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    int32_t value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    return value;
}

bool take_dash(std::string_view& text) {
    if (text.empty() || text.front() != '-') {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// Gregorian leap rule: 2024 and 2000 give February 29 days, 1900 gives 28. The month must be 1 to
// 12 because the array is indexed by month minus one; parse_date checks that range before calling.
int days_in_month(int32_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Appends the UTF-8 form of a code point.
char* put_utf8(char* out, char32_t code) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// A reader of the one form the program writes metadata in, an object of string values, that
// writes the texts straight into the rows' arena: the library rows read it once per row, and a
// JSON document per row cost more than the rows' own statement. Text in any other form gives
// none, and the general JSON reader decides.
class FlatObject {
public:
    using Piece = TextArena::Piece;

    // The text is only viewed, so it must stay alive while read runs.
    FlatObject(TextArena& arena, std::string_view text) : arena_(arena), text_(text) {}

    // Accepts exactly an object of string keys and string values, with JSON white space between
    // tokens. Numbers, nesting, a trailing comma or anything after the closing brace return none,
    // and the caller then falls back to the full parser. An input of {} gives an empty span.
    std::optional<Metadata> read() {
        space();
        if (!take('{')) {
            return std::nullopt;
        }
        space();
        if (!take('}')) {
            for (;;) {
                Piece key;
                Piece value;
                if (!string(key)) {
                    return std::nullopt;
                }
                space();
                if (!take(':')) {
                    return std::nullopt;
                }
                space();
                if (!string(value)) {
                    return std::nullopt;
                }
                add(key, value);
                space();
                if (take('}')) {
                    break;
                }
                if (!take(',')) {
                    return std::nullopt;
                }
                space();
            }
        }
        space();
        // Text after the object, as in {"a":"b"}x, fails the whole read; it is not ignored.
        if (at_ != text_.size()) {
            return std::nullopt;
        }
        // A key met again takes the later value, as the JSON reader does.
        return arena_.metadata(more_.empty()
                                   ? std::span<const std::pair<Piece, Piece>>(first_.data(), count_)
                                   : std::span<const std::pair<Piece, Piece>>(more_));
    }

private:
    // The first entries stay here, so that a resource's few fields cost no allocation.
    void add(Piece key, Piece value) {
        // Up to twelve pairs stay in first_. On the thirteenth, the twelve are copied into more_,
        // and from then on more_ alone holds every pair; this is why read uses more_ whenever it
        // is not empty.
        if (more_.empty() && count_ < first_.size()) {
            first_[count_++] = {key, value};
            return;
        }
        if (more_.empty()) {
            more_.assign(first_.begin(), first_.begin() + static_cast<ptrdiff_t>(count_));
        }
        more_.emplace_back(key, value);
    }

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Exactly four hex digits or none: "00e9" gives 0xE9, while "00g9" fails because from_chars
    // stops after "00". The size test keeps the read inside the text.
    std::optional<uint32_t> hex4() {
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        uint32_t value = 0;
        const auto [end, ec] =
            std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
        if (ec != std::errc() || end != text_.data() + at_ + 4) {
            return std::nullopt;
        }
        at_ += 4;
        return value;
    }

    // A string, unescaped into the arena. Its text there is never longer than it is in the
    // JSON up to its closing quote (an escape is at least as long as what it stands for), so
    // that is the room; all that is left of the JSON would give each field of a large object
    // a block of its own.
    bool string(Piece& out) {
        if (!take('"')) {
            return false;
        }
        // Finds the closing quote by stepping over each backslash together with the byte after it,
        // so an escaped quote does not end the scan. For a\"b the span is 4 bytes, and 3 are
        // written.
        size_t end = at_;
        while (end < text_.size() && text_[end] != '"') {
            end += text_[end] == '\\' ? size_t{2} : size_t{1};
        }
        // end can pass the text's size by one when a backslash is the last byte, which the min
        // guards against.
        char* const start = arena_.room(std::min(end, text_.size()) - at_);
        char* to = start;
        for (;;) {
            // The plain run up to the next quote or escape, copied as it is read.
            while (at_ < text_.size()) {
                const char c = text_[at_];
                // A raw byte below 0x20 may not appear inside a JSON string, so the copy stops on
                // it and the check below fails the read.
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                    break;
                }
                *to++ = c;
                ++at_;
            }
            // An unterminated string or a raw control character fails here. Past this point, the
            // current byte is a quote or a backslash.
            if (at_ >= text_.size() || static_cast<unsigned char>(text_[at_]) < 0x20) {
                return false;
            }
            // at_ moves past the quote or backslash in one step. The piece's length is the number
            // of bytes actually written, which may be fewer than the room reserved.
            if (text_[at_++] == '"') {
                out = arena_.adopt(static_cast<size_t>(to - start));
                return true;
            }
            // A backslash that ends the text has no escape letter after it and fails.
            if (at_ >= text_.size()) {
                return false;
            }
            const char escaped = text_[at_++];
            // The nine escapes JSON defines. Any other letter, such as \x or \', is rejected, as a
            // JSON parser rejects it.
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                *to++ = escaped;
                break;
            case 'b':
                *to++ = '\b';
                break;
            case 'f':
                *to++ = '\f';
                break;
            case 'n':
                *to++ = '\n';
                break;
            case 'r':
                *to++ = '\r';
                break;
            case 't':
                *to++ = '\t';
                break;
            case 'u': {
                auto unit = hex4();
                if (!unit) {
                    return false;
                }
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (!take('\\') || !take('u')) {
                        return false;
                    }
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                to = put_utf8(to, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    TextArena& arena_;
    std::string_view text_;
    size_t at_ = 0;
    // Inline room for twelve pairs. count_ counts only the pairs held here, never those in more_.
    std::array<std::pair<Piece, Piece>, 12> first_;
    size_t count_ = 0;
    std::vector<std::pair<Piece, Piece>> more_;
};

} // namespace

// Exactly year-month-day, with one to nine year digits and one or two digits each for month and
// day. "2024-3-5" passes; "2024-03", "2024-02-30" and "2023-02-29" fail, while "2024-02-29"
// passes. No sign, spaces or trailing text are allowed.
std::optional<Date> parse_date(std::string_view text) {
    const auto year = take_number(text, 9);
    if (!year || !take_dash(text)) {
        return std::nullopt;
    }
    const auto month = take_number(text, 2);
    if (!month || !take_dash(text)) {
        return std::nullopt;
    }
    const auto day = take_number(text, 2);
    if (!day || !text.empty() || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month)) {
        return std::nullopt;
    }
    return Date{*year, static_cast<uint8_t>(*month), static_cast<uint8_t>(*day)};
}

Metadata metadata_from_json(TextArena& arena, std::string_view text) {
    // FlatObject copies bytes without checking UTF-8, so only valid UTF-8 is handed to it; any
    // other text goes to the JSON parser.
    if (util::text::is_valid_utf8(text)) {
        if (auto flat = FlatObject(arena, text).read()) {
            return std::move(*flat);
        }
    }
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the result is empty metadata.
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return {};
    }
    std::vector<std::pair<TextArena::Piece, TextArena::Piece>> entries;
    // Keys arrive in sorted order here, because nlohmann::json keeps objects in a std::map rather
    // than in their order in the text.
    for (const auto& [key, value] : parsed.items()) {
        // A single value that is not a string, such as a number or a nested object, empties the
        // whole result; that key alone is not dropped.
        if (!value.is_string()) {
            return {};
        }
        entries.emplace_back(arena.piece(key), arena.piece(value.get_ref<const std::string&>()));
    }
    return arena.metadata(entries);
}

// An absent text gives empty metadata without any parsing.
Metadata metadata_from_json(const std::optional<std::string>& text) {
    if (!text) {
        return {};
    }
    TextArena arena;
    return metadata_from_json(arena, *text);
}

std::optional<std::string>
metadata_to_json(const std::vector<std::pair<std::string, std::string>>& fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields) {
        // A value of only white space trims to empty and is left out, so the pair {"title", "  "}
        // adds nothing.
        std::string trimmed = util::text::trim(value);
        if (!trimmed.empty()) {
            object[key] = std::move(trimmed);
        }
    }
    if (object.empty()) {
        return std::nullopt;
    }
    // dump(-1) writes without indentation. ensure_ascii set to false keeps non-ASCII text as
    // UTF-8, and replace turns invalid UTF-8 bytes into U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Empty entries store no text at all, so json_ stays empty and read() answers empty without
// parsing.
StoredMetadata::StoredMetadata(const Metadata& entries) {
    if (entries.empty()) {
        return;
    }
    // Here nlohmann::json sorts keys, so the stored text lists them alphabetically whatever the
    // order of the entries; a repeated key keeps the later value.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : entries) {
        object[key.str()] = value.str();
    }
    json_ = Text(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The text is kept without any check. A malformed text shows up only when read() runs, and then it
// reads as empty.
StoredMetadata StoredMetadata::from_json(Text json) noexcept {
    StoredMetadata stored;
    stored.json_ = std::move(json);
    return stored;
}

// No parsed form is kept, so each value(), empty(), to_map() or comparison parses the whole text
// again.
Metadata StoredMetadata::read() const {
    if (json_.empty()) {
        return {};
    }
    TextArena arena;
    return metadata_from_json(arena, json_);
}

// A missing key and an unreadable text both give none.
std::optional<Text> StoredMetadata::value(std::string_view key) const {
    const Metadata entries = read();
    const auto* it = entries.find(key);
    if (it == entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

void PrintTo(const StoredMetadata& metadata, std::ostream* out) {
    PrintTo(metadata.read(), out);
}

// Trailing slashes are stripped first, so "dir/clip.MP4/" still yields "MP4"; a lone "/" is kept.
// ".mp4" has no extension, and "a.tar.gz" gives "gz".
bool has_extension(std::string_view path, std::span<const std::string_view> extensions) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto point = name.rfind('.');
    if (point == std::string_view::npos || point == 0) {
        return false;
    }
    const std::string_view extension = name.substr(point + 1);
    // An unchanged result from sanitize_utf8 is used as the test that the extension is valid
    // UTF-8.
    if (util::text::sanitize_utf8(extension) != extension) {
        return false;
    }
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view candidate) {
        return util::text::equal_ignoring_ascii_case(extension, candidate);
    });
}

// Works on the whole path lower-cased and needs a point right before the suffix: "a.PDF" and
// ".pdf" match "pdf", while "pdf" and "apdf" do not. Trailing slashes are not stripped here.
bool has_suffix(std::string_view path, std::span<const std::string_view> extensions) {
    const std::string lowered = util::text::to_lower(path);
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
        return lowered.size() > extension.size() && lowered.ends_with(extension) &&
               lowered[lowered.size() - extension.size() - 1] == '.';
    });
}

std::string display_title(std::string_view title, std::optional<std::string_view> file_path) {
    if (!util::text::trim(title).empty()) {
        return std::string(title);
    }
    if (file_path) {
        // An empty file name falls through to "Untitled".
        if (std::string name = util::paths::file_name_text(*file_path); !name.empty()) {
            return name;
        }
    }
    return "Untitled";
}

std::string PaperSummary::display_title() const {
    return domain::display_title(title, file ? std::optional(file->path.view()) : std::nullopt);
}

std::string PaperSummary::added_label() const {
    return util::clock::local_date_label(added_at);
}

// Only the kind "website" qualifies. For such a row, a "url" that web_address refuses, such as
// "mailto:x", still gives none.
std::optional<std::string> PaperSummary::website_url() const {
    if (kind != "website") {
        return std::nullopt;
    }
    const auto url = metadata.value("url");
    if (!url) {
        return std::nullopt;
    }
    return web_address(*url);
}

std::optional<std::string> web_address(std::string_view text) {
    std::string url = util::text::trim(text);
    if (url.empty()) {
        return std::nullopt;
    }
    const auto lower_ascii = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    };
    const auto is_scheme_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    };
    // Nothing that would run, read a local file or hand the address to another program.
    for (const char c : url) {
        // Any byte up to and including space, or DEL, rejects the text. Bytes above 0x7F pass, so
        // non-ASCII hosts and paths are kept.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    std::size_t rest = 0;
    if (const auto colon = url.find(':');
        colon != std::string::npos && colon > 0 && (url[0] < '0' || url[0] > '9') &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                    is_scheme_char)) {
        const std::string scheme = lower_ascii(std::string_view(url).substr(0, colon));
        const std::string_view after = std::string_view(url).substr(colon + 1);
        // "host:8080/path" is a bare host with a port, not a scheme.
        const bool port = !after.empty() && after[0] >= '0' && after[0] <= '9' &&
                          scheme != "http" && scheme != "https";
        if (!port) {
            if ((scheme != "http" && scheme != "https") || !after.starts_with("//")) {
                return std::nullopt;
            }
            url = scheme + url.substr(colon);
            rest = scheme.size() + 3;
        }
    }
    if (rest == 0) {
        if (url.starts_with("//")) {
            url.erase(0, 2);
        }
        url = "https://" + url;
        rest = 8;
    }
    // A host is needed: "https://" or "https:///path" leads nowhere.
    const std::string_view host = std::string_view(url).substr(rest);
    if (host.empty() || host[0] == '/' || host[0] == '?' || host[0] == '#') {
        return std::nullopt;
    }
    return url;
}

bool PaperSummary::has_openable_audio() const {
    return kind == "audio" && file && has_suffix(file->path, audio_extensions);
}

// An image opens whatever the row's kind, whereas audio and datasets also need the matching kind.
bool PaperSummary::has_openable_image() const {
    return file && has_suffix(file->path, image_extensions);
}

bool PaperSummary::has_openable_dataset() const {
    return kind == "dataset" && file && has_suffix(file->path, dataset_extensions);
}

// A PDF opens whatever the row's kind. Video and presentation files are tested with has_extension,
// which ignores trailing slashes and checks UTF-8; the other file types are tested with has_suffix
// on the whole path. website_url parses the metadata, so it runs only after the cheaper file
// checks.
bool PaperSummary::has_openable_workspace() const {
    static constexpr std::string_view pdf[] = {"pdf"};
    if (file && has_suffix(file->path, pdf)) {
        return true;
    }
    if (has_openable_dataset() || has_openable_audio()) {
        return true;
    }
    if (kind == "video" && file && has_extension(file->path, video_extensions)) {
        return true;
    }
    if (kind == "presentation" && file && has_extension(file->path, presentation_extensions)) {
        return true;
    }
    if (website_url() || has_openable_image()) {
        return true;
    }
    // Its PDF is fetched from Zotero when it is first opened.
    return from_zotero;
}

// Any unknown or empty stored text, and "Poster" with a capital, falls back to Writing.
DisseminationKind dissemination_kind_from(std::string_view stored) {
    if (stored == "presentation") {
        return DisseminationKind::Presentation;
    }
    if (stored == "poster") {
        return DisseminationKind::Poster;
    }
    return DisseminationKind::Writing;
}

AnnotationKind annotation_kind_from(std::string_view stored) {
    if (stored == "highlight") {
        return AnnotationKind::Highlight;
    }
    if (stored == "note") {
        return AnnotationKind::Note;
    }
    return AnnotationKind::Comment;
}

// Comment breaks out to the shared return, so a value outside the three enumerators also gets
// "Comment".
std::string_view annotation_kind_label(AnnotationKind kind) {
    switch (kind) {
    case AnnotationKind::Highlight:
        return "Highlight";
    case AnnotationKind::Note:
        return "Note";
    case AnnotationKind::Comment:
        break;
    }
    return "Comment";
}

// created_at is unix seconds; the format and the local time zone of the label come from
// util::clock.
std::string AnnotationSummary::created_label() const {
    return util::clock::local_date_time_label(created_at);
}

std::string ParaphraseSnippet::created_label() const {
    return util::clock::local_date_time_label(created_at);
}

} // namespace domain
