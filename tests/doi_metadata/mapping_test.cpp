// Reading each registry's answer into one record, and the text rules the readings share.

#include "doi_metadata/mapping.h"

#include "fixtures.h"
#include "util/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

using doi_metadata::FetchedAuthor;
using doi_metadata::FetchedMetadata;
using Json = nlohmann::json;

namespace domain {
// Googletest finds PrintTo by argument-dependent lookup, so it must sit in the namespace of Date;
// month and day are widened to int because as uint8_t they would print as raw characters rather
// than as 3 and 14.
void PrintTo(const Date& date, std::ostream* out) {
    *out << date.year << "-" << int(date.month) << "-" << int(date.day);
}
} // namespace domain

namespace doi_metadata {
// Every part is quoted so that failure output shows an empty part and stray spaces.
void PrintTo(const FetchedAuthor& a, std::ostream* out) {
    *out << "{first \"" << a.first << "\", middle \"" << a.middle << "\", last \"" << a.last
         << "\", affiliation \"" << a.affiliation << "\"}";
}

// Prints the whole record one field per line, so when an EXPECT_EQ on two records fails, the
// differing field can be found by eye.
void PrintTo(const FetchedMetadata& r, std::ostream* out) {
    // Quoting present values and writing absent for nullopt keeps an empty string apart from a
    // missing value, which several tests below tell apart.
    const auto optional = [out](const char* name, const std::optional<std::string>& value) {
        *out << "\n  " << name << ": " << (value ? "\"" + *value + "\"" : "absent");
    };
    *out << "\n  title: \"" << r.title << "\"\n  abstract_text: \"" << r.abstract_text << "\"";
    // Authors print in list order, since comparing the author vectors is order-sensitive.
    for (const FetchedAuthor& author : r.authors) {
        *out << "\n  author: ";
        PrintTo(author, out);
    }
    optional("container", r.container);
    optional("publisher", r.publisher);
    optional("volume", r.volume);
    optional("issue", r.issue);
    optional("pages", r.pages);
    optional("url", r.url);
    optional("language", r.language);
    optional("issn", r.issn);
    optional("isbn", r.isbn);
    *out << "\n  source: " << r.source << "\n  date: ";
    // An unparsed date prints as absent, like the optional fields above.
    if (r.date) {
        domain::PrintTo(*r.date, out);
    } else {
        *out << "absent";
    }
}
} // namespace doi_metadata

