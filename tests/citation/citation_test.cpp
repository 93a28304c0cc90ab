/*
 * Exercises the citation module end to end. It checks how item metadata becomes a CitationSource
 * and then a CSL-JSON entry, which fields each kind of work lacks, and how references come out of
 * CSL styles rendered by external processor child processes. The Citation fixture writes style
 * bodies into the citation_styles table so that tests can vary what render_reference and prepare
 * find under an id. Caching and pooling are observed from outside: engine::parse_count counts
 * style parses, and util::child_process::running lists live processors. CitationEngine changes
 * engine settings per test and restores the defaults before the base teardown.
 */
#include "citation/citation.h"
#include "citation/processor.h"

#include "domain/item_types.h"
#include "domain/resource_schema.h"
#include "fixtures.h"
#include "library.h"
#include "util/child_process.h"
#include "util/text.h"
#include "waiting.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <set>

using namespace citation;
using namespace std::chrono;
using Json = nlohmann::json;

namespace {

// Two authors, a full day date, a DOI and a venue; the exact reference strings expected in several
// tests below depend on these values, so changing any of them changes those expectations.
CitationSource paper() {
    return CitationSource::from("Sparse coding of natural images",
                                {"Olshausen, Bruno A.", "Field, David J."}, "paper",
                                year_month_day{1996y, June, 13d},
                                {{"DOI", "10.1038/381607a0"}, {"publicationTitle", "Nature"}});
}

// A single author and a publisher with no DOI, so styles show their book layout without a link.
CitationSource book() {
    return CitationSource::from("The Structure of Scientific Revolutions", {"Kuhn, Thomas S."},
                                "book", year_month_day{1962y, January, 1d},
                                {{"publisher", "University of Chicago Press"}});
}

// No creators and no issued date, so styles must fall back to their no-date wording and to the
// access date and URL.
CitationSource website() {
    return CitationSource::from(
        "Citation Style Language", {}, "website", std::nullopt,
        {{"url", "https://citationstyles.org/"}, {"accessDate", "2024-03-05"}});
}

// A style whose entry is a fixed label and the title, so that a test can tell bodies apart.
std::string labelled_style(const std::string& label) {
    // The label is spliced between two raw literals without escaping, so it must not contain a
    // double quote, an ampersand or an angle bracket, or the XML breaks. Only the bibliography
    // layout prints the label, as label, colon, space, title; that is the text render_reference
    // returns in the tests below.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info>
    <title>Labelled</title>
    <id>http://example.org/styles/labelled</id>
    <updated>2024-01-01T00:00:00+00:00</updated>
  </info>
  <citation><layout><text variable="title"/></layout></citation>
  <bibliography><layout><text value=")" +
           label + R"(: "/><text variable="title"/></layout></bibliography>
</style>
)";
}

// Adds only store_style; home(), errors_log() and the database come from the LibraryTest base.
class Citation : public test_support::LibraryTest {
protected:
    // Passing std::nullopt for csl gives a row that has no style body, which the broken-style test
    // relies on.
    void store_style(const std::string& id, const std::optional<std::string>& csl) {
        // An upsert: ?1 fills both id and name, and on conflict only csl is replaced, so a second
        // call under the same id swaps the body in place. The stored-style and parse-count tests
        // depend on that.
        db::lock()->execute("INSERT INTO citation_styles (id, name, csl, downloaded_at) "
                            "VALUES (?1, ?1, ?2, 0) ON CONFLICT(id) DO UPDATE SET csl = ?2",
                            id, csl);
    }
};

} // namespace

// Checks that from() keeps text as given and parses only the access date.
TEST(CitationSource, TakesItsMetadataVerbatimAndTheAccessDateOnlyAsYearMonthDay) {
    const auto source = CitationSource::from(" Title ", {"A, B"}, "book", std::nullopt,
                                             {{"DOI", ""},
                                              {"publicationTitle", "Venue"},
                                              {"url", "https://x.org"},
                                              {"publisher", ""},
                                              {"accessDate", "2024-03-05"},
                                              {"abstractNote", "ignored"}});
    // The surrounding spaces survive, so from() does no trimming of the title.
    EXPECT_EQ(source.title, " Title ");
    // An empty DOI still yields a present optional holding an empty string; compare the bare case
    // below, where an absent key leaves the optional empty.
    EXPECT_EQ(source.doi, "");
    EXPECT_EQ(source.container_title, "Venue");
    EXPECT_EQ(source.url, "https://x.org");
    EXPECT_EQ(source.publisher, "");
    EXPECT_EQ(source.access_date, year_month_day(2024y, March, 5d));

    // With no metadata at all, every optional field stays unset and no CSL variable is produced.
    const auto bare = CitationSource::from("T", {}, "paper", std::nullopt, {});
    EXPECT_FALSE(bare.doi || bare.container_title || bare.url || bare.publisher ||
                 bare.access_date || bare.date_text || bare.original_date_text);
    EXPECT_TRUE(bare.variables.empty());

    // The other fields go under their CSL names; of several fields for one variable the first
    // filled one counts, and blank ones count for nothing.
    const auto thesis = CitationSource::from("T", {}, "paper", std::nullopt,
                                             {{"pages", "12\u201319"},
                                              {"issue", "3/4"},
                                              {"volume", " "},
                                              {"series", ""},
                                              {"seriesTitle", "Lecture Notes"},
                                              {"university", "MIT"},
                                              {"thesisType", "PhD thesis"},
                                              {"place", "Cambridge"},
                                              {"extra", "x"},
                                              {"rights", "no CSL variable"},
                                              {"date", "2020"},
                                              {"originalDate", "1990"}});
    // Worked through the input: volume is only a space and series is empty, so neither appears,
    // and seriesTitle fills collection-title. university becomes publisher, place fills both
    // publisher-place and event-place, extra becomes note, and rights has no entry. date and
    // originalDate go to their own text fields instead of this map.
    EXPECT_EQ(thesis.variables, (std::map<std::string, std::string>{
                                    {"page", "12\u201319"},
                                    {"issue", "3/4"},
                                    {"collection-title", "Lecture Notes"},
                                    {"publisher", "MIT"},
                                    {"genre", "PhD thesis"},
                                    {"publisher-place", "Cambridge"},
                                    {"event-place", "Cambridge"},
                                    {"note", "x"},
                                }));
    // The date text is kept as entered; it is parsed only later, when the entry is built.
    EXPECT_EQ(thesis.date_text, "2020");
    EXPECT_EQ(thesis.original_date_text, "1990");

    // Only a plain year-month-day that names a real calendar day is accepted. Single-digit month
    // and day parts are fine, but a leading space, a time part, an impossible day such as the 30th
    // of February, or a written-out month gives no date.
    const struct {
        const char* text;
        std::optional<year_month_day> date;
    } dates[] = {
        {"2024-03-05", year_month_day(2024y, March, 5d)},
        {"2024-3-5", year_month_day(2024y, March, 5d)},
        {"2024-02-30", std::nullopt},
        {"2024-03-05T10:00:00Z", std::nullopt},
        {" 2024-03-05", std::nullopt},
        {"March 5, 2024", std::nullopt},
        {"", std::nullopt},
    };
    // Each text is the only metadata, and streaming c.text names the failing row in the test
    // output.
    for (const auto& c : dates) {
        EXPECT_EQ(CitationSource::from("T", {}, "website", std::nullopt, {{"accessDate", c.text}})
                      .access_date,
                  c.date)
            << c.text;
    }
}

