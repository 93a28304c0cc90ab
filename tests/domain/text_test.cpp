#include "domain/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using domain::Metadata;
using domain::Text;
using domain::TextArena;
using domain::TextList;

TEST(Text, WhatAnArenaMadeOutlivesItAndEveryOtherCopy) {
    std::optional<Text> title;
    std::optional<TextList> authors;
    std::optional<Metadata> metadata;
    {
        TextArena arena;
        const Text kept = arena.text("A title long enough to leave any small-string buffer");
        arena.text("made and dropped at once");
        std::vector<TextArena::Piece> pieces{arena.piece("Ada"), arena.piece(""),
                                             arena.piece("Grace")};
        authors = arena.list(pieces);
        const std::pair<TextArena::Piece, TextArena::Piece> entries[] = {
            {arena.piece("url"), arena.piece("https://a")},
            {arena.piece("DOI"), arena.piece("10.1/x")},
            {arena.piece("url"), arena.piece("https://b")}};
        metadata = arena.metadata(entries);
        title = arena.share(kept);
    }
    EXPECT_EQ(*title, "A title long enough to leave any small-string buffer");
    EXPECT_STREQ(title->c_str(), "A title long enough to leave any small-string buffer");
    const Text copy = *title;
    title.reset();
    EXPECT_EQ(copy.str(), "A title long enough to leave any small-string buffer");
    EXPECT_EQ(*authors, (std::vector<std::string>{"Ada", "", "Grace"}));
    // Sorted by key, a key given twice to the arena keeps its last value.
    EXPECT_EQ(metadata->to_map(),
              (std::map<std::string, std::string>{{"DOI", "10.1/x"}, {"url", "https://b"}}));
    EXPECT_EQ(metadata->at("url"), "https://b");
    EXPECT_FALSE(metadata->contains("URL"));
}

TEST(Text, MetadataMadeFromPairsKeepsAKeysFirstValueAsAMapWould) {
    const Metadata metadata{{"b", "1"}, {"a", "2"}, {"b", "3"}};
    EXPECT_EQ(metadata.to_map(), (std::map<std::string, std::string>{{"a", "2"}, {"b", "1"}}));
    EXPECT_EQ(metadata, Metadata(std::map<std::string, std::string>{{"a", "2"}, {"b", "1"}}));
    EXPECT_NE(metadata, (Metadata{{"a", "2"}}));
    EXPECT_THROW((void)metadata.at("c"), std::out_of_range);
}

// Arenas large enough to fill many blocks, made and dropped in turns: blocks one arena gave
// back are filled by the next ones, never by two at once, and never while still held.
TEST(Text, ArenasThatReuseBlocksKeepEveryTextTheyMade) {
    struct Filled {
        std::vector<Text> texts;
        char mark;
    };
    constexpr size_t count = 40'000; // about 2.5 MB of characters each
    const auto expected = [](char mark, size_t i) {
        return std::string(50, mark) + std::to_string(i);
    };
    const auto check = [&](const Filled& filled) {
        ASSERT_EQ(filled.texts.size(), count);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(filled.texts[i].view(), expected(filled.mark, i)) << filled.mark << i;
        }
    };
    // Two arenas filled in turns, one text each at a time.
    const auto fill_two = [&](char first, char second) {
        std::pair<Filled, Filled> out{{{}, first}, {{}, second}};
        TextArena a;
        TextArena b;
        for (size_t i = 0; i < count; ++i) {
            out.first.texts.push_back(a.text(expected(first, i)));
            out.second.texts.push_back(b.text(expected(second, i)));
        }
        return out;
    };

    auto [a, b] = fill_two('a', 'b');
    a = {};
    b = {};
    auto [c, d] = fill_two('c', 'd');
    check(c);
    check(d);
    c = {};
    auto [e, f] = fill_two('e', 'f');
    check(d);
    check(e);
    check(f);
}

} // namespace