namespace {

// Parses the fixture's whole text; a malformed file makes Json::parse throw, which fails the test
// before any mapper runs.
Json fixture(const std::string& name) {
    return Json::parse(doi_fixtures::read(name));
}

// Shorthand for expected dates; month and day are narrowed to uint8_t, so only calendar-sized
// values belong here.
domain::Date day(int32_t year, int month, int d) {
    return {year, static_cast<uint8_t>(month), static_cast<uint8_t>(d)};
}

// Display names put the first word in first, the last word in last and any words between, joined
// by single spaces, in middle: "Jean Paul de la Tour" gives Jean, "Paul de la", Tour. A single
// word lands in last only, and empty or blank input gives an all-empty author.
TEST(NameSplitting, SplitsGivenAndDisplayNamesAtRunsOfWhiteSpace) {
    struct Case {
        const char* name;
        FetchedAuthor expected;
    };
    const Case display[] = {
        {"  Ada  ", {"", "", "Ada", ""}},
        {"Jean Paul de la Tour", {"Jean", "Paul de la", "Tour", ""}},
        {"Ada\t\n Lovelace", {"Ada", "", "Lovelace", ""}},
        // A no-break space separates words like any other white space.
        {"Marie\u00a0Curie", {"Marie", "", "Curie", ""}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : display) {
        // The input is streamed after the check so a failure names its case.
        EXPECT_EQ(doi_metadata::split_display_name(c.name), c.expected) << c.name;
    }

    // split_given keeps the first word as first and all remaining words as middle.
    EXPECT_EQ(doi_metadata::split_given("Mary Ann"), (doi_metadata::GivenNames{"Mary", "Ann"}));
    // Runs of spaces collapse and the ends are trimmed, so the middle becomes "Maria Luisa".
    EXPECT_EQ(doi_metadata::split_given(" Anna  Maria   Luisa "),
              (doi_metadata::GivenNames{"Anna", "Maria Luisa"}));
    // A non-ASCII name is one word, and splitting must not cut into its multi-byte characters.
    EXPECT_EQ(doi_metadata::split_given("Hélène"), (doi_metadata::GivenNames{"Hélène", ""}));
    // Blank input gives both parts empty, the same as a default GivenNames.
    EXPECT_EQ(doi_metadata::split_given("   "), doi_metadata::GivenNames{});
}

// parse_date_parts reads the first three integers of an array as year, month and day and ignores
// the rest; other entries are skipped, so [2019, "x", 3, 14] reads 2019-3-14 while [2019.0, 3, 14]
// leaves only two integers and gives nullopt. The day must exist: 2020 is a leap year, 2019 and
// 1900 are not. Values too big for their field are rejected, not wrapped: 4294967297 cut to 32
// bits would be 1. Anything but an array gives nullopt.
TEST(Dates, DatePartsNeedThreeIntegersThatMakeARealDay) {
    struct Case {
        const char* parts;
        std::optional<domain::Date> expected;
    };
    const Case cases[] = {
        {"[2019, 3, 14]", day(2019, 3, 14)},
        {"[2020, 2, 29]", day(2020, 2, 29)},
        {"[2019, 3, 14, 9]", day(2019, 3, 14)},
        {"[2019, 3]", std::nullopt},
        {"[2019]", std::nullopt},
        {"[]", std::nullopt},
        // Floats and strings are passed over, not read as numbers.
        {"[2019.0, 3, 14]", std::nullopt},
        {"[\"2019\", 3, 14]", std::nullopt},
        {"[2019, \"x\", 3, 14]", day(2019, 3, 14)},
        {"[2019, 3.5, 3, 14]", day(2019, 3, 14)},
        {"[null, 2019, 3, 14]", day(2019, 3, 14)},
        // Impossible days.
        {"[2019, 2, 30]", std::nullopt},
        {"[2019, 2, 29]", std::nullopt},
        {"[1900, 2, 29]", std::nullopt},
        {"[2019, 13, 1]", std::nullopt},
        {"[2019, 0, 1]", std::nullopt},
        {"[2019, 4, 31]", std::nullopt},
        {"[2019, 1, 0]", std::nullopt},
        {"[2019, -1, 5]", std::nullopt},
        {"[18446744073709551615, 1, 1]", std::nullopt},
        {"[2019, 4294967297, 1]", std::nullopt},
        {"{\"year\": 2019}", std::nullopt},
        {"\"2019-03-14\"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doi_metadata::parse_date_parts(Json::parse(c.parts)), c.expected) << c.parts;
    }
}

// date_from_text trims surrounding white space, then needs exactly year-month-day with dashes and
// a real day; a time suffix, a partial date or other separators give nullopt.
TEST(Dates, TextDatesMustBeAWholeYearMonthDay) {
    struct Case {
        const char* text;
        std::optional<domain::Date> expected;
    };
    const Case cases[] = {
        {"2021-05-03", day(2021, 5, 3)},
        {"  2021-05-03\n", day(2021, 5, 3)},
        {"2021", std::nullopt},
        {"2021-05", std::nullopt},
        {"2021-05-03T10:00:00Z", std::nullopt},
        {"2019-02-30", std::nullopt},
        {"2021/05/03", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doi_metadata::date_from_text(c.text), c.expected) << c.text;
    }
}

// Tags, comments and processing instructions are removed without inserting a space, so
// H<sub>2</sub>O becomes H2O, but a '<' followed by a space or a digit, or with no closing '>' at
// all, stays as text. White space collapses to single spaces and is trimmed, and a leading
// Abstract is dropped only when it stands apart before more text: the first case reduces to
// "Abstract Cells & tissues" and loses the heading, while "Abstract" alone, "AbstractText" and
// lower-case "abstract text" are kept.
TEST(AbstractMarkup, DropsTagsButKeepsComparisonSigns) {
    struct Case {
        const char* markup;
        const char* plain;
    };
    const Case cases[] = {
        {"<jats:title>Abstract</jats:title> <jats:p>Cells &amp; tissues</jats:p>",
         "Cells & tissues"},
        {"p < 0.05 and q > 0.1", "p < 0.05 and q > 0.1"},
        {"p<0.05, n>10", "p<0.05, n>10"},
        {"<p>T &gt; 30 and p < 0.05</p>", "T > 30 and p < 0.05"},
        {"x <y without an end", "x <y without an end"},
        {"<!-- note --><?pi x?>Text", "Text"},
        {"H<sub>2</sub>O", "H2O"},
        // Entities are decoded once, in a fixed order.
        {"&amp;lt;", "&lt;"},
        {"&quot;a&quot; &apos;b&#39;", "\"a\" 'b'"},
        {"  many \n\t spaces  ", "many spaces"},
        {"Abstract  Text here", "Text here"},
        {"Abstract", "Abstract"},
        {"AbstractText", "AbstractText"},
        {"abstract text", "abstract text"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doi_metadata::strip_abstract_markup(c.markup), c.plain) << c.markup;
    }
}

// Each word is placed at each of its listed positions and the words are joined in ascending
// position order with single spaces, so a word listed at 0 and 2 appears twice. Positions only
// order the words: a jump from 0 to 7 leaves no blank. Negative, fractional, string and null
// positions and non-array entries are ignored, and any input that is not an object yields an empty
// string.
TEST(AbstractMarkup, InvertedIndexesReadInPositionOrder) {
    struct Case {
        const char* index;
        const char* text;
    };
    const Case cases[] = {
        {R"({"world": [1], "Hello": [0]})", "Hello world"},
        {R"({"a": [0, 2], "b": [1]})", "a b a"},
        // Missing positions leave no gap; odd positions are passed over.
        {R"({"a": [0], "b": [7]})", "a b"},
        {R"({"x": [-1, 1.5, "2", null], "y": [0], "z": 3})", "y"},
        {R"({})", ""},
        {R"(["Hello", "world"])", ""},
        {R"(null)", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doi_metadata::abstract_from_inverted_index(Json::parse(c.index)), c.text)
            << c.index;
    }
}

// xml_element returns the raw text between the first bare <name> tag and the next </name>, keeping
// entities and spaces; an empty element gives an empty string, while a tag with attributes, an
// unclosed tag, a close before the open, or empty input give nullopt.
TEST(XmlElement, TakesTheRawTextOfTheFirstPlainElement) {
    EXPECT_EQ(
        doi_metadata::xml_element("<a><title> T &amp; U </title><title>2</title></a>", "title"),
        " T &amp; U ");
    EXPECT_EQ(doi_metadata::xml_element("<title></title>", "title"), "");
    EXPECT_EQ(doi_metadata::xml_element("<title type=\"text\">T</title>", "title"), std::nullopt);
    EXPECT_EQ(doi_metadata::xml_element("<title>T", "title"), std::nullopt);
    EXPECT_EQ(doi_metadata::xml_element("</title><title>", "title"), std::nullopt);
    EXPECT_EQ(doi_metadata::xml_element("", "title"), std::nullopt);
}

// The expected Crossref record keeps given names split into first and middle, a family name such
// as "de la Tour" whole as last and an organisation whole as last, and it carries an ISSN, which
// some registries below lack.
TEST(RegistryMapping, ReadsACrossrefWork) {
    const FetchedMetadata expected{
        .title = "Mechanical load and the remodelling of connective tissue",
        .abstract_text = "Cells & tissues respond to mechanical load (p < 0.05).",
        .authors = {{"Mary", "Ann", "Okafor", "Department of Biology, University of Lagos"},
                    {"Jean", "Paul", "de la Tour", ""},
                    {"", "", "WHO Consortium", ""}},
        .container = "Journal of Cell Science Methods",
        .publisher = "Elsevier BV",
        .volume = "58",
        .issue = "3",
        .pages = "112-119",
        .url = "http://dx.doi.org/10.1000/xyz",
        .language = "en",
        .issn = "0021-9533",
        .source = "Crossref",
        // "published" has only a year and a month; "issued" has the day.
        .date = day(2019, 3, 14),
    };
    EXPECT_EQ(doi_metadata::map_crossref(fixture("crossref_work.json")), expected);
}

// Date candidates are tried in turn until one parses: floats, strings and the impossible 30
// February are each rejected, so the issued date 2018-12-1 is taken. Values of the wrong JSON type
// are not converted: a numeric volume or an ISSN list holding a number gives nullopt, a null
// abstract gives an empty string and an empty container-title list gives no container.
TEST(RegistryMapping, CrossrefDatesAndValuesOfTheWrongType) {
    Json answer = fixture("crossref_work.json");
    Json& work = answer["message"];
    // Floats and strings in the first date found do not make a date; the next one is read.
    work["published"] = {{"date-parts", {{2019.0, 3.0, 14.0}}}};
    work["published-online"] = {{"date-parts", {{"2019", "3", "14"}}}};
    work["published-print"] = {{"date-parts", {{2019, 2, 30}}}};
    work["issued"] = {{"date-parts", {{2018, 12, 1}}}};
    work["volume"] = 58;
    work["ISSN"] = {1234};
    work["abstract"] = nullptr;
    work["container-title"] = Json::array();
    auto record = doi_metadata::map_crossref(answer);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->date, day(2018, 12, 1));
    EXPECT_EQ(record->volume, std::nullopt);
    EXPECT_EQ(record->issn, std::nullopt);
    EXPECT_EQ(record->abstract_text, "");
    EXPECT_EQ(record->container, std::nullopt);

    // With no candidate holding a full valid day, the work is still returned, only without a date.
    work["issued"] = {{"date-parts", {{2019, 3}}}};
    work["published"] = {{"date-parts", {{2019, 3}}}};
    record = doi_metadata::map_crossref(answer);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->date, std::nullopt);
}

// OpenAlex rebuilds the abstract from its inverted index and splits display names, so the second
// author's middle is "Paul de la" here, where Crossref keeps "de la Tour" as the family name; no
// ISSN is expected.
TEST(RegistryMapping, ReadsAnOpenAlexWork) {
    const FetchedMetadata expected{
        .title = "Mechanical load and the remodelling of connective tissue",
        .abstract_text = "Cells respond to mechanical load. Load remodels tissue.",
        .authors = {{"Mary", "Ann", "Okafor", "Department of Biology, University of Lagos"},
                    {"Jean", "Paul de la", "Tour", ""}},
        .container = "Journal of Cell Science Methods",
        .publisher = "Elsevier BV",
        .volume = "58",
        .issue = "3",
        .pages = "112-119",
        .url = "https://doi.org/10.1000/xyz",
        .language = "en",
        .source = "OpenAlex",
        .date = day(2019, 3, 14),
    };
    EXPECT_EQ(doi_metadata::map_openalex(fixture("openalex_work.json")), expected);
}

// A null title falls back to display_name, a null primary_location leaves container and url unset,
// a null inverted index gives an empty abstract and a bare year gives no date. Pages come from
// first_page and last_page: a one-sided or half-empty pair gives its non-empty side, while two
// empty strings or numeric values give nullopt.
TEST(RegistryMapping, OpenAlexPagesTitleFallbackAndMissingLocation) {
    Json answer = fixture("openalex_work.json");
    answer["title"] = nullptr;
    answer["display_name"] = "The display name";
    answer["primary_location"] = nullptr;
    answer["abstract_inverted_index"] = nullptr;
    answer["publication_date"] = "2019";
    struct Case {
        Json first;
        Json last;
        std::optional<std::string> pages;
    };
    const Case cases[] = {
        {"7", nullptr, "7"}, {nullptr, "9", "9"},    {"", "9", "9"},
        {"12", "", "12"},    {"", "", std::nullopt}, {12, 19, std::nullopt},
    };
    for (const Case& c : cases) {
        // The whole biblio object is replaced in each case, with volume null, so no earlier case
        // carries over.
        answer["biblio"] = {{"volume", nullptr}, {"first_page", c.first}, {"last_page", c.last}};
        const auto record = doi_metadata::map_openalex(answer);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->title, "The display name");
        EXPECT_EQ(record->pages, c.pages) << c.first << " " << c.last;
        EXPECT_EQ(record->volume, std::nullopt);
        EXPECT_EQ(record->container, std::nullopt);
        EXPECT_EQ(record->url, std::nullopt);
        EXPECT_EQ(record->abstract_text, "");
        EXPECT_EQ(record->date, std::nullopt);
    }
}