// missing_citation_fields lists labels in a fixed order: title, then author, then year, then what
// the kind needs.
TEST(MissingCitationFields, NameWhatTheKindAsksForInOrder) {
    using Labels = std::vector<std::string_view>;
    // When dated is true the row gets a fixed date; otherwise the year can come only from a date
    // text in metadata.
    const auto make = [](std::string title, std::vector<std::string> authors, std::string kind,
                         bool dated, std::map<std::string, std::string> metadata) {
        return CitationSource::from(
            std::move(title), std::move(authors), std::move(kind),
            dated ? std::optional(year_month_day(2020y, May, 1d)) : std::nullopt, metadata);
    };
    // A whitespace-only title counts as missing. "Book" in capitals gets no kind-specific demand,
    // so kinds must match exactly. A website needs a URL and an access date that parses, but no
    // creator or year. "20201" is refused even though it holds four digits in a row, so the year
    // is not found by a plain digit search.
    const struct {
        CitationSource source;
        Labels missing;
    } cases[] = {
        {make("", {}, "paper", false, {}),
         {"Title", "At least one author", "Publication year", "Journal or venue"}},
        {make("T", {"A"}, "preprint", true, {}), {"Journal or venue"}},
        {make("T", {"A"}, "paper", true, {{"publicationTitle", "J"}}), {}},
        // A key that is present counts, even with an empty value.
        {make("T", {"A"}, "book", true, {{"publisher", ""}}), {}},
        {make("T", {"A"}, "book", false, {}), {"Publication year", "Publisher"}},
        // A website needs no creator and no date.
        {make("T", {}, "website", false, {{"url", "u"}, {"accessDate", "2024-01-02"}}), {}},
        {make("T", {}, "website", false, {{"url", "u"}, {"accessDate", "last week"}}),
         {"Date last visited"}},
        {make("T", {}, "website", false, {}), {"URL", "Date last visited"}},
        {make(" \t ", {"A"}, "video", true, {}), {"Title"}},
        {make("T", {}, "video", false, {}), {"At least one author", "Publication year"}},
        // Kinds compare exactly.
        {make("T", {"A"}, "Book", true, {}), {}},
        // A year entered alone is the publication year; a text without one is not.
        {make("T", {"A"}, "video", false, {{"date", "2020"}}), {}},
        {make("T", {"A"}, "video", false, {{"date", "Spring 2019"}}), {}},
        {make("T", {"A"}, "video", false, {{"date", "n.d."}}), {"Publication year"}},
        {make("T", {"A"}, "video", false, {{"date", "20201"}}), {"Publication year"}},
    };
    // entry_json is printed beside a failure so that the input behind it is visible.
    for (const auto& c : cases) {
        EXPECT_EQ(missing_citation_fields(c.source), c.missing)
            << c.source.kind << " " << entry_json(c.source);
    }
}

// The comparison is between parsed JSON values, so key order and whitespace in the output do not
// matter. Names in "Family, Given" form are split into family and given parts, and dates become
// date-parts arrays.
TEST(EntryJson, CarriesEveryFieldTheStyleCanUse) {
    // front() is the paper record; fully_filled() follows item_types::all(), as the count check in
    // the three-style test asserts.
    const auto paper = citation_fixtures::fully_filled().front().source();
    EXPECT_EQ(Json::parse(entry_json(paper)), Json::parse(R"({
        "type": "article-journal",
        "title": "Sparse coding of natural images",
        "author": [{"family": "Olshausen", "given": "Bruno A."},
                   {"family": "Field", "given": "David J."}],
        "issued": {"date-parts": [[1996, 6, 13]]},
        "accessed": {"date-parts": [[2024, 3, 5]]},
        "DOI": "10.1038/381607a0",
        "URL": "https://www.nature.com/articles/381607a0",
        "ISBN": "978-0-00-000000-2",
        "ISSN": "0028-0836",
        "PMCID": "PMC1234567",
        "PMID": "8637596",
        "abstract": "Receptive fields emerge from sparse codes.",
        "archive": "Nature Archive",
        "archive_location": "Box 3",
        "call-number": "QP1",
        "citation-key": "olshausen1996",
        "collection-number": "12",
        "collection-title": "Letters to Nature",
        "container-title": "Nature",
        "container-title-short": "Nat.",
        "event-place": "London",
        "issue": "6583",
        "language": "en",
        "note": "Received 1 March 1996",
        "number-of-pages": "3",
        "number-of-volumes": "2",
        "page": "607-609",
        "part-number": "2",
        "part-title": "Vision",
        "publisher": "Nature Publishing Group",
        "publisher-place": "London",
        "section": "Letters",
        "source": "PubMed",
        "title-short": "Sparse coding",
        "volume": "381"
    })"));

    // Every field of every item type reaches the entry, save those CSL has no variable for.
    const std::set<std::string> without_variable = {"rights", "seriesText", "sessionTitle"};
    // What this loop checks is that the fixture record fills every schema field of its kind, apart
    // from title and the three fields with no variable. That keeps the full-record formatting test
    // covering each field.
    for (const auto& record : citation_fixtures::fully_filled()) {
        const std::string entry = entry_json(record.source());
        for (const auto& field : domain::resource_schema::fields_for(record.kind)) {
            const std::string key(field.key);
            if (key == "title" || without_variable.contains(key)) {
                continue;
            }
            // ASSERT stops the test at the first gap, so a field newly added to the schema without
            // a fixture value fails here by name.
            ASSERT_TRUE(record.metadata.contains(key)) << record.kind << " lacks " << key;
        }
    }
}

