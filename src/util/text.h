#pragma once

#include <string>
#include <string_view>

// Unicode rules of the program, in one place: lower-casing, white space and letter classes
// follow Unicode, not ASCII.
namespace util::text {

std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);

bool is_lower(char32_t c);
bool is_upper(char32_t c);
bool is_space(char32_t c);

// Unicode lower-casing of a whole text.
std::string to_lower(std::string_view utf8);

// Leading and trailing Unicode white space removed.
std::string trim(std::string_view utf8);

// True when both texts have the same bytes once ASCII letters are folded to one case; every
// other byte, those of letters outside ASCII included, must match exactly (SQLite's NOCASE).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Replaces byte sequences that are not valid UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

} // namespace util::text