// The expected record holds only title, abstract, authors, container and date; publisher, volume,
// issue, pages, url, language and identifiers stay absent.
TEST(RegistryMapping, ReadsASemanticScholarPaper) {
    const FetchedMetadata expected{
        .title = "Mechanical load and the remodelling of connective tissue",
        // Taken as it is: the graph serves plain text.
        .abstract_text = "Cells & tissues respond to mechanical load (p < 0.05).",
        .authors = {{"M.", "", "Okafor", ""}, {"J.", "", "Smith", ""}},
        .container = "Journal of Cell Science Methods",
        .source = "Semantic Scholar",
        .date = day(2019, 3, 14),
    };
    EXPECT_EQ(doi_metadata::map_semantic_scholar(fixture("semantic_scholar_paper.json")), expected);

    Json answer = fixture("semantic_scholar_paper.json");
    // An empty venue gives no container, a null abstract an empty string, and an author without a
    // name is dropped rather than rejecting the paper.
    answer["venue"] = "";
    answer["abstract"] = nullptr;
    answer["authors"] = {{{"name", "É Durand"}}, {{"name", "Ng"}}, {{"authorId", "1"}}};
    const auto sparse = doi_metadata::map_semantic_scholar(answer);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->container, std::nullopt);
    EXPECT_EQ(sparse->abstract_text, "");
    // Only a one-character ASCII initial gets its point.
    const std::vector<FetchedAuthor> more = {{"É", "", "Durand", ""}, {"", "", "Ng", ""}};
    EXPECT_EQ(sparse->authors, more);
}