// The CSL type depends on the kind and on which fields are filled. thesisType with university
// makes a thesis, but a journal title wins over thesisType. A conference name counts when
// publicationTitle is only blank. bookTitle turns a book into a chapter. Unknown kinds and wrongly
// cased kinds become document.
TEST(EntryJson, TellsKindsOfWorkApartByTheirFields) {
    const struct {
        const char* kind;
        std::map<std::string, std::string> metadata;
        const char* type;
    } cases[] = {
        {"paper", {{"publicationTitle", "J"}}, "article-journal"},
        {"paper", {{"thesisType", "PhD thesis"}, {"university", "MIT"}}, "thesis"},
        {"paper", {{"thesisType", "PhD thesis"}, {"publicationTitle", "J"}}, "article-journal"},
        {"paper", {{"proceedingsTitle", "Proceedings"}}, "paper-conference"},
        {"paper", {{"conferenceName", "Meeting"}, {"publicationTitle", " "}}, "paper-conference"},
        {"book", {{"publisher", "P"}}, "book"},
        {"book", {{"bookTitle", "Collected Papers"}}, "chapter"},
        {"presentation", {}, "speech"},
        {"preprint", {}, "article"},
        {"dataset", {}, "dataset"},
        {"audio", {}, "song"},
        {"video", {}, "motion_picture"},
        {"website", {{"blogTitle", "B"}}, "webpage"},
        {"custom", {}, "document"},
        {"Paper", {}, "document"},
    };
    // Only the "type" member of the parsed entry is compared; the metadata dump identifies the
    // failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(Json::parse(entry_json(
                      CitationSource::from("T", {}, c.kind, std::nullopt, c.metadata)))["type"],
                  c.type)
            << c.kind << " " << Json(c.metadata).dump();
    }
}

TEST(EntryJson, DatesKeepThePrecisionTheyWereEnteredWith) {
    // A row date wins over the text, so a year-only text with a row date still gives three date
    // parts. Surrounding spaces are trimmed. A month of 13, a trailing dash or a written month
    // fall back to a raw date, and blank text leaves "issued" out.
    const struct {
        std::optional<year_month_day> row;
        const char* text;
        const char* issued; // JSON, or "" for none
    } cases[] = {
        {std::nullopt, "2020", R"({"date-parts": [[2020]]})"},
        {std::nullopt, "2020-05", R"({"date-parts": [[2020, 5]]})"},
        {std::nullopt, " 2020-05-17 ", R"({"date-parts": [[2020, 5, 17]]})"},
        {std::nullopt, "May 2020", R"({"raw": "May 2020"})"},
        {std::nullopt, "2020-13", R"({"raw": "2020-13"})"},
        {std::nullopt, "2020-", R"({"raw": "2020-"})"},
        {std::nullopt, "  ", ""},
        {year_month_day{2020y, May, 17d}, "2020", R"({"date-parts": [[2020, 5, 17]]})"},
    };
    for (const auto& c : cases) {
        const auto item = Json::parse(
            entry_json(CitationSource::from("T", {}, "paper", c.row, {{"date", c.text}})));
        // An empty expected string stands for the key being absent, because an empty JSON text
        // cannot be parsed.
        if (std::string_view(c.issued).empty()) {
            EXPECT_FALSE(item.contains("issued")) << c.text;
        } else {
            EXPECT_EQ(item["issued"], Json::parse(c.issued)) << c.text;
        }
    }
    // originalDate goes through the same parsing and lands under original-date.
    const auto original = Json::parse(entry_json(
        CitationSource::from("T", {}, "book", std::nullopt, {{"originalDate", "1979"}})));
    EXPECT_EQ(original["original-date"], Json::parse(R"({"date-parts": [[1979]]})"));
}

// Styles are named by their short ids. Each expected value is the whole reference text, compared
// against the returned optional.
TEST_F(Citation, FormatsWellKnownStylesWithEverythingTheUserFilledIn) {
    const struct {
        const char* style;
        CitationSource source;
        const char* reference;
    } cases[] = {
        {"apa", paper(),
         "Olshausen, B. A., & Field, D. J. (1996). Sparse coding of natural images. Nature. "
         "https://doi.org/10.1038/381607a0"},
        {"apa", book(),
         "Kuhn, T. S. (1962). The Structure of Scientific Revolutions. University of Chicago "
         "Press."},
        {"apa", website(),
         "Citation Style Language. (n.d.). Retrieved March 5, 2024, from "
         "https://citationstyles.org/"},
        {"ieee", paper(),
         "B. A. Olshausen and D. J. Field, “Sparse coding of natural images,” Nature, Jun. 1996, "
         "doi: 10.1038/381607a0."},
        {"ieee", book(),
         "T. S. Kuhn, The Structure of Scientific Revolutions. University of Chicago Press, "
         "1962."},
        {"ieee", website(),
         "“Citation Style Language.” Accessed: Mar. 05, 2024. [Online]. Available: "
         "https://citationstyles.org/"},
        // A journal article without volume, issue or pages is, to Chicago, ahead of print.
        {"chicago-author-date", paper(),
         "Olshausen, Bruno A., and David J. Field. 1996. “Sparse Coding of Natural Images.” "
         "Nature, ahead of print, June 13. https://doi.org/10.1038/381607a0."},
        {"chicago-author-date", book(),
         "Kuhn, Thomas S. 1962. The Structure of Scientific Revolutions. University of Chicago "
         "Press."},
        {"chicago-author-date", website(),
         "“Citation Style Language.” n.d. Accessed March 5, 2024. https://citationstyles.org/."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_reference(c.source, c.style), c.reference) << c.style;
    }
}

