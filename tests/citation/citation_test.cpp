#include "citation/citation.h"
#include "citation/processor.h"

#include "library.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace citation;
using namespace std::chrono;
using Json = nlohmann::json;

namespace {

CitationSource paper() {
    return CitationSource::from("Sparse coding of natural images",
                                {"Olshausen, Bruno A.", "Field, David J."}, "paper",
                                year_month_day{1996y, June, 13d},
                                {{"DOI", "10.1038/381607a0"}, {"publicationTitle", "Nature"}});
}

CitationSource book() {
    return CitationSource::from("The Structure of Scientific Revolutions", {"Kuhn, Thomas S."},
                                "book", year_month_day{1962y, January, 1d},
                                {{"publisher", "University of Chicago Press"}});
}

CitationSource website() {
    return CitationSource::from(
        "Citation Style Language", {}, "website", std::nullopt,
        {{"url", "https://citationstyles.org/"}, {"accessDate", "2024-03-05"}});
}

// A style whose entry is a fixed label and the title, so that a test can tell bodies apart.
std::string labelled_style(const std::string& label) {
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

class Citation : public test_support::LibraryTest {
protected:
    void store_style(const std::string& id, const std::optional<std::string>& csl) {
        db::lock()->execute("INSERT INTO citation_styles (id, name, csl, downloaded_at) "
                            "VALUES (?1, ?1, ?2, 0) ON CONFLICT(id) DO UPDATE SET csl = ?2",
                            id, csl);
    }
};

} // namespace

TEST(CitationSource, TakesItsMetadataVerbatimAndTheAccessDateOnlyAsYearMonthDay) {
    const auto source = CitationSource::from(" Title ", {"A, B"}, "book", std::nullopt,
                                             {{"DOI", ""},
                                              {"publicationTitle", "Venue"},
                                              {"url", "https://x.org"},
                                              {"publisher", ""},
                                              {"accessDate", "2024-03-05"},
                                              {"abstractNote", "ignored"}});
    EXPECT_EQ(source.title, " Title ");
    EXPECT_EQ(source.doi, "");
    EXPECT_EQ(source.container_title, "Venue");
    EXPECT_EQ(source.url, "https://x.org");
    EXPECT_EQ(source.publisher, "");
    EXPECT_EQ(source.access_date, year_month_day(2024y, March, 5d));

    const auto bare = CitationSource::from("T", {}, "paper", std::nullopt, {});
    EXPECT_FALSE(bare.doi || bare.container_title || bare.url || bare.publisher ||
                 bare.access_date);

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
    for (const auto& c : dates) {
        EXPECT_EQ(CitationSource::from("T", {}, "website", std::nullopt, {{"accessDate", c.text}})
                      .access_date,
                  c.date)
            << c.text;
    }
}

TEST(MissingCitationFields, NameWhatTheKindAsksForInOrder) {
    using Labels = std::vector<std::string_view>;
    const auto make = [](std::string title, std::vector<std::string> authors, std::string kind,
                         bool dated, std::map<std::string, std::string> metadata) {
        return CitationSource::from(
            std::move(title), std::move(authors), std::move(kind),
            dated ? std::optional(year_month_day(2020y, May, 1d)) : std::nullopt, metadata);
    };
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_citation_fields(c.source), c.missing)
            << c.source.kind << " " << entry_json(c.source);
    }
}

TEST(EntryJson, CarriesEveryFieldTheStyleCanUse) {
    auto source = paper();
    source.url = "https://example.org/p";
    source.publisher = "Macmillan";
    source.access_date = year_month_day(2024y, March, 5d);
    EXPECT_EQ(Json::parse(entry_json(source)), Json::parse(R"({
        "type": "article-journal",
        "title": "Sparse coding of natural images",
        "author": [{"family": "Olshausen", "given": "Bruno A."},
                   {"family": "Field", "given": "David J."}],
        "issued": {"date-parts": [[1996, 6, 13]]},
        "DOI": "10.1038/381607a0",
        "container-title": "Nature",
        "URL": "https://example.org/p",
        "publisher": "Macmillan",
        "accessed": {"date-parts": [[2024, 3, 5]]}
    })"));
}

TEST(EntryJson, LeavesOutWhatTheSourceLacksAndKeepsTextIntact) {
    const auto bare =
        Json::parse(entry_json(CitationSource::from("T", {}, "custom", std::nullopt, {})));
    EXPECT_EQ(bare, Json::parse(R"({"type": "document", "title": "T"})"));

    const std::string title = "A \"quoted\" \\ title\nover two lines, 量子 Квант";
    const auto item = Json::parse(entry_json(CitationSource::from(
        title, {" ", "Doe, Jane, Jr.", "World Health Organization", ", Nobody", "Plato,"},
        "preprint", std::nullopt, {{"DOI", ""}})));
    EXPECT_EQ(item["title"], title);
    EXPECT_EQ(item["type"], "article");
    EXPECT_EQ(item["DOI"], "");
    EXPECT_EQ(item["author"], Json::parse(R"([
        {"family": "Doe", "given": "Jane", "suffix": "Jr."},
        {"literal": "World Health Organization"},
        {"literal": ", Nobody"},
        {"family": "Plato"}
    ])"));

    const struct {
        const char* kind;
        const char* type;
    } kinds[] = {{"paper", "article-journal"}, {"book", "book"},      {"website", "webpage"},
                 {"dataset", "document"},      {"video", "document"}, {"Paper", "document"}};
    for (const auto& k : kinds) {
        EXPECT_EQ(Json::parse(
                      entry_json(CitationSource::from("T", {}, k.kind, std::nullopt, {})))["type"],
                  k.type)
            << k.kind;
    }
}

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
         "“Citation Style Language.” https://citationstyles.org/ (accessed Mar. 05, 2024)."},
        {"chicago-author-date", paper(),
         "Olshausen, Bruno A., and David J. Field. 1996. “Sparse Coding of Natural Images.” "
         "Nature, June. https://doi.org/10.1038/381607a0."},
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
        ASSERT_TRUE(reference) << c.style;
        EXPECT_EQ(reference->substr(0, std::string_view(c.start).size()), c.start) << c.style;
    }
}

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
        const auto source =
            CitationSource::from(c.title, {"Doe, Jane"}, "paper", year_month_day{2020y, May, 1d},
                                 {{"publicationTitle", "Mind"}});
        EXPECT_EQ(render_reference(source, "apa"), c.reference);
    }
}

