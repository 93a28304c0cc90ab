/*
 * Converts an annotation's payload to and from the JSON kept with its row, and normalises quote
 * text. encode writes the JSON by hand so keys keep a fixed order and every coordinate goes
 * through append_number, using the JSON library only to escape the quote string. decode lets the
 * library parse and watches its events to refuse a key given twice in one object, then dispatches
 * on the "t" tag to read_highlight or read_sticky, which read each number through read_float.
 * normalize_quote decodes UTF-8, folds spacing and encodes again.
 */
#include "state/annotations/anno_data.h"

#include "util/text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

namespace state::annotations {
namespace {

// The shortest text that reads back to the same 32-bit value. The JSON library would widen
// the value to 64 bits first and print digits the float never had (90.456 as
// 90.45600128173828).
void append_number(std::string& out, float value) {
    // A payload written with null here is refused by decode, since read_float accepts only
    // numbers.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same float;
    // fixed keeps exponent notation out, so 1e-7 prints as 0.0000001.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        out += "null";
        return;
    }
    const std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    out += digits;
    // A whole value prints without a point, 72 as "72"; the suffix makes it 72.0.
    if (digits.find('.') == std::string_view::npos) {
        out += ".0";
    }
}

void append_string(std::string& out, const std::string& text) {
    // Quotes and escapes the string as JSON, keeping non-ASCII characters as UTF-8 and replacing
    // invalid UTF-8 bytes with U+FFFD instead of throwing.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using Json = nlohmann::json;

// A JSON number that a 32-bit float holds; none for any other value.
std::optional<float> read_float(const Json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    // Integer and fractional JSON numbers both come out as double and are narrowed to the nearest
    // float, so 0.1 is kept as that float's value.
    const auto number = static_cast<float>(value.get<double>());
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<AnnoData> read_highlight(const Json& object) {
    const auto rects = object.find("rects");
    // An empty "rects" array passes and gives a highlight with no rectangles.
    if (rects == object.end() || !rects->is_array()) {
        return std::nullopt;
    }
    AnnoData::Highlight highlight;
    highlight.rects.reserve(rects->size());
    for (const Json& rect : *rects) {
        if (!rect.is_array() || rect.size() != 4) {
            return std::nullopt;
        }
        AnnoRect sides{};
        for (size_t k = 0; k < 4; ++k) {
            const auto side = read_float(rect[k]);
            if (!side) {
                return std::nullopt;
            }
            sides[k] = *side;
        }
        highlight.rects.push_back(sides);
    }
    if (const auto edited = object.find("edited"); edited != object.end()) {
        if (!edited->is_boolean()) {
            return std::nullopt;
        }
        highlight.edited = edited->get<bool>();
    }
    // Absent and null both leave no original; any other non-string type refuses the payload.
    if (const auto original = object.find("original_text"); original != object.end()) {
        if (original->is_string()) {
            highlight.original_text = original->get<std::string>();
        } else if (!original->is_null()) {
            return std::nullopt;
        }
    }
    return AnnoData{std::move(highlight)};
}

std::optional<AnnoData> read_sticky(const Json& object) {
    const auto x = object.find("x");
    const auto y = object.find("y");
    if (x == object.end() || y == object.end()) {
        return std::nullopt;
    }
    const auto x_value = read_float(*x);
    const auto y_value = read_float(*y);
    if (!x_value || !y_value) {
        return std::nullopt;
    }
    return AnnoData{AnnoData::Sticky{*x_value, *y_value}};
}

} // namespace

std::optional<AnnoData> decode(std::string_view json) {
    // The parser keeps the last of two equal keys without a word; a payload that says two
    // things about one key is refused instead of guessed at.
    bool duplicate_key = false;
    // One key set per object still open, so a key repeated in a nested or sibling object is no
    // duplicate; only a repeat inside the same object is.
    std::vector<std::unordered_set<std::string>> open_objects;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() &&
                !open_objects.back().insert(parsed.get<std::string>()).second) {
                duplicate_key = true;
            }
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        default:
            break;
        }
        return true;
    };
    // Without exceptions, text that is not valid JSON comes back as a discarded value, which the
    // next test catches.
    const Json object = Json::parse(json.begin(), json.end(), watch, /*allow_exceptions=*/false);
    if (duplicate_key || object.is_discarded() || !object.is_object()) {
        return std::nullopt;
    }
    const auto tag = object.find("t");
    if (tag == object.end() || !tag->is_string()) {
        return std::nullopt;
    }
    const auto& name = tag->get_ref<const std::string&>();
    if (name == "highlight") {
        return read_highlight(object);
    }
    if (name == "sticky") {
        return read_sticky(object);
    }
    return std::nullopt;
}

std::string encode(const AnnoData& data) {
    std::string out;
    if (const auto* highlight = std::get_if<AnnoData::Highlight>(&data.value)) {
        out += R"({"t":"highlight","rects":[)";
        for (size_t i = 0; i < highlight->rects.size(); ++i) {
            // With no rectangles the output reads "rects":[], since only the brackets around the
            // list are written.
            out += i == 0 ? "[" : ",[";
            for (size_t k = 0; k < 4; ++k) {
                if (k > 0) {
                    out += ',';
                }
                append_number(out, highlight->rects[i][k]);
            }
            out += ']';
        }
        out += highlight->edited ? R"(],"edited":true,"original_text":)"
                                 : R"(],"edited":false,"original_text":)";
        if (highlight->original_text) {
            append_string(out, *highlight->original_text);
        } else {
            out += "null";
        }
        out += '}';
        return out;
    }
    // Sticky is the only other alternative of the variant.
    const auto& sticky = std::get<AnnoData::Sticky>(data.value);
    out += R"({"t":"sticky","x":)";
    append_number(out, sticky.x);
    out += R"(,"y":)";
    append_number(out, sticky.y);
    out += '}';
    return out;
}

std::string normalize_quote(std::string_view text) {
    std::u32string normalized;
    bool pending_space = false;
    for (char32_t c : util::text::decode_utf8(text)) {
        if (c == U'\uFFFD' || util::text::is_white_space(c)) {
            // Set only once a character has been kept, so leading spacing is dropped; a space is
            // written only before the next kept character, so trailing spacing never appears: "
            // a\n\n b " becomes "a b".
            pending_space = !normalized.empty();
            continue;
        }
        if (pending_space) {
            normalized += U' ';
            pending_space = false;
        }
        normalized += c;
    }
    return util::text::encode_utf8(normalized);
}

} // namespace state::annotations