// Numbered styles would normally open with a label such as a bracketed number; each expected
// prefix starts straight at the authors.
TEST_F(Citation, NumberedStylesLeaveTheirNumberOut) {
    const struct {
        const char* style;
        const char* start;
    } cases[] = {
        {"ieee", "B. A. Olshausen and D. J. Field"},
        {"nature", "Olshausen, B. A. & Field, D. J."},
        {"institute-of-physics-numeric", "Olshausen B A and Field D J"},
        {"springer-lecture-notes-in-computer-science", "Olshausen, B.A., Field, D.J.:"},
    };
    for (const auto& c : cases) {
        const auto reference = render_reference(paper(), c.style);
        // ASSERT first, so that the dereference on the next line never touches an empty optional.
        ASSERT_TRUE(reference) << c.style;
        // Only the leading characters are compared, the length of the expected start, so the rest
        // of each style's layout is free to vary.
        EXPECT_EQ(reference->substr(0, std::string_view(c.start).size()), c.start) << c.style;
    }
}

// Straight quotes in a title come out as typographic quotes in APA, while newlines and non-Latin
// scripts pass through unchanged.
TEST_F(Citation, TitlesKeepQuotesLineBreaksAndOtherScripts) {
    const struct {
        const char* title;
        const char* reference;
    } cases[] = {
        {"The \"hard\" problem", "Doe, J. (2020). The “hard” problem. Mind."},
        {"First line\nsecond line", "Doe, J. (2020). First line\nsecond line. Mind."},
        {"量子コンピューティング入門", "Doe, J. (2020). 量子コンピューティング入門. Mind."},
        {"Квантовая механика", "Doe, J. (2020). Квантовая механика. Mind."},
    };
    for (const auto& c : cases) {
        // "Doe, Jane" is split at the comma, which is why APA shows "Doe, J.".
        const auto source =
            CitationSource::from(c.title, {"Doe, Jane"}, "paper", year_month_day{2020y, May, 1d},
                                 {{"publicationTitle", "Mind"}});
        EXPECT_EQ(render_reference(source, "apa"), c.reference);
    }
}

