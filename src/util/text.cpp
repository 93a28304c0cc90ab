/*
 * Decodes, encodes and checks UTF-8, and classifies code points, ICU answering the letter and case
 * questions. trim, trim_end, sanitize_utf8 and char_count decode to UTF-32, work on code points
 * and, where they return text, encode back, so ill-formed input comes out with U+FFFD in its
 * place. is_valid_utf8 instead checks the bytes in place without allocating. to_lower leaves
 * non-ASCII text to Qt.
 */
#include "util/text.h"

#include <algorithm>

#include <cstdint>
#include <cstring>

#include <QString>

#include <unicode/uchar.h>

namespace util::text {
namespace {

constexpr char32_t replacement = 0xFFFD;

} // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each step consumes at least one byte and appends one code point, so one slot per byte always
    // suffices.
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // Continuation count and the range allowed for the first continuation byte, which
        // rules out overlong forms, surrogates and values above U+10FFFF.
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) {
                lo = 0xA0;
            } else if (b0 == 0xED) {
                hi = 0x9F;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) {
                lo = 0x90;
            } else if (b0 == 0xF4) {
                hi = 0x8F;
            }
        } else {
            // A stray continuation byte or a lead byte outside the ranges above becomes one U+FFFD
            // and only that byte is consumed.
            out.push_back(replacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            const auto b = j < n ? static_cast<unsigned char>(text[j]) : 0;
            // A missing or out-of-range byte ends the sequence without being consumed (break skips
            // ++j), so it starts the next decode: E2 82 41 gives U+FFFD, then 'A'.
            if (j >= n || b < lo || b > hi) {
                complete = false;
                break;
            }
            // Example: E2 82 AC starts with cp = 0x2, then 0x82, then 0x20AC; later bytes take the
            // full 80 to BF range again.
            cp = (cp << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        out.push_back(complete ? cp : replacement);
        i = j;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates and values past U+10FFFF have no UTF-8 form, so they become U+FFFD and the
        // output is always well formed.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = replacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Example: U+00E9 gives 0xC0 | 0x3 = C3, then 0x80 | 0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    // Well-formed UTF-8 (Unicode's table 3-7): no overlong forms, no surrogates, nothing past
    // U+10FFFF. Checked in place: runs of ASCII, the usual case, cost one comparison a byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: most texts are ASCII through and through.
        if (size - i >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The bound is tested before the read, so a sequence cut off by the end of the text fails
        // instead of reading past it.
        const auto tail = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return i + k < size && bytes[i + k] >= low && bytes[i + k] <= high;
        };
        if (b >= 0xC2 && b <= 0xDF) {
            if (!tail(1)) {
                return false;
            }
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // The same narrowed ranges decode_utf8 applies to the first continuation byte.
            const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = b == 0xED ? 0x9F : 0xBF;
            if (!tail(1, low, high) || !tail(2)) {
                return false;
            }
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
            if (!tail(1, low, high) || !tail(2) || !tail(3)) {
                return false;
            }
            i += 4;
        } else {
            // Continuation bytes 80 to BF as a lead, and C0, C1, F5 to FF.
            return false;
        }
    }
    return true;
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // The listed values plus this range make up every code point reported as white space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // The mask accepts any number general category (decimal digits, letter numbers, other
    // numbers), not only digits.
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

std::string trim(std::string_view text) {
    // The whole text is decoded, so ill-formed bytes are replaced in the result even when no white
    // space is removed.
    const std::u32string chars = decode_utf8(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) {
        ++begin;
    }
    while (end > begin && is_white_space(chars[end - 1])) {
        --end;
    }
    return encode_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

std::string trim_end(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    size_t end = chars.size();
    while (end > 0 && is_white_space(chars[end - 1])) {
        --end;
    }
    return encode_utf8(std::u32string_view(chars).substr(0, end));
}

bool is_lower(char32_t c) {
    return u_islower(static_cast<UChar32>(c));
}

bool is_upper(char32_t c) {
    return u_isupper(static_cast<UChar32>(c));
}

std::string to_lower(std::string_view text) {
    // ASCII lower-cases letter by letter, and lists and searches fold mostly ASCII: the
    // round trip through UTF-32 and UTF-16 would cost several copies of each.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Only A to Z change; a single byte of 0x80 or above sends the whole text through Qt
        // instead.
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    // Sanitized first so that ill-formed bytes reach Qt as U+FFFD.
    return QString::fromStdString(sanitize_utf8(text)).toLower().toStdString();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Bytes outside A to Z compare exactly, so non-ASCII letters in different cases are unequal.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

std::string sanitize_utf8(std::string_view bytes) {
    // A decode and encode round trip: already valid text comes back byte for byte equal.
    return encode_utf8(decode_utf8(bytes));
}

std::size_t char_count(std::string_view text) {
    // Counts after replacement: "a" followed by FF counts 2.
    return decode_utf8(text).size();
}

} // namespace util::text
