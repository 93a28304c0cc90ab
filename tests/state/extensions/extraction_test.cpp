/*
 * Tests for reading PDF metadata through the extraction extension. parse_tei turns the server's
 * TEI header XML into a FetchedMetadata record plus a separate DOI, and map_language normalises
 * language codes. run_chain sends the PDF as a multipart form to a locally served fake, then, only
 * when the header has a DOI, asks the metadata registries and prefers their record. The fake is
 * steered by files written into the extension folder (answer.tei, answer-status, answer-close,
 * answer-delay), and it records what it received in last-request.bin. Every failure ends as one
 * fixed user-facing sentence.
 */
#include "state/extensions/extraction.h"

#include "bundle_files.h"
#include "doi_metadata/doi_metadata.h"
#include "state/extensions/extensions.h"
#include "state/extensions/grobid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ext = state::extensions;
namespace extraction = state::extensions::extraction;
namespace fs = std::filesystem;
using doi_metadata::FetchedAuthor;
using doi_metadata::FetchedMetadata;
using namespace extension_tests;
using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::read_file;
using test_support::write_file;

namespace {

// A header as the server writes it, with the parts the reading passes over.
const std::string full_header = R"(<?xml version="1.0" encoding="UTF-8"?>
<TEI xml:space="preserve" xmlns="http://www.tei-c.org/ns/1.0">
  <teiHeader xml:lang="en">
    <fileDesc>
      <titleStmt>
        <title level="a" type="main">Mechanical load and the remodelling of tissue</title>
      </titleStmt>
      <publicationStmt>
        <publisher>Not the imprint</publisher>
        <date type="published" when="1999-01-01">1999</date>
      </publicationStmt>
      <sourceDesc>
        <biblStruct>
          <analytic>
            <author role="corresp">
              <persName><forename type="first">Mary</forename><forename type="middle">Ann</forename><surname>Okafor</surname></persName>
              <email>m@example.org</email>
              <affiliation key="aff0">
                <orgName type="department"></orgName>
                <orgName type="institution">University of Lagos</orgName>
                <orgName type="laboratory">Second lab</orgName>
              </affiliation>
            </author>
            <author><persName><forename type="first">Only</forename></persName></author>
            <author><orgName>The Consortium</orgName></author>
            <title level="a" type="main">The analytic title</title>
          </analytic>
          <monogr>
            <title level="j" type="main">J. Cell Sci. Methods</title>
            <idno type="ISSN">1234-5678</idno>
            <idno type="isbn">978-3-16</idno>
            <imprint>
              <publisher>Elsevier &amp; Sons</publisher>
              <biblScope unit="volume">58</biblScope>
              <biblScope unit="issue">3</biblScope>
              <biblScope unit="page" from="112" to="119"/>
              <date type="published" when="2019-03-01"/>
            </imprint>
          </monogr>
          <idno type="DOI">10.1000/xyz</idno>
        </biblStruct>
      </sourceDesc>
    </fileDesc>
    <profileDesc>
      <textLang mainLang="ENG"/>
      <abstract>
        <div><p>Cells &amp; tissues respond to <hi rend="italic">load</hi>.</p><p><![CDATA[skipped]]>Second part.</p></div>
      </abstract>
    </profileDesc>
  </teiHeader>
</TEI>
)";

// The exact record full_header must read as. The title comes from titleStmt, not the analytic one.
// The abstract's paragraph and inline-element texts are joined with spaces, which gives "load .",
// and CDATA is left out. The forename-only author is dropped, and the organisation author becomes
// a surname with empty other fields. The publisher and the full date come from the imprint, not
// the publication statement, and pages stay unset because the page tag is empty.
FetchedMetadata full_record() {
    FetchedMetadata record;
    record.title = "Mechanical load and the remodelling of tissue";
    record.abstract_text = "Cells & tissues respond to load . Second part.";
    record.authors = {FetchedAuthor{"Mary", "Ann", "Okafor", "University of Lagos"},
                      FetchedAuthor{"", "", "The Consortium", ""}};
    record.container = "J. Cell Sci. Methods";
    record.publisher = "Elsevier & Sons";
    record.volume = "58";
    record.issue = "3";
    record.issn = "1234-5678";
    record.isbn = "978-3-16";
    record.language = "en";
    record.date = domain::Date{2019, 3, 1};
    record.source = doi_metadata::pdf_label;
    return record;
}