// Every id in the list must give std::nullopt rather than an exception. That covers a row without
// a body, text that is not XML, HTML holding a style element, a body cut short, a dependent style,
// an empty id and a wrongly cased built-in id.
TEST_F(Citation, UnknownAndBrokenStylesGiveNone) {
    store_style("builtin-like", std::nullopt);
    store_style("not-xml", "this is not a style");
    store_style("html", "<html><body><style>p {}</style></body></html>");
    // Keeping only the first 300 characters leaves the XML unclosed.
    store_style("truncated", labelled_style("Cut").substr(0, 300));
    std::string dependent = labelled_style("Dep");
    // Inserting a parent link just before the updated element, inside info, makes the style
    // dependent, which the engine refuses to render.
    dependent.replace(
        dependent.find("<updated>"), 0,
        R"(<link href="http://www.zotero.org/styles/apa" rel="independent-parent"/>)");
    store_style("dependent", dependent);
    // "acta-amazonica" is a catalogue id, but nothing was downloaded under it.
    for (const char* id : {"no-such-style", "", "APA", "builtin-like", "not-xml", "html",
                           "truncated", "dependent", "acta-amazonica", "alphanumeric"}) {
        EXPECT_EQ(render_reference(paper(), id), std::nullopt) << id;
    }
    // A failure does not spoil the processor for the styles that work.
    EXPECT_TRUE(render_reference(paper(), "apa"));
}

// A stored body is looked up again on each call, so replacing it changes the next reference. A
// stored row under a built-in id is ignored.
TEST_F(Citation, StoredStylesAreReadAfreshWhileBuiltInOnesWin) {
    store_style("labelled", labelled_style("One"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "One: Sparse coding of natural images");
    store_style("labelled", labelled_style("Two"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "Two: Sparse coding of natural images");

    const auto apa = render_reference(paper(), "apa");
    store_style("apa", labelled_style("Downloaded"));
    // Storing "apa" after the first render leaves the output as it was, which shows the built-in
    // body is used in place of the stored one.
    EXPECT_EQ(render_reference(paper(), "apa"), apa);
}

// parse_count rises by one for each style body the engine parses. Rendering twice and then from a
// second thread costs one parse in total, so parsed styles are shared across threads and kept
// until the stored body changes.
TEST_F(Citation, AStyleIsParsedOnceForTheWholeRunUntilItsBodyChanges) {
    const size_t before = engine::parse_count();
    EXPECT_TRUE(render_reference(paper(), "ieee"));
    EXPECT_TRUE(render_reference(book(), "ieee"));
    // std::async with launch::async runs the call on another thread, and .get() waits for it
    // before the count is read.
    std::async(std::launch::async, [] { EXPECT_TRUE(render_reference(paper(), "ieee")); }).get();
    EXPECT_EQ(engine::parse_count(), before + 1);

    store_style("labelled", labelled_style("One"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "One: Sparse coding of natural images");
    EXPECT_EQ(render_reference(book(), "labelled"), "One: The Structure of Scientific Revolutions");
    // One parse for two renders of the new stored style, so before + 2 in total.
    EXPECT_EQ(engine::parse_count(), before + 2);
    store_style("labelled", labelled_style("Two"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "Two: Sparse coding of natural images");
    // Changing the body forces a new parse, so the count goes to before + 3 even though the id is
    // the same.
    EXPECT_EQ(engine::parse_count(), before + 3);
}

// Requests for styles the engine has not seen may start more processors, up to a limit of four.
TEST_F(Citation, StylesAskedForAtOnceGoToProcessorsSideBySide) {
    const std::vector<std::string> styles = {"apa", "ieee", "nature", "modern-language-association",
                                             "cell"};
    // Parsing ahead waits its turn in the one processor there is.
    std::vector<std::future<bool>> prepared;
    // prepare returns a future that resolves to whether the style was parsed. Both prepares run in
    // the single processor, as checked below.
    for (const auto& style : {"chicago-author-date", "plos"}) {
        prepared.push_back(prepare(style));
    }
    for (auto& ready : prepared) {
        EXPECT_TRUE(ready.get());
    }
    // Preparing two styles started exactly one child process.
    EXPECT_EQ(util::child_process::running().size(), 1u);

    // A reference in a style new to the engine, asked for while every processor is busy (the
    // first is starting and parsing "apa"), starts another, up to four.
    std::vector<std::future<std::string>> results;
    // Fifteen tasks are started: three rounds of the same five styles.
    for (int round = 0; round < 3; ++round) {
        for (const auto& style : styles) {
            results.push_back(std::async(std::launch::async, [style] {
                // A failed render yields "none", while the check below uses an empty string, so a
                // failure in either call can never compare equal.
                return render_reference(paper(), style).value_or("none");
            }));
        }
    }
    // Tasks were pushed in style order in each round, so i modulo the style count recovers each
    // task's style.
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& style = styles[i % styles.size()];
        EXPECT_EQ(results[i].get(), render_reference(paper(), style).value_or("")) << style;
    }
    // The exact count depends on thread timing, so only the range from two to four is fixed.
    const auto processors = util::child_process::running().size();
    EXPECT_GE(processors, 2u);
    EXPECT_LE(processors, 4u);
}

// Preparing a style parses it once, and the first reference later reuses that parse.
TEST_F(Citation, APreparedStyleIsParsedBeforeItsFirstReferenceAndOnlyOnce) {
    const size_t before = engine::parse_count();
    auto chicago = prepare("chicago-author-date");
    // An unknown id resolves to false and does not add to parse_count.
    EXPECT_FALSE(prepare("no-such-style").get());
    store_style("not-a-style", "<html/>");
    // A body that is not a CSL style also resolves to false, again without counting a parse.
    EXPECT_FALSE(prepare("not-a-style").get());
    EXPECT_TRUE(chicago.get());
    // Only the chicago preparation parsed, so the count is before + 1.
    EXPECT_EQ(engine::parse_count(), before + 1);
    EXPECT_TRUE(render_reference(paper(), "chicago-author-date"));
    // Still before + 1 after rendering, so the reference used the prepared parse.
    EXPECT_EQ(engine::parse_count(), before + 1);
}

// Each style's list is in the order of item_types::all(), one fully filled record per kind.
TEST_F(Citation, FormatsAFullyFilledRecordOfEveryItemTypeInThreeStyles) {
    // What each style makes of everything the record holds, the odd parts included: IEEE's own
    // layout of a chapter in a series puts ". ," after the volume.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"apa",
         {
             // paper
             "Olshausen, B. A., & Field, D. J. (1996). Sparse coding of natural images: Pt. 2. "
             "Vision. Nature, Letters to Nature, 381(6583), 607–609. Nature Archive (Box 3). "
             "https://doi.org/10.1038/381607a0",
             // book
             "Gibson, J. J. (2014). The Ecological Approach to Visual Perception [Paperback]. In "
             "Classic Editions in Psychology (2nd ed., Vol. 2, pp. 127–143). Psychology Press. "
             "Library of Perception (Shelf 9). https://doi.org/10.4324/9781315740218 (Original "
             "work published 1979, Houghton Mifflin)",
             // presentation
             "Lovelace, A. (2023, September 14). Deep learning for the working scientist "
             "[Keynote]. European Conference on Research Software, Lisbon. "
             "https://doi.org/10.5281/zenodo.123456",
             // preprint
             "Doe, J., & Roe, R. (2021). Attention is not all you need (Preprint "
             "arXiv:2103.03404). arXiv. arXiv (cs.LG). https://doi.org/10.48550/arXiv.2103.03404",
             // dataset
             "NASA Goddard Institute for Space Studies. (2021). Global temperature anomalies "
             "1880-2020 (Time Series GISTEMP-V4; Version 4.0) [CSV]. Zenodo. Earth Data "
             "(Climate). https://doi.org/10.5281/zenodo.4459009",
             // audio
             "Davis, M. (1959, August 17). Kind of Blue [LP]. On Jazz Hour (12; Vol. 1). Columbia "
             "Records. Sound Archive (Jazz 12). https://doi.org/10.1000/kind-of-blue",
             // video
             "Eames, C., & Eames, R. (1977, January 1). Powers of Ten (Documentary 3) [DVD]. In "
             "Science Shorts (Vol. 1). Pyramid Films. Library of Congress (Film 77). "
             "https://doi.org/10.1000/powers-of-ten",
             // website
             "Zelle, R. M. (2022, May 2). Citation Style Language [Project website]. CSL Project. "
             "CitationStyles.Org. https://doi.org/10.1000/csl",
             // custom
             "Darwin, C. (1835, September 15). Field notes from the Galapagos.",
         }},
        {"ieee",
         {
             // paper
             "B. A. Olshausen and D. J. Field, “Sparse coding of natural images,” Nat., vol. 381, "
             "2 vols., no. 6583, pp. 607–609, Jun. 1996, doi: 10.1038/381607a0.",
             // book
             "J. J. Gibson, “The Ecological Approach to Visual Perception,” in Classic Editions "
             "in Psychology, 2nd ed., vol. 2, 3 vols., in Psychology Press Classic Editions, no. "
             "4, vol. 2. , New York: Psychology Press, 2014, pp. 127–143. doi: "
             "10.4324/9781315740218.",
             // presentation
             "A. Lovelace, “Deep learning for the working scientist,” presented at the European "
             "Conference on Research Software, in Keynote Series. Lisbon, Sep. 14, 2023. doi: "
             "10.5281/zenodo.123456.",
             // preprint
             "J. Doe and R. Roe, “Attention is not all you need,” Mar. 05, 2021, arXiv, Ithaca: "
             "arXiv:2103.03404. doi: 10.48550/arXiv.2103.03404.",
             // dataset
             "NASA Goddard Institute for Space Studies, “Global temperature anomalies 1880-2020.” "
             "Zenodo, Geneva, Jan. 14, 2021. doi: 10.5281/zenodo.4459009.",
             // audio
             "M. Davis, Kind of Blue, vol. 1, 2 vols. in Columbia Jazz Masterpieces, vol. 1. New "
             "York: Columbia Records, 1959. doi: 10.1000/kind-of-blue.",
             // video
             "C. Eames and R. Eames, Santa Monica. Powers of Ten, (Jan. 01, 1977). doi: "
             "10.1000/powers-of-ten.",
             // website
             "R. M. Zelle, “Citation Style Language,” CitationStyles.org. Accessed: Mar. 05, "
             "2024. [Online]. Available: https://citationstyles.org/",
             // custom
             "C. Darwin, “Field notes from the Galapagos.” Sep. 15, 1835.",
         }},
        {"chicago-author-date",
         {
             // paper
             "Olshausen, Bruno A., and David J. Field. 1996. “Sparse Coding of Natural Images.” "
             "Pt. 2, “Vision.” Letters. Nature (London), Letters to Nature, vol. 381 (6583): "
             "607–9. Box 3, pp. 607–9. Nature Archive. https://doi.org/10.1038/381607a0.",
             // book
             "Gibson, James J. (1979) 2014. “The Ecological Approach to Visual Perception.” In "
             "Classic Editions in Psychology, vol. 2. Psychology Press Classic Editions 4. "
             "Houghton Mifflin. 2nd ed. Psychology Press. Paperback. Shelf 9, pp. 127–43. Library "
             "of Perception. https://doi.org/10.4324/9781315740218.",
             // presentation
             "Lovelace, Ada. 2023. “Deep Learning for the Working Scientist.” Keynote. Keynote "
             "Series. European Conference on Research Software, Lisbon, September 14. "
             "https://doi.org/10.5281/zenodo.123456.",
             // preprint
             "Doe, Jane, and Richard Roe. 2021. “Attention Is Not All You Need.” Preprint "
             "arXiv:2103.03404. Machine Learning 7. arXiv, March 5. Cs.LG. arXiv. "
             "https://doi.org/10.48550/arXiv.2103.03404.",
             // dataset
             "NASA Goddard Institute for Space Studies. 2021. “Global Temperature Anomalies "
             "1880-2020.” Time Series GISTEMP-V4. Version 4.0. Zenodo, January 14. CSV. Climate. "
             "Earth Data. https://doi.org/10.5281/zenodo.4459009.",
             // audio
             "Davis, Miles. 1959. “Kind of Blue.” In Jazz Hour, vol. 1. Columbia Jazz "
             "Masterpieces. Columbia Records 12, August 17. LP, 45:44. Jazz 12. Sound Archive. "
             "https://doi.org/10.1000/kind-of-blue.",
             // video
             "Eames, Charles, and Ray Eames. 1977. “Powers of Ten.” Documentary 3. Science "
             "Shorts, vol. 1. Films of Charles and Ray Eames. Pyramid Films. DVD, 9 min. Film 77. "
             "Library of Congress. https://doi.org/10.1000/powers-of-ten.",
             // website
             "Zelle, Rintze M. 2022. “Citation Style Language.” Project website. "
             "CitationStyles.Org, CSL Project, May 2. https://doi.org/10.1000/csl.",
             // custom
             "Darwin, Charles. 1835. “Field Notes from the Galapagos.” September 15.",
         }},
    };
    const auto records = citation_fixtures::fully_filled();
    // Each record must line up with an item type, or the positional comparison below would pair
    // references with the wrong kind.
    ASSERT_EQ(records.size(), domain::item_types::all().size());
    for (const auto& [style, references] : expected) {
        // records[i] is matched with references[i] by position, so adding an item type needs a new
        // entry in every style's list.
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(render_reference(records[i].source(), style), references[i])
                << style << " " << records[i].kind;
        }
    }
}

TEST_F(Citation, OtherKindsOfWorkFormatAsWhatTheyAre) {
    // The helper fixes title, author and date, so only kind and metadata differ between the cases.
    const auto make = [](std::string kind, std::map<std::string, std::string> metadata) {
        return CitationSource::from("On sparse codes", {"Field, David J."}, std::move(kind),
                                    year_month_day{1994y, July, 1d}, metadata);
    };
    // An edition given as "2" comes out as "2nd ed.", and APA leaves the place out of a book
    // reference. University and conference fields are enough to select the thesis and conference
    // layouts.
    const struct {
        const char* style;
        CitationSource source;
        const char* reference;
    } cases[] = {
        {"apa", make("paper", {{"thesisType", "PhD thesis"}, {"university", "Cornell University"}}),
         "Field, D. J. (1994). On sparse codes [PhD thesis]. Cornell University."},
        // Proceedings without editors are a serial to APA.
        {"apa",
         make(
             "paper",
             {{"proceedingsTitle", "Proceedings of NIPS"}, {"pages", "1-8"}, {"publisher", "MIT"}}),
         "Field, D. J. (1994). On sparse codes. Proceedings of NIPS, 1\u20138."},
        {"chicago-author-date",
         make("paper", {{"conferenceName", "Vision Science Meeting"}, {"place", "Sarasota"}}),
         "Field, David J. 1994. \u201cOn Sparse Codes.\u201d Paper presented at Vision Science "
         "Meeting, Sarasota. July 1."},
        {"apa",
         make("book", {{"publisher", "MIT Press"}, {"place", "Cambridge, MA"}, {"edition", "2"}}),
         "Field, D. J. (1994). On sparse codes (2nd ed.). MIT Press."},
    };
    // entry_json is printed on failure so the CSL input the style saw is visible.
    for (const auto& c : cases) {
        EXPECT_EQ(render_reference(c.source, c.style), c.reference) << entry_json(c.source);
    }
}

TEST_F(Citation, BadInputStillFormatsWhatIsThere) {
    // std::map::emplace does nothing when the key already exists, so a case that sets its own
    // publicationTitle would keep it over "Mind".
    const auto article = [](std::vector<std::string> creators, std::optional<year_month_day> date,
                            std::map<std::string, std::string> metadata) {
        metadata.emplace("publicationTitle", "Mind");
        return CitationSource::from("A study", std::move(creators), "paper", date, metadata);
    };
    const year_month_day day{2020y, May, 1d};
    // A record with every field blank still renders, down to APA's no-date marker. IEEE turns
    // hyphenated page ranges into an en dash, an article number stays as it is, and a name without
    // a comma is printed whole.
    const struct {
        const char* what;
        const char* style;
        CitationSource source;
        std::optional<std::string> reference;
    } cases[] = {
        {"every field blank", "apa",
         CitationSource::from("", {"", " "}, "paper", std::nullopt,
                              {{"publicationTitle", ""},
                               {"volume", ""},
                               {"issue", ""},
                               {"pages", ""},
                               {"DOI", ""},
                               {"url", ""},
                               {"date", ""}}),
         "(N.d.)."},
        {"pages with an en dash", "apa",
         article({"Doe, Jane"}, day, {{"volume", "12"}, {"pages", "12\u201319"}}),
         "Doe, J. (2020). A study. Mind, 12, 12\u201319."},
        {"pages with a hyphen", "ieee",
         article({"Doe, Jane"}, day, {{"volume", "12"}, {"pages", "12-19"}}),
         "J. Doe, \u201cA study,\u201d Mind, vol. 12, pp. 12\u201319, May 2020."},
        {"an article number for pages", "apa",
         article({"Doe, Jane"}, day, {{"volume", "12"}, {"pages", "e123"}}),
         "Doe, J. (2020). A study. Mind, 12, e123."},
        {"an issue of 3/4", "apa",
         article({"Doe, Jane"}, day, {{"volume", "12"}, {"issue", "3/4"}}),
         "Doe, J. (2020). A study. Mind, 12(3/4)."},
        {"a date of only a year", "apa", article({"Doe, Jane"}, std::nullopt, {{"date", "2020"}}),
         "Doe, J. (2020). A study. Mind."},
        {"a date of only a year", "ieee", article({"Doe, Jane"}, std::nullopt, {{"date", "2020"}}),
         "J. Doe, \u201cA study,\u201d Mind, 2020."},
        {"creators with only a literal name", "apa",
         article({"World Health Organization", "Plato"}, day, {}),
         "World Health Organization & Plato. (2020). A study. Mind."},
        {"creators with only a literal name", "ieee",
         article({"World Health Organization", "Plato"}, day, {}),
         "World Health Organization and Plato, \u201cA study,\u201d Mind, May 2020."},
    };
    // Each failure message names the case, the style and the entry JSON.
    for (const auto& c : cases) {
        EXPECT_EQ(render_reference(c.source, c.style), c.reference)
            << c.what << " in " << c.style << ": " << entry_json(c.source);
    }
}

// The processor's child processes, watched: one that dies is started again, one that stops
// answering is ended, and without Node nothing formats and the log says why.
class CitationEngine : public Citation {
protected:
    // Defaults are restored before the base teardown, so a changed program path or limit cannot
    // leak into later tests.
    void TearDown() override {
        engine::set_settings({});
        Citation::TearDown();
    }

    // A stand-in for Node: takes its setup, says it is ready, then answers nothing.
    std::string silent_program() {
        // The script reads one line, prints a ready message, and then exec replaces the shell with
        // sleep. The child keeps one process id and stays alive without ever replying.
        const auto path = home() / "silent-node";
        test_support::write_file(path, "#!/bin/sh\n"
                                       "head -n 1 >/dev/null\n"
                                       "echo '{\"ready\":true}'\n"
                                       "exec sleep 60\n");
        ::chmod(path.c_str(), 0700);
        return path.string();
    }
};

// Killing the only processor must not stop rendering. The next call starts a new process and gives
// the same text.
TEST_F(CitationEngine, AProcessorThatDiesIsStartedAfresh) {
    const auto first = render_reference(paper(), "ieee");
    ASSERT_TRUE(first);
    const auto children = util::child_process::running();
    ASSERT_EQ(children.size(), 1u);
    ::kill(static_cast<pid_t>(children.front()), SIGKILL);
    EXPECT_EQ(render_reference(paper(), "ieee"), first);
    const auto now = util::child_process::running();
    ASSERT_EQ(now.size(), 1u);
    // A different process id shows that a new processor was started instead of the old one being
    // reused.
    EXPECT_NE(now.front(), children.front());
}

TEST_F(CitationEngine, AProcessorThatStopsAnsweringIsEnded) {
    auto settings = engine::settings();
    settings.program = silent_program();
    // A 300 ms request timeout lets the silent program's lack of answer be noticed quickly.
    settings.request_timeout = std::chrono::milliseconds(300);
    engine::set_settings(settings);
    EXPECT_EQ(render_reference(paper(), "apa"), std::nullopt);
    // After the timeout the processor is ended, not left sleeping.
    EXPECT_TRUE(util::child_process::running().empty());
    EXPECT_NE(errors_log().find("[citation.engine] the processor stopped answering"),
              std::string::npos)
        << errors_log();

    // With Node back, formatting works again.
    engine::set_settings({});
    // With default settings the real program is used again and rendering recovers.
    EXPECT_TRUE(render_reference(paper(), "apa"));
}

TEST_F(CitationEngine, AProcessorLetsTheStylesItUsedLeastGoPastItsMemory) {
    auto settings = engine::settings();
    // 40 shifted left by 20 is 41,943,040 bytes, 40 MiB. Trace of parse_count: ieee adds 1, apa
    // adds 1 and evicts ieee, apa again adds 0, ieee adds 1 and evicts apa, ieee again adds 0, apa
    // adds 1, so the count ends at before + 4.
    settings.max_heap_bytes = size_t{40} << 20; // less than APA alone takes
    engine::set_settings(settings);
    const size_t before = engine::parse_count();
    const auto ieee = render_reference(paper(), "ieee");
    const auto apa = render_reference(paper(), "apa"); // "ieee" goes
    EXPECT_EQ(render_reference(paper(), "apa"), apa);
    EXPECT_EQ(engine::parse_count(), before + 2);
    EXPECT_EQ(render_reference(paper(), "ieee"), ieee); // parsed again; "apa" goes
    EXPECT_EQ(render_reference(paper(), "ieee"), ieee);
    EXPECT_EQ(engine::parse_count(), before + 3);
    EXPECT_EQ(render_reference(paper(), "apa"), apa); // parsed again
    EXPECT_EQ(engine::parse_count(), before + 4);

    // Within the default limit both stay.
    engine::set_settings({});
    // After the reset, four renders add only two parses. Each style is parsed once and then kept,
    // and neither parse made before the reset carries over.
    const size_t now = engine::parse_count();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(render_reference(paper(), "ieee"), ieee);
        EXPECT_EQ(render_reference(paper(), "apa"), apa);
    }
    EXPECT_EQ(engine::parse_count(), now + 2);
}

