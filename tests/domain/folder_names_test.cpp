/*
 * Checks two small lookups: a folder name is reserved only when the whole name is __DEFAULT__ in
 * some ASCII casing, with no trimming, and Zotero colour codes map to names case-insensitively,
 * while any unknown, empty, hash-less or padded code falls back to yellow.
 */
#include "domain/folder.h"
#include "domain/zotero.h"

#include <gtest/gtest.h>

TEST(FolderNames, OnlyTheHiddenFolderNameInAnyAsciiCaseIsReserved) {
    struct Case {
        const char* name;
        bool reserved;
    };
    for (const Case& c :
         {Case{"__DEFAULT__", true}, Case{"__default__", true}, Case{"__DeFaUlT__", true},
          Case{" __DEFAULT__", false}, Case{"__DEFAULT__ ", false}, Case{"__DEFAULT_", false},
          Case{"DEFAULT", false}, Case{"", false}}) {
        EXPECT_EQ(domain::is_reserved_folder_name(c.name), c.reserved) << '"' << c.name << '"';
    }
}

TEST(ZoteroColours, KnownCodesInAnyCaseAndYellowForTheRest) {
    struct Case {
        const char* hex;
        const char* name;
    };
    for (const Case& c :
         {Case{"#5fb236", "green"}, Case{"#5FB236", "green"}, Case{"#2ea8e5", "blue"},
          Case{"#E56EEE", "pink"}, Case{"#ffd400", "yellow"}, Case{"", "yellow"},
          Case{"5fb236", "yellow"}, Case{"#5fb236 ", "yellow"}}) {
        EXPECT_EQ(domain::zotero::color_code(c.hex), c.name) << '"' << c.hex << '"';
    }
}