// Wraps a header body in a minimal TEI root with the namespace, so each case only writes the part
// it tests.
std::string tei(const std::string& header_body) {
    return "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><teiHeader>" + header_body +
           "</teiHeader></TEI>";
}

// Adds a non-blank title, since a header without one is rejected and the rule under test would
// never be reached.
std::string with_title(const std::string& rest) {
    return tei("<fileDesc><titleStmt><title>T</title></titleStmt>" + rest + "</fileDesc>");
}

// Puts the given markup inside monogr/imprint, where publisher, dates and page scopes are read.
std::string in_monogr(const std::string& imprint) {
    return with_title("<sourceDesc><biblStruct><monogr><imprint>" + imprint +
                      "</imprint></monogr></biblStruct></sourceDesc>");
}

// Puts the given markup inside analytic, where authors are read.
std::string in_analytic(const std::string& authors) {
    return with_title("<sourceDesc><biblStruct><analytic>" + authors +
                      "</analytic></biblStruct></sourceDesc>");
}

} // namespace

// The DOI is returned beside the metadata, not inside it, and no URL is set from the header.
TEST(TeiHeaders, AFullHeaderReadsIntoTheRecordAndItsDoi) {
    const auto header = extraction::parse_tei(full_header);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->metadata, full_record());
    EXPECT_EQ(header->doi, "10.1000/xyz");
    EXPECT_FALSE(header->metadata.url);
}