// With two styles per processor and three styles in turn, one processor would evict and reparse on
// nearly every call, about nine parses over three rounds. Only three parses and two processes
// means the third style went to a second processor.
TEST_F(CitationEngine, MoreStylesInTurnThanAProcessorKeepsGoToAnotherProcessor) {
    auto settings = engine::settings();
    settings.max_styles = 2;
    settings.max_processes = 2;
    engine::set_settings(settings);
    const size_t before = engine::parse_count();
    for (int round = 0; round < 3; ++round) {
        for (const char* style : {"ieee", "nature", "plos"}) {
            EXPECT_TRUE(render_reference(paper(), style)) << style;
        }
    }
    EXPECT_EQ(engine::parse_count(), before + 3);
    EXPECT_EQ(util::child_process::running().size(), 2u);
}

TEST_F(CitationEngine, ShuttingDownEndsAProcessorAtWorkAtOnce) {
    auto settings = engine::settings();
    settings.program = silent_program();
    engine::set_settings(settings); // answers nothing for 30 s
    auto reference =
        std::async(std::launch::async, [] { return render_reference(paper(), "apa"); });
    // Wait until the processor exists, so that shut_down meets a request in flight and not an idle
    // pool.
    ASSERT_TRUE(test_support::eventually([] { return !util::child_process::running().empty(); }));
    const auto started = std::chrono::steady_clock::now();
    shut_down();
    EXPECT_EQ(reference.get(), std::nullopt);
    // Returning within 5 s shows the busy processor was ended at once, not waited on through its
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(util::child_process::running().empty());
    // Ending it was ours: nothing failed.
    EXPECT_EQ(errors_log(), "");
}

