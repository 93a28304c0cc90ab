#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The program's Unicode rules in one place: core text is UTF-8 in std::string, and these
// decide what counts as white space, a letter or a digit, and a character.
namespace util::text {

// Decodes UTF-8; every maximal ill-formed byte sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);

bool is_valid_utf8(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Unicode Alphabetic or a number (general category N).
bool is_alphanumeric(char32_t c);

// Unicode lower and upper case letters.
bool is_lower(char32_t c);
bool is_upper(char32_t c);

// Unicode lower-casing of a whole text.
std::string to_lower(std::string_view text);

// Equal when ASCII letters are folded, as SQLite's NOCASE collation compares.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Ill-formed UTF-8 replaced as decode_utf8 does.
std::string sanitize_utf8(std::string_view bytes);

// Without leading and trailing Unicode white space.
std::string trim(std::string_view text);
// Without trailing Unicode white space; leading white space stays.
std::string trim_end(std::string_view text);

// Counts characters (Unicode scalar values, after the decoding above).
std::size_t char_count(std::string_view text);

} // namespace util::text