TEST(TeiHeaders, EachRuleOfTheReading) {
    struct Case {
        const char* name;
        std::string tei;
        std::function<void(const extraction::TeiHeader&)> check;
    };
    // Rules shown without their own comment: a blank header title falls back to the analytic
    // title; a title keeps text through its first nested element and drops what follows; from/to
    // page attributes joined by a hyphen win over the tag's text, but only on a tag with content;
    // a publisher outside the imprint is ignored; mainLang on any element is trimmed, lowercased
    // and mapped, and the first one found wins.
    const Case cases[] = {
        {"blank header title gives the analytic title",
         tei("<fileDesc><titleStmt><title>  </title></titleStmt><sourceDesc><biblStruct>"
             "<analytic><title>From analytic</title></analytic></biblStruct></sourceDesc>"
             "</fileDesc>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.title, "From analytic"); }},
        {"nested markup ends the title",
         tei("<fileDesc><titleStmt><title>Deep <hi>learning</hi> for cells</title></titleStmt>"
             "</fileDesc>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.title, "Deep learning"); }},
        {"the first non-empty organisation is the affiliation",
         in_analytic("<author><persName><surname>Ng</surname></persName><affiliation>"
                     "<orgName></orgName><orgName>First</orgName><orgName>Second</orgName>"
                     "</affiliation></author>"),
         [](const auto& h) {
             // The empty orgName is skipped, so "First" is the affiliation, and an author with a
             // surname alone is kept.
             EXPECT_EQ(h.metadata.authors, (std::vector<FetchedAuthor>{{"", "", "Ng", "First"}}));
         }},
        {"an author with a forename only is dropped; middle names add up",
         in_analytic("<author><persName><forename type=\"first\">Solo</forename></persName>"
                     "</author><author><persName><forename type=\"first\">A</forename>"
                     "<forename type=\"middle\">B</forename><forename type=\"middle\">C"
                     "</forename><surname> Diaz </surname></persName></author>"),
         [](const auto& h) {
             // "Solo" has no surname and is dropped. The two middle forenames are joined with one
             // space, and the surname's padding is trimmed.
             EXPECT_EQ(h.metadata.authors, (std::vector<FetchedAuthor>{{"A", "B C", "Diaz", ""}}));
         }},
        {"a full date on an empty date element", in_monogr("<date when=\"2020-02-29\"/>"),
         [](const auto& h) {
             // A full year-month-day in the when attribute of an empty date element is read; this
             // one is a leap day.
             EXPECT_EQ(h.metadata.date, (domain::Date{2020, 2, 29}));
         }},
        {"a year alone is no date", in_monogr("<date when=\"2019\"/>"),
         [](const auto& h) { EXPECT_FALSE(h.metadata.date); }},
        {"a date as text", in_monogr("<date>2018-07-04</date>"),
         [](const auto& h) {
             // With no when attribute, the date element's text is parsed instead.
             EXPECT_EQ(h.metadata.date, (domain::Date{2018, 7, 4}));
         }},
        {"a page range on a start tag",
         in_monogr("<biblScope unit=\"page\" from=\"12\" to=\"19\">12-19 pp</biblScope>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.pages, "12-19"); }},
        {"a page range on an empty tag gives nothing",
         in_monogr("<biblScope unit=\"page\" from=\"12\" to=\"19\"/>"),
         [](const auto& h) { EXPECT_FALSE(h.metadata.pages); }},
        {"pages as text", in_monogr("<biblScope unit=\"page\">e1001</biblScope>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.pages, "e1001"); }},
        {"a publisher outside the imprint is not read",
         with_title("<publicationStmt><publisher>Elsewhere</publisher></publicationStmt>"),
         [](const auto& h) { EXPECT_FALSE(h.metadata.publisher); }},
        {"a language on any start tag", with_title("<x mainLang=\" pt-BR \">y</x>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.language, "pt-br"); }},
        {"the first language wins",
         with_title("<textLang mainLang=\"fre\"/><textLang mainLang=\"de\"/>"),
         [](const auto& h) { EXPECT_EQ(h.metadata.language, "fr"); }},
        {"identifiers by type, in either case",
         with_title("<idno type=\"doi\">10.5/a</idno><idno type=\"DOI\">10.5/b</idno>"
                    "<idno type=\"ISBN\">isbn</idno><idno type=\"issn\">issn</idno>"
                    "<idno type=\"Doi\">10.5/c</idno>"),
         [](const auto& h) {
             // The type is matched case-insensitively and the first DOI wins, so the later "DOI"
             // and "Doi" ids are ignored; ISBN and ISSN are read in either case too.
             EXPECT_EQ(h.doi, "10.5/a");
             EXPECT_EQ(h.metadata.isbn, "isbn");
             EXPECT_EQ(h.metadata.issn, "issn");
         }},
    };
    for (const Case& c : cases) {
        // The trace names the failing case in the output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const auto header = extraction::parse_tei(c.tei);
        ASSERT_TRUE(header);
        // Every successful parse labels its source "PDF", whatever else the header holds.
        EXPECT_EQ(header->metadata.source, "PDF");
        c.check(*header);
    }
}

// Each of these gives nothing rather than a partial record: empty text, an unclosed document,
// content after the root, plain text, a blank title with no fallback, a title found only in monogr
// (the journal title is no fallback), an undefined entity, and a title made of invalid bytes.
TEST(TeiHeaders, UnusableAnswersGiveNothing) {
    for (const std::string& text : {
             std::string(),
             std::string("<TEI><teiHeader><titleStmt><title>Open"),
             std::string("<TEI><titleStmt><title>T</title></titleStmt></TEI><extra/>"),
             std::string("plain text"),
             tei("<fileDesc><titleStmt><title> </title></titleStmt></fileDesc>"),
             tei("<fileDesc><sourceDesc><biblStruct><monogr><title>Only a journal</title>"
                 "</monogr></biblStruct></sourceDesc></fileDesc>"),
             with_title("&undefined;"),
             std::string("<TEI><titleStmt><title>\xff\xfe</title></titleStmt></TEI>"),
         }) {
        EXPECT_FALSE(extraction::parse_tei(text)) << text;
    }
}

// Codes are trimmed and lowercased. Three-letter codes of both common forms (for example "fre" and
// "fra") map to two letters, a region tag such as pt-BR is kept but lowercased, and blank text
// gives nullopt.
TEST(TeiHeaders, LanguagesBecomeShortCodes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"ENG", "en"},      {" fra ", "fr"}, {"fre", "fr"},        {"ger", "de"},
        {"deu", "de"},      {"spa", "es"},   {"ita", "it"},        {"por", "pt"},
        {"rus", "ru"},      {"jpn", "ja"},   {"chi", "zh"},        {"zho", "zh"},
        {"pt-BR", "pt-br"}, {"EN", "en"},    {"  ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(extraction::map_language(text), code) << text;
    }
}

TEST(TeiHeaders, TheFormCarriesThePdfAsItsOnlyPart) {
    // The explicit length keeps the embedded NUL and the bytes after it, so the check proves the
    // body copies bytes rather than stopping at a terminator.
    const std::string pdf("%PDF-1.4\r\n\0\xff", 12);
    // One form part named "input" with filename file.pdf and a PDF content type, CRLF line
    // endings, a fixed boundary, the bytes untouched, and a closing boundary ending in "--".
    EXPECT_EQ(extraction::multipart_body(pdf),
              "--tavrel-grobid-form\r\n"
              "Content-Disposition: form-data; name=\"input\"; filename=\"file.pdf\"\r\n"
              "Content-Type: application/pdf\r\n\r\n" +
                  pdf + "\r\n--tavrel-grobid-form--\r\n");
}

namespace {

// A registry answer in the shape served at /works/<doi>, so a DOI lookup can succeed and its
// record replace the header's.
const std::string registry_answer = R"({"status":"ok","message":{
  "title":["The registry's title"],
  "author":[{"given":"Mary Ann","family":"Okafor"}],
  "container-title":["Journal of Cell Science Methods"],
  "DOI":"10.1000/xyz"}})";

// Each test starts the fake server and installs the extension through it, writes a small PDF, and
// points all six registries at one local server, so lookups are counted and never leave the
// machine.
class Extraction : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        serve_fake_grobid();
        // Installation must succeed before any run_chain; error_of gives nullopt for a success.
        ASSERT_EQ(error_of(ext::grobid::install()), std::nullopt);
        pdf = home() / "paper.pdf";
        write_file(pdf, pdf_bytes);
        doi_metadata::Registries where;
        where.arxiv = where.crossref = where.openalex = where.semantic_scholar = where.datacite =
            where.unpaywall = registries.url();
        doi_metadata::set_registries(where);
    }

    // The extension folder is where the fake reads its steering files and writes last-request.bin.
    fs::path dir() const { return ext::extension_dir("grobid"); }
    void answer_with(const std::string& tei_text) { write_file(dir() / "answer.tei", tei_text); }

    // The explicit length keeps the embedded NUL and the high bytes, so last-request.bin can show
    // the file went through unaltered.
    const std::string pdf_bytes = std::string("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\0\n", 24);
    fs::path pdf;
    test_support::HttpServer registries;
    ScaledClock clock{20};
};

} // namespace

// The registry server has no route for the DOI, so the lookup is tried but fails and the header's
// own record comes back. A status of running afterwards shows the chain leaves the service up.
TEST_F(Extraction, TheHeaderOfAPdfComesBackAsARecord) {
    answer_with(full_header);
    const auto got = extraction::run_chain(pdf);
    ASSERT_TRUE(got) << got.error();
    const auto& result = *got;
    // No registry knows the DOI: the header's own record, with its DOI.
    EXPECT_EQ(result.metadata, full_record());
    EXPECT_EQ(result.doi, "10.1000/xyz");
    EXPECT_GE(registries.request_count(), 1u);
    EXPECT_EQ(ext::runtime_status("grobid"), ext::RuntimeStatus::running());

    // What the server received: the form, with the file's bytes untouched.
    EXPECT_EQ(read_file(dir() / "last-request.bin"),
              "multipart/form-data; boundary=tavrel-grobid-form\n" +
                  extraction::multipart_body(pdf_bytes));
}

// When a registry knows the DOI, its record replaces the header's: the source becomes the crossref
// label, the title and container change, and the DOI is kept.
TEST_F(Extraction, ADoiTheRegistriesKnowBringsTheirRecord) {
    registries.on("GET", "/works/10.1000/xyz", HttpResponse::json(registry_answer));
    answer_with(full_header);
    const auto got = extraction::run_chain(pdf);
    ASSERT_TRUE(got) << got.error();
    const auto& result = *got;
    EXPECT_EQ(result.metadata.source, doi_metadata::crossref_label);
    EXPECT_EQ(result.metadata.title, "The registry's title");
    EXPECT_EQ(result.metadata.container, "Journal of Cell Science Methods");
    EXPECT_EQ(result.doi, "10.1000/xyz");

    // Without a DOI in the header, no registry is asked.
    const size_t asked = registries.request_count();
    answer_with(tei("<fileDesc><titleStmt><title>No DOI here</title></titleStmt></fileDesc>"));
    const auto plain = extraction::run_chain(pdf);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->metadata.title, "No DOI here");
    EXPECT_FALSE(plain->doi);
    EXPECT_EQ(registries.request_count(), asked);
}

// The three steering files are removed before each case so an earlier arrangement can't leak into
// the next. Any error status gives a sentence with its code, a 204 status, malformed TEI and a
// titleless TEI all give the same "could not be read" sentence, and a closed connection gives
// "stopped responding".
TEST_F(Extraction, EveryUnusableAnswerHasItsSentence) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"an error status", [](const fs::path& d) { write_file(d / "answer-status", "500"); },
         "GROBID could not process the file (status 500)."},
        {"an empty answer", [](const fs::path& d) { write_file(d / "answer-status", "204"); },
         "GROBID's answer could not be read."},
        {"malformed TEI", [](const fs::path& d) { write_file(d / "answer.tei", "<TEI><title>"); },
         "GROBID's answer could not be read."},
        {"TEI without a title",
         [](const fs::path& d) { write_file(d / "answer.tei", tei("<fileDesc/>")); },
         "GROBID's answer could not be read."},
        {"no answer at all", [](const fs::path& d) { write_file(d / "answer-close", ""); },
         "GROBID stopped responding."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"answer-status", "answer.tei", "answer-close"}) {
            fs::remove(dir() / name);
        }
        c.arrange(dir());
        const auto got = extraction::run_chain(pdf);
        EXPECT_EQ(error_of(got), c.message);
    }
}