TEST_F(Citation, UnknownAndBrokenStylesGiveNone) {
    store_style("builtin-like", std::nullopt);
    store_style("not-xml", "this is not a style");
    store_style("html", "<html><body><style>p {}</style></body></html>");
    store_style("truncated", labelled_style("Cut").substr(0, 300));
    std::string dependent = labelled_style("Dep");
    dependent.replace(
        dependent.find("<updated>"), 0,
        R"(<link href="http://www.zotero.org/styles/apa" rel="independent-parent"/>)");
    store_style("dependent", dependent);
    for (const char* id : {"no-such-style", "", "APA", "builtin-like", "not-xml", "html",
                           "truncated", "dependent"}) {
        EXPECT_EQ(render_reference(paper(), id), std::nullopt) << id;
    }
    // A failure does not spoil the processor for the styles that work.
    EXPECT_TRUE(render_reference(paper(), "apa"));
}

TEST_F(Citation, StoredStylesAreReadAfreshWhileBuiltInOnesWin) {
    store_style("labelled", labelled_style("One"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "One: Sparse coding of natural images");
    store_style("labelled", labelled_style("Two"));
    EXPECT_EQ(render_reference(paper(), "labelled"), "Two: Sparse coding of natural images");

    const auto apa = render_reference(paper(), "apa");
    store_style("apa", labelled_style("Downloaded"));
    EXPECT_EQ(render_reference(paper(), "apa"), apa);
}

TEST_F(Citation, ABuiltInStyleIsParsedOncePerThread) {
    Processor& processor = Processor::of_this_thread();
    const size_t before = processor.parse_count();
    EXPECT_TRUE(render_reference(paper(), "ieee"));
    EXPECT_TRUE(render_reference(book(), "ieee"));
    EXPECT_EQ(processor.parse_count(), before + 1);

    store_style("labelled", labelled_style("One"));
    EXPECT_TRUE(render_reference(paper(), "labelled"));
    EXPECT_TRUE(render_reference(paper(), "labelled"));
    EXPECT_EQ(processor.parse_count(), before + 3);
}

TEST_F(Citation, EachThreadFormatsWithItsOwnProcessor) {
    const auto apa = render_reference(paper(), "apa");
    const auto ieee = render_reference(book(), "ieee");
    std::optional<std::string> from_threads[2];
    std::thread first([&] { from_threads[0] = render_reference(paper(), "apa"); });
    std::thread second([&] { from_threads[1] = render_reference(book(), "ieee"); });
    first.join();
    second.join();
    EXPECT_EQ(from_threads[0], apa);
    EXPECT_EQ(from_threads[1], ieee);
}

TEST_F(Citation, EveryBuiltInStyleFormatsAReference) {
    ASSERT_FALSE(archive().empty());
    EXPECT_EQ(bundled_styles().size(), archive().size());
    for (const ArchivedStyle& style : archive()) {
        const auto reference = render_reference(paper(), style.short_id);
        ASSERT_TRUE(reference) << style.short_id;
        // Some styles capitalise names or leave titles out; every one names the first author.
        EXPECT_NE(util::text::to_lower(*reference).find("olshausen"), std::string::npos)
            << style.short_id << ": " << *reference;
    }
}

TEST(Archive, HoldsTheListedStylesInListOrderWithTheirTitles) {
    const auto& styles = archive();
    ASSERT_GE(styles.size(), 60u);
    EXPECT_EQ(styles.front().short_id, "american-anthropological-association");
    EXPECT_EQ(styles.back().short_id, "trends-journals");
    const auto apa = bundled_styles().at("apa");
    EXPECT_EQ(apa->csl_id, "http://www.zotero.org/styles/apa");
    EXPECT_EQ(apa->name, "American Psychological Association 7th edition");
    EXPECT_TRUE(is_independent_style(bundled_style_xml(*apa).value()));
    // Not every listed id is in the installed style collection.
    EXPECT_EQ(bundled_styles().count("alphanumeric"), 0u);
}

TEST(IndependentStyle, AcceptsOnlyAWellFormedCslStyleThatStandsAlone) {
    const std::string good = labelled_style("One");
    std::string dependent = good;
    dependent.replace(dependent.find("<updated>"), 0,
                      R"(<link href="x" rel="independent-parent"/>)");
    std::string no_citation = good;
    no_citation.erase(no_citation.find("<citation>"),
                      no_citation.find("</citation>") + 11 - no_citation.find("<citation>"));
    std::string other_namespace = good;
    other_namespace.replace(other_namespace.find("http://purl.org/net/xbiblio/csl"), 31,
                            "http://example.org/not-csl");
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