// The expected DataCite record has no container, volume, issue, pages or ISSN, and non-ASCII
// characters in title and abstract pass through unchanged.
TEST(RegistryMapping, ReadsADataCiteRecord) {
    const FetchedMetadata expected{
        .title = "Tidal pool temperatures, 2015\u20132019",
        .abstract_text = "Hourly temperatures of 40 pools; readings where T > 30 \u00b0C and "
                         "p < 0.05 are flagged.",
        .authors =
            {
                // DataCite's default affiliations are plain strings.
                {"Marie", "Salomea", "Curie", "University of Paris"},
                {"Mary", "Ann", "Okafor", "University of Lagos"},
                // An organisation keeps its whole name, as Crossref's do.
                {"", "", "Marine Data Collective", ""},
            },
        .publisher = "Dryad",
        .url = "https://datadryad.org/stash/dataset/doi:10.5061/dryad.abc123",
        .language = "en",
        .source = "DataCite",
        // The first "Issued" date, not the first date.
        .date = day(2020, 5, 4),
    };
    EXPECT_EQ(doi_metadata::map_datacite(fixture("datacite_doi.json")), expected);
}

// A creator with only a name is split as a display name unless it holds a comma; then the part
// before the comma is the family name and the rest is split into first and middle, and affiliation
// objects give their name. A creator with no name is dropped and a non-string givenName is
// ignored. Only the first Abstract description and the first Issued date are read, so a non-string
// description and the bare year 2020 are not replaced by the later valid entries. An empty
// publisher gives nullopt.
TEST(RegistryMapping, DataCiteCreatorsAndDescriptions) {
    Json answer = fixture("datacite_doi.json");
    Json& attributes = answer["data"]["attributes"];
    attributes["creators"] = Json::parse(R"([
        {"name": "Ada Lovelace"},
        {"name": "Hopper, Grace Brewster Murray", "affiliation": [{"name": "Yale"}]},
        {"affiliation": ["Nowhere"]},
        {"familyName": "Noether", "givenName": 7}
    ])");
    attributes["descriptions"] = Json::parse(R"([
        {"description": ["not", "text"], "descriptionType": "Abstract"},
        {"description": "Second abstract", "descriptionType": "Abstract"}
    ])");
    attributes["dates"] = Json::parse(R"([{"date": "2020", "dateType": "Issued"},
                                          {"date": "2020-05-04", "dateType": "Issued"}])");
    attributes["publisher"] = "";
    const auto record = doi_metadata::map_datacite(answer);
    ASSERT_TRUE(record);
    const std::vector<FetchedAuthor> authors = {
        {"Ada", "", "Lovelace", ""},
        {"Grace", "Brewster Murray", "Hopper", "Yale"},
        {"", "", "Noether", ""},
    };
    EXPECT_EQ(record->authors, authors);
    EXPECT_EQ(record->abstract_text, "");
    EXPECT_EQ(record->date, std::nullopt);
    EXPECT_EQ(record->publisher, std::nullopt);
}