// answer-delay makes the fake wait longer than the 300 ms timeout set here, so the wait turns into
// the timeout sentence rather than blocking.
TEST_F(Extraction, ASlowAnswerTimesOut) {
    answer_with(full_header);
    write_file(dir() / "answer-delay", "3");
    extraction::set_request_timeout(300ms);
    const auto got = extraction::run_chain(pdf);
    EXPECT_EQ(error_of(got), "GROBID did not answer in time. Try again in a moment.");
}

// A missing file, a directory, a FIFO with no writer, and a device that never reaches end of file
// all give the same sentence before any request is sent. After uninstall, the chain stops with
// "not installed" rather than trying the server.
TEST_F(Extraction, AnUnreadablePdfOrAMissingServiceStopsTheChain) {
    answer_with(full_header);
    // A named pipe without a writer is refused, not waited on: the queue behind it would stop.
    ASSERT_EQ(::mkfifo((home() / "pipe.pdf").c_str(), 0600), 0);
    for (const fs::path& unreadable :
         {home() / "missing.pdf", home(), home() / "pipe.pdf", fs::path("/dev/zero")}) {
        SCOPED_TRACE(unreadable.string());
        const auto got = extraction::run_chain(unreadable);
        EXPECT_EQ(error_of(got), "The PDF file could not be read.");
    }

    ext::uninstall("grobid");
    const auto got = extraction::run_chain(pdf);
    EXPECT_EQ(error_of(got), "GROBID is not installed.");
}
