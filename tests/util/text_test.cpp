/*
 * Checks the text helpers in util::text. decode_utf8 turns bytes into code points and puts U+FFFD
 * for ill-formed input, and encode_utf8 reverses it. is_valid_utf8 must agree with a decode/encode
 * round trip. The white-space, alphanumeric, trimming and lower-casing functions follow Unicode
 * properties beyond ASCII.
 */
#include "util/text.h"

#include <gtest/gtest.h>

using namespace util::text;

TEST(Text, DecodingReplacesEachIllFormedSequenceOnce) {
    struct Case {
        std::string bytes;
        std::u32string chars;
    };
    // A sequence cut off by the end of the input, as in the two- and one-byte cases, gives one
    // replacement. A lead byte followed by a byte it may not take, as in the overlong, surrogate
    // and too-high cases, gives one replacement per byte.
    const Case cases[] = {
        {"a\xc3\xa9z", U"aéz"},
        {"\xf0\x9f\x98\x80", U"\U0001F600"},
        {"a\xffz", U"a\uFFFDz"},
        {"\xe2\x82", U"\uFFFD"},                           // cut short: one replacement
        {"\xe0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},           // overlong
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xc3", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8(c.bytes), c.chars) << c.bytes;
    }
    EXPECT_TRUE(is_valid_utf8("aé😀"));
    EXPECT_FALSE(is_valid_utf8("a\xff"));
    // The validator agrees with the decoder on every sequence of up to two bytes, and on
    // three- and four-byte sequences around each boundary of the encoding.
    const auto round_trips = [](const std::string& bytes) {
        // Decoding replaces bad bytes, so the bytes come back unchanged only when they were well
        // formed.
        return encode_utf8(decode_utf8(bytes)) == bytes;
    };
    // All 65,536 two-byte strings are tried.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(is_valid_utf8(bytes), round_trips(bytes)) << a << " " << b;
        }
    }
    const int edges[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                         0xc2, 0xdf, 0xe0, 0xed, 0xee, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    // With 20 edge bytes, this checks 8,000 three-byte strings and 160,000 four-byte strings.
    for (int a : edges) {
        for (int b : edges) {
            for (int c : edges) {
                for (int d : edges) {
                    const std::string three{static_cast<char>(a), static_cast<char>(b),
                                            static_cast<char>(c)};
                    ASSERT_EQ(is_valid_utf8(three), round_trips(three))
                        << a << " " << b << " " << c;
                    const std::string four = three + static_cast<char>(d);
                    ASSERT_EQ(is_valid_utf8(four), round_trips(four))
                        << a << " " << b << " " << c << " " << d;
                }
            }
        }
    }
    EXPECT_EQ(encode_utf8(decode_utf8("aé😀")), "aé😀");
    // This counts code points, not bytes: the text is 1 + 2 + 4 = 7 bytes long.
    EXPECT_EQ(char_count("aé😀"), 3u);
}

TEST(Text, WhiteSpaceAndLettersFollowUnicode) {
    for (char32_t c :
         {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
          U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
    }
    for (char32_t c : {U'a', U'_', U'\u200B', U'\u180E'}) {
        // U+200B and U+180E are not in Unicode's White_Space set.
        EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
    }
    // Letters, marks that count as alphabetic, and every kind of number.
    for (char32_t c : {U'a', U'Z', U'é', U'ß', U'語', U'7', U'٣', U'½', U'Ⅻ', U'\u0345'}) {
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
    }
    // U+0301 is a combining mark that is not alphabetic, so unlike U+0345 it does not count.
    for (char32_t c : {U'_', U'-', U' ', U'.', U'@', U'\u0301'}) {
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(trim("\u3000 Uni\u00A0\n"), "Uni");
    EXPECT_EQ(trim("   "), "");
    // trim_end keeps the leading U+3000 and space, and strips only the trailing no-break space and
    // newline.
    EXPECT_EQ(trim_end("\u3000 Uni\u00A0\n"), "\u3000 Uni");
    EXPECT_EQ(trim_end(" \t"), "");
}

TEST(Text, LowerCasingFollowsUnicodeForAsciiAndBeyond) {
    std::string ascii;
    std::string lowered;
    // The expected string lowers only A to Z, so every other ASCII byte must pass through
    // unchanged.
    for (int c = 0; c < 0x80; ++c) {
        ascii.push_back(static_cast<char>(c));
        lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    EXPECT_EQ(to_lower(ascii), lowered);
    EXPECT_EQ(to_lower(""), "");
    // Mapping is full and free of context: U+0130 grows to i plus U+0307, capital sharp s becomes
    // ß, and every capital sigma, the last one included, becomes σ.
    EXPECT_EQ(to_lower("ABC \u00C9T\u00C9 \u0130 \u1E9E \u03A3\u039F\u03A3"),
              "abc \u00e9t\u00e9 i\u0307 \u00df \u03c3\u03bf\u03c3");
    // Ill-formed bytes become replacement characters, also beside ASCII letters.
    EXPECT_EQ(to_lower("A\xFF"
                       "B"),
              "a\uFFFDb");
}