TEST_F(CitationEngine, AProgramThatNeverSaysItIsReadyIsEnded) {
    const auto path = home() / "mute-node";
    // This script never reads its setup and never reports ready.
    test_support::write_file(path, "#!/bin/sh\nexec sleep 60\n");
    ::chmod(path.c_str(), 0700);
    auto settings = engine::settings();
    settings.program = path.string();
    // A 300 ms start timeout bounds how long the engine waits for the ready message.
    settings.start_timeout = std::chrono::milliseconds(300);
    engine::set_settings(settings);
    EXPECT_EQ(render_reference(paper(), "apa"), std::nullopt);
    // The unready process is ended, not left running.
    EXPECT_TRUE(util::child_process::running().empty());
    EXPECT_NE(errors_log().find("did not start the processor"), std::string::npos) << errors_log();
}

TEST_F(CitationEngine, WithoutNodeNothingFormatsAndTheLogSaysWhy) {
    auto settings = engine::settings();
    // The path points at nothing in the test home, so the program cannot be started.
    settings.program = (home() / "no-such-node").string();
    engine::set_settings(settings);
    EXPECT_EQ(render_reference(paper(), "apa"), std::nullopt);
    // prepare fails the same way as render when no processor can start.
    EXPECT_FALSE(prepare("ieee").get());
    EXPECT_NE(errors_log().find("[citation.engine] cannot start"), std::string::npos)
        << errors_log();
}