// Unpaywall's expected record has no abstract, volume, issue, pages or language, and the middle
// "Paul de la" shows its authors split as display names.
TEST(RegistryMapping, ReadsAnUnpaywallRecord) {
    const FetchedMetadata expected{
        .title = "Mechanical load and the remodelling of connective tissue",
        .authors = {{"Mary", "Ann", "Okafor", "Department of Biology, University of Lagos"},
                    {"Jean", "Paul de la", "Tour", ""}},
        .container = "Journal of Cell Science Methods",
        .publisher = "Elsevier BV",
        .url = "https://doi.org/10.1000/xyz",
        .source = "Unpaywall",
        .date = day(2019, 3, 14),
    };
    EXPECT_EQ(doi_metadata::map_unpaywall(fixture("unpaywall_doi.json")), expected);

    // The older author list, Crossref's given and family names, reads as well.
    Json answer = fixture("unpaywall_doi.json");
    // In the older form the given names split as split_given does, "Mary Ann" giving Mary and Ann,
    // and the family name becomes last.
    answer["z_authors"] = Json::parse(R"([{"given": "Mary Ann", "family": "Okafor",
                                          "sequence": "first"}])");
    // An empty journal name gives no container.
    answer["journal_name"] = "";
    const auto older = doi_metadata::map_unpaywall(answer);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->authors, (std::vector<FetchedAuthor>{{"Mary", "Ann", "Okafor", ""}}));
    EXPECT_EQ(older->container, std::nullopt);
}

