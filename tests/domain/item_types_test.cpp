/*
 * Pins the built-in item type table and the field schema for each type. Lookups by id are exact
 * and case-sensitive, and the listing from the library queries holds nine types from paper to
 * custom. Each type has a fixed number of fields, with custom and unknown ids getting none, and
 * chosen positions carry set keys, kinds, flags and options. Field labels are derived from the
 * keys.
 */
#include "domain/item_types.h"
#include "domain/resource_schema.h"
#include "state/library/queries.h"

#include <gtest/gtest.h>

using namespace domain;

TEST(ItemTypes, LookUpByExactId) {
    ASSERT_NE(item_types::item_type_by_id("custom"), nullptr);
    EXPECT_EQ(item_types::item_type_by_id("custom")->label, "Custom");
    EXPECT_EQ(item_types::item_type_by_id("audio")->icon, "icons/audio-lines.svg");
    // A different case, a leading space or an empty id finds nothing.
    for (const char* miss : {"Paper", " paper", ""}) {
        EXPECT_EQ(item_types::item_type_by_id(miss), nullptr) << '"' << miss << '"';
    }
    const auto listed = state::library::queries::list_item_types();
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed.front().id, "paper");
    EXPECT_EQ(listed.back().id, "custom");
}

TEST(ResourceSchema, FieldListsPerItemType) {
    const std::pair<const char*, size_t> counts[] = {
        {"paper", 40}, {"book", 31},  {"presentation", 16}, {"preprint", 21}, {"dataset", 21},
        {"audio", 28}, {"video", 29}, {"website", 17},      {"custom", 0},    {"Paper", 0},
    };
    for (const auto& [id, count] : counts) {
        EXPECT_EQ(resource_schema::fields_for(id).size(), count) << id;
    }
    const auto paper = resource_schema::fields_for("paper");
    // These indices follow the schema's field order, so inserting or moving a field shifts them
    // and breaks the checks.
    EXPECT_EQ(paper[24].key, "DOI");
    EXPECT_TRUE(paper[24].pinned && paper[24].wide && paper[24].primary);
    EXPECT_EQ(paper[1].kind, resource_schema::FieldType::TextArea);
    EXPECT_EQ(paper[12].kind, resource_schema::FieldType::Date);
    EXPECT_EQ(paper[21].key, "thesisType");
    EXPECT_EQ(
        std::vector<std::string_view>(paper[21].options.begin(), paper[21].options.end()),
        (std::vector<std::string_view>{"Master's thesis", "PhD thesis", "Bachelor's thesis"}));

    const auto website = resource_schema::fields_for("website");
    EXPECT_EQ(website[4].key, "websiteType");
    EXPECT_TRUE(website[4].primary);
    EXPECT_EQ(website[4].options.size(), 5u);
    const auto dataset = resource_schema::fields_for("dataset");
    EXPECT_TRUE(dataset[2].pinned);
    EXPECT_EQ(dataset[2].key, "identifier");
}

// Words split where a lower-case letter meets an upper-case one, so archiveID gives Archive ID;
// only an ASCII first letter is capitalised, so éléphant stays lower; both url and URL show as
// URL.
TEST(ResourceSchema, FieldLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"url", "URL"},
        {"URL", "URL"},
        {"DOI", "DOI"},
        {"PMCID", "PMCID"},
        {"abstractNote", "Abstract Note"},
        {"numPages", "Num Pages"},
        {"archiveID", "Archive ID"},
        {"citationKey", "Citation Key"},
        {"title", "Title"},
        {"", ""},
        {"iso8601Date", "Iso8601 Date"},
        {"éléphantÉtoile", "éléphant Étoile"},
    };
    for (const auto& [key, label] : cases) {
        EXPECT_EQ(resource_schema::field_label(key), label) << key;
    }
}