// Every bundled style must render the same paper, so a broken body in the archive shows up here by
// its id.
TEST_F(Citation, EveryBuiltInStyleFormatsAReference) {
    ASSERT_FALSE(archive().empty());
    // bundled_styles() is keyed by id, so matching the archive count also shows that no two
    // archived styles share an id.
    EXPECT_EQ(bundled_styles().size(), archive().size());
    for (const ArchivedStyle& style : archive()) {
        const auto reference = render_reference(paper(), style.short_id);
        // ASSERT guards the dereference in the lowercase search that follows.
        ASSERT_TRUE(reference) << style.short_id;
        // Some styles capitalise names or leave titles out; every one names the first author.
        EXPECT_NE(util::text::to_lower(*reference).find("olshausen"), std::string::npos)
            << style.short_id << ": " << *reference;
    }
}

TEST(Archive, HoldsTheListedStylesInListOrderWithTheirTitles) {
    const auto& styles = archive();
    // The archive holds 79 styles. The front, the eleventh entry and the back are checked by id to
    // pin the list order.
    ASSERT_EQ(styles.size(), 79u);
    EXPECT_EQ(bundled_styles().size(), styles.size());
    EXPECT_EQ(styles.front().short_id, "american-anthropological-association");
    EXPECT_EQ(styles[10].short_id, "apa");
    EXPECT_EQ(styles.back().short_id,
              "chicago-notes-bibliography-subsequent-author-title-17th-edition");
    const struct {
        const char* id;
        const char* name;
    } names[] = {
        {"apa", "APA Style 7th edition"},
        {"ieee", "IEEE Reference Guide version 11.29.2023"},
        {"chicago-author-date", "Chicago Manual of Style 18th edition (author-date)"},
        {"chicago-author-date-17th-edition", "Chicago Manual of Style 17th edition (author-date)"},
    };
    for (const auto& n : names) {
        ASSERT_TRUE(bundled_styles().contains(n.id)) << n.id;
        EXPECT_EQ(bundled_styles().at(n.id)->name, n.name);
    }
    const auto apa = bundled_styles().at("apa");
    // The csl_id is the style's full identifier, distinct from the short id used for lookups.
    EXPECT_EQ(apa->csl_id, "http://www.zotero.org/styles/apa");
    // Each archived body must load and stand alone; a dependent style would need a parent that the
    // engine never fetches.
    for (const ArchivedStyle& style : styles) {
        const auto xml = bundled_style_xml(style);
        ASSERT_TRUE(xml) << style.short_id;
        EXPECT_TRUE(is_independent_style(*xml)) << style.short_id;
    }
    // The styles' licence travels with them.
    EXPECT_NE(read_resource("styles/LICENSE.txt").value_or("").find("CC BY-SA 3.0"),
              std::string::npos);
}

TEST(IndependentStyle, AcceptsOnlyAWellFormedCslStyleThatStandsAlone) {
    const std::string good = labelled_style("One");
    std::string dependent = good;
    // Inserting a link to a parent just before the updated element marks the style as dependent.
    dependent.replace(dependent.find("<updated>"), 0,
                      R"(<link href="x" rel="independent-parent"/>)");
    std::string no_citation = good;
    // The erase length runs from the start of the opening tag to the end of the closing one. 11 is
    // the length of the closing tag text, so the whole citation element is removed.
    no_citation.erase(no_citation.find("<citation>"),
                      no_citation.find("</citation>") + 11 - no_citation.find("<citation>"));
    std::string other_namespace = good;
    // The CSL namespace URI is exactly 31 characters long, so this replaces exactly it and nothing
    // else.
    other_namespace.replace(other_namespace.find("http://purl.org/net/xbiblio/csl"), 31,
                            "http://example.org/not-csl");
    // A half-length body, an empty string, JSON and HTML with a style element are all refused,
    // along with the three edited styles.
    const struct {
        std::string xml;
        bool independent;
    } cases[] = {
        {good, true},
        {dependent, false},
        {no_citation, false},
        {other_namespace, false},
        {good.substr(0, good.size() / 2), false},
        {"", false},
        {"{\"style\": {}}", false},
        {"<html><style/></html>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_independent_style(c.xml), c.independent) << c.xml;
    }
}