// Table-driven: every mapper accepts its unchanged fixture but rejects an empty object, an array,
// and any answer whose title or author list yields nothing usable.
TEST(RegistryMapping, AnswersWithoutTitleOrAuthorsAreRejected) {
    using Mapper = std::optional<FetchedMetadata> (*)(const Json&);
    struct Registry {
        const char* fixture;
        Mapper map;
        Json::json_pointer record; // where the work's members live
        const char* title;         // the member the title comes from
        const char* authors;       // the member the authors come from
    };
    const Registry registries[] = {
        {"crossref_work.json", doi_metadata::map_crossref, Json::json_pointer("/message"), "title",
         "author"},
        {"openalex_work.json", doi_metadata::map_openalex, Json::json_pointer(""), "title",
         "authorships"},
        {"semantic_scholar_paper.json", doi_metadata::map_semantic_scholar, Json::json_pointer(""),
         "title", "authors"},
        {"datacite_doi.json", doi_metadata::map_datacite, Json::json_pointer("/data/attributes"),
         "titles", "creators"},
        {"unpaywall_doi.json", doi_metadata::map_unpaywall, Json::json_pointer(""), "title",
         "z_authors"},
    };
    // Puts a test title into the shape each registry uses: Crossref holds titles in an array of
    // strings, DataCite in a list of objects with a title member, the rest as a bare value.
    const auto title_value = [](const Registry& r, Json text) -> Json {
        if (std::string(r.fixture) == "crossref_work.json") {
            return Json::array({text});
        }
        if (std::string(r.fixture) == "datacite_doi.json") {
            return Json::array({{{"title", text}}});
        }
        return text;
    };
    for (const Registry& r : registries) {
        const Json good = fixture(r.fixture);
        ASSERT_TRUE(r.map(good)) << r.fixture;
        ASSERT_TRUE(r.map(Json::object()) == std::nullopt) << r.fixture;
        ASSERT_TRUE(r.map(Json::array()) == std::nullopt) << r.fixture;

        // Blank strings count as no title, the same as a number or null.
        for (const Json& title : {Json(""), Json("  \n "), Json(42), Json(nullptr)}) {
            Json answer = good;
            answer[r.record][r.title] = title_value(r, title);
            // OpenAlex falls back to display_name, so both members are spoiled or the record would
            // still have a title.
            if (std::string(r.fixture) == "openalex_work.json") {
                answer["display_name"] = title;
            }
            EXPECT_EQ(r.map(answer), std::nullopt) << r.fixture << " title " << title;
        }
        // An empty list, null, a plain string, one entry whose name members are all blank, and one
        // empty object: none yields an author, so each answer is rejected.
        for (const Json& authors :
             {Json::array(), Json(nullptr), Json("Ada Lovelace"),
              Json::array({{{"name", "  "}, {"raw_author_name", " "}, {"family", ""}}}),
              Json::array({Json::object()})}) {
            Json answer = good;
            answer[r.record][r.authors] = authors;
            EXPECT_EQ(r.map(answer), std::nullopt) << r.fixture << " authors " << authors;
        }
    }
}

