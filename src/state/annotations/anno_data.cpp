#include "state/annotations/anno_data.h"

#include "util/text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

namespace state::annotations {
namespace {

// The shortest text that reads back to the same 32-bit value. The JSON library would widen
// the value to 64 bits first and print digits the float never had (90.456 as
// 90.45600128173828).
void append_number(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        out += "null";
        return;
    }
    const std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    out += digits;
    if (digits.find('.') == std::string_view::npos) {
        out += ".0";
    }
}

void append_string(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string encode(const AnnoData& data) {
    std::string out;
    if (const auto* highlight = std::get_if<AnnoData::Highlight>(&data.value)) {
        out += R"({"t":"highlight","rects":[)";
        for (size_t i = 0; i < highlight->rects.size(); ++i) {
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