// The expected text shows entities decoded while markup such as <i> stays in the summary rather
// than being stripped. The url is the configured site, then /abs/, then the id passed in.
TEST(RegistryMapping, ReadsAnArxivEntryWithItsEntitiesDecoded) {
    const FetchedMetadata expected{
        .title = "Sparse Attention & the Limits of Long-Context Models",
        .abstract_text = "We show that sparse attention <i>cannot</i> recover dense behaviour "
                         "when p < 0.05 & n > 10.",
        // The blank name is passed over.
        .authors = {{"Ada", "", "Lovelace", ""}, {"Jos\u00e9", "de la", "Cruz", ""}},
        .url = std::string(util::config::arxiv_site_url) + "/abs/2101.00001",
        .source = "arXiv",
        .date = day(2020, 12, 31),
    };
    EXPECT_EQ(doi_metadata::map_arxiv(doi_fixtures::read("arxiv_entry.atom"), "2101.00001"),
              expected);
}

TEST(RegistryMapping, ArxivFeedsWithoutAPreprintAreRejected) {
    // The API's error report is an entry too, with a title and an author of its own.
    EXPECT_EQ(doi_metadata::map_arxiv(doi_fixtures::read("arxiv_error.atom"), "2101.0000x"),
              std::nullopt);
    // A feed with no entry is rejected.
    EXPECT_EQ(doi_metadata::map_arxiv(doi_fixtures::read("arxiv_empty.atom"), "2101.99999"),
              std::nullopt);

    const std::string entry = doi_fixtures::read("arxiv_entry.atom");
    // Cuts the feed before its first </author>, leaving unclosed XML that must be rejected.
    const std::string cut = entry.substr(0, entry.find("</author>"));
    // Removes the first title element: 8 is the length of "</title>", so the erase runs from
    // "<title>Sparse" through its closing tag.
    const std::string no_title = [&] {
        std::string text = entry;
        const size_t from = text.find("<title>Sparse");
        text.erase(from, text.find("</title>", from) + 8 - from);
        return text;
    }();
    const std::string blank_title = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>"
                                    "<title> \n </title><author><name>A B</name></author>"
                                    "</entry></feed>";
    const std::string no_author = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>"
                                  "<title>T</title><author><name> </name></author>"
                                  "</entry></feed>";
    // Besides the edited feeds, empty text, plain text and JSON are rejected rather than read.
    const std::string cases[] = {
        cut, no_title, blank_title, no_author, "", "not xml at all", "{\"title\": \"JSON\"}"};
    for (const std::string& text : cases) {
        EXPECT_EQ(doi_metadata::map_arxiv(text, "2101.00001"), std::nullopt) << text;
    }

    // Without a time the date is still read; a bare year gives none.
    const std::string minimal = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>"
                                "<published>2021-02-03</published><title>T</title>"
                                "<author><name>Ada</name></author></entry></feed>";
    // An old-style id with a slash goes into the address unchanged.
    const auto record = doi_metadata::map_arxiv(minimal, "hep-th/9901001");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->date, day(2021, 2, 3));
    EXPECT_EQ(record->abstract_text, "");
    EXPECT_EQ(record->url, std::string(util::config::arxiv_site_url) + "/abs/hep-th/9901001");
}

} // namespace
