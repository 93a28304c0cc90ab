/*
 * Tests the citation-style store. It covers the built-in catalogue of public styles, how catalogue
 * text is parsed and sorted, seeding the database with the built-in styles, listing stored styles,
 * per-folder default styles, and downloading a style from a repository served by a local test HTTP
 * server. A download checks the id against catalog() before any request. It stores the body in
 * citation_styles under the catalogue name, with a time in seconds taken from the manual clock,
 * and reports failures as DownloadError. Database failures are forced with triggers or a renamed
 * table and checked through the error log and take_pending_errors.
 */
#include "state/styles/styles.h"

#include "citation/citation.h"
#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "http_server.h"
#include "library.h"
#include "manual_clock.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <set>

using namespace state::styles;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::read_file;

namespace {

// Why a download failed; none when it worked.
std::optional<DownloadError> failure_of(const util::Result<std::string, DownloadError>& result) {
    // Turns a result into its error, or nullopt on success, so one EXPECT_EQ can compare it with a
    // single DownloadError value.
    return result ? std::nullopt : std::optional<DownloadError>(result.error());
}

// Path under the repository URL; a style is requested as this prefix plus its id plus ".csl", e.g.
// "apa" becomes ".../master/apa.csl".
constexpr const char* style_path = "/citation-style-language/styles/master/";

// A small independent style, as the repository would serve it.
const std::string served_style = R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Served</title><id>http://example.org/styles/served</id></info>
  <citation><layout><text variable="title"/></layout></citation>
  <bibliography><layout><text value="Served: "/><text variable="title"/></layout></bibliography>
</style>
)";

// The search resumes one byte after each match, so overlapping occurrences are counted too.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// One citation_styles row; csl and downloaded_at are optional because the column may be NULL.
struct Row {
    std::string name;
    std::optional<std::string> csl;
    std::optional<int64_t> downloaded_at;
};

// Looks up a row by exact id and gives nullopt when no row matches.
std::optional<Row> row(const std::string& id) {
    auto conn = db::lock();
    auto stmt = conn->prepare("SELECT name, csl, downloaded_at FROM citation_styles WHERE id = ?1");
    stmt.bind(id);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return Row{stmt.text(0), stmt.opt_text(1), stmt.opt_int64(2)};
}

int64_t style_count() {
    // -1 on a failed query, so a failure never passes for a real count.
    return db::lock()->query_int64("SELECT COUNT(*) FROM citation_styles").value_or(-1);
}

class Styles : public test_support::LibraryTest {
protected:
    // The folder's name is its id; a nullopt style stores NULL as its default.
    void add_folder(const std::string& id, const std::optional<std::string>& style) {
        db::lock()->execute("INSERT INTO folders (id, name, position, created_at, "
                            "citation_style_id) VALUES (?1, ?1, 1, 0, ?2)",
                            id, style);
    }

    // Downloads go to the test server, with short time-outs.
    void serve_from(const HttpServer& server) {
        set_repository({server.url(), std::chrono::milliseconds(2'000),
                        std::chrono::milliseconds(1'000), std::chrono::milliseconds(10'000)});
    }
};

} // namespace

TEST(Catalog, HoldsThePublicStylesSortedByLowerCasedName) {
    const auto& entries = catalog();
    ASSERT_GT(entries.size(), 2000u);
    // Two calls return the same object, so the catalogue is built once and kept.
    EXPECT_EQ(&entries, &catalog());

    std::set<std::string> ids;
    bool non_ascii = false;
    // Every id is unique, every name is non-empty, and lower-cased names never decrease from one
    // entry to the next.
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(ids.insert(entries[i].id).second) << entries[i].id;
        EXPECT_FALSE(entries[i].name.empty()) << entries[i].id;
        // A byte of 0x80 or more marks a name outside ASCII; at least one such name must be in the
        // catalogue.
        non_ascii |= std::any_of(entries[i].name.begin(), entries[i].name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (i > 0) {
            EXPECT_LE(util::text::to_lower(entries[i - 1].name),
                      util::text::to_lower(entries[i].name));
        }
    }
    EXPECT_TRUE(non_ascii);
    const auto apa = std::find_if(entries.begin(), entries.end(),
                                  [](const CatalogEntry& e) { return e.id == "apa"; });
    ASSERT_NE(apa, entries.end());
    EXPECT_EQ(apa->name, "APA Style 7th edition");
    // Every built-in style can also be downloaded, so the settings count it as stored.
    for (const auto& style : citation::archive()) {
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const CatalogEntry& e) {
            return e.id == style.short_id;
        })) << style.short_id;
    }
}

TEST(Catalog, SortKeepsTheOrderOfEqualNamesAndPutsPrefixesFirst) {
    // The expected order shows a stable sort: "ABC" (id 2) stays before "abc" (id 3) as in the
    // input, "Ab" comes first as a prefix of "abc", and "écla" comes before "Éclair" only if É and
    // é compare equal after lower-casing.
    const auto entries = parse_catalog(R"([
        {"id": "1", "name": "abd"}, {"id": "2", "name": "ABC"}, {"id": "3", "name": "abc"},
        {"id": "4", "name": "Ab"}, {"id": "5", "name": "Éclair"}, {"id": "6", "name": "écla"}
    ])");
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Ab", "ABC", "abc", "abd", "écla", "Éclair"}));
}

class BrokenCatalog : public Styles {};

TEST_F(BrokenCatalog, IsEmptyLoggedOnceAndDownloadsNothing) {
    HttpServer server;
    server.set_default(HttpResponse::text(served_style));
    serve_from(server);
    // The second entry has no name, and the test expects that to empty the whole catalogue.
    set_catalog_json(R"([{"id": "apa", "name": "APA"}, {"id": "ieee"}])");

    EXPECT_TRUE(catalog().empty());
    EXPECT_TRUE(catalog().empty());
    // Two reads, one log line: the broken text is parsed and reported only once.
    EXPECT_EQ(count_of(errors_log(), "[styles.catalog]"), 1u) << errors_log();
    for (const char* id : {"apa", "ieee"}) {
        // Even "apa", which appears in the broken text, is refused before any request reaches the
        // server.
        EXPECT_EQ(failure_of(download(id)), DownloadError::NotInCatalog);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(Catalog, TextThatIsNotACatalogueGivesNoEntries) {
    // Empty text, text that is not JSON, an object, an array of numbers, a numeric id and an
    // unclosed array each give no entries.
    for (const char* text : {"", "not json", "{}", "[1, 2]", R"([{"id": 1, "name": "x"}])",
                             R"([{"id": "a", "name": "x"})"}) {
        EXPECT_TRUE(parse_catalog(text).empty()) << text;
    }
}

TEST_F(Styles, SeedingStoresEveryBuiltInStyleOnceAndOverwritesNothing) {
    // The clock is in milliseconds; the stored downloaded_at is in seconds, so 1'700'000'000'000
    // ms becomes 1'700'000'000.
    test_support::ManualClock clock(1'700'000'000'000);
    // A row already stored under "apa" must survive seeding unchanged.
    db::lock()->execute("INSERT INTO citation_styles (id, name, csl, downloaded_at) "
                        "VALUES ('apa', 'Mine', '<style/>', 5)");

    ensure_bundled_styles();
    clock.advance(std::chrono::hours(24));
    // Seeding a day later leaves ieee's time at the first seeding, so rows already present are not
    // rewritten.
    ensure_bundled_styles();

    const auto& archive = citation::archive();
    // The count equals the archive size, so the pre-existing "apa" row counts once and no
    // duplicate was added.
    EXPECT_EQ(style_count(), static_cast<int64_t>(archive.size()));
    const auto ieee = row("ieee");
    ASSERT_TRUE(ieee);
    EXPECT_EQ(ieee->name, citation::bundled_styles().at("ieee")->name);
    // Seeded rows carry no CSL body.
    EXPECT_EQ(ieee->csl, std::nullopt);
    EXPECT_EQ(ieee->downloaded_at, 1'700'000'000);
    const auto apa = row("apa");
    EXPECT_EQ(apa->name, "Mine");
    EXPECT_EQ(apa->csl, "<style/>");
    EXPECT_EQ(apa->downloaded_at, 5);
    EXPECT_EQ(errors_log(), "");
}

TEST(Seeding, BeforeTheLibraryIsOpenPanicsInsideItsGuard) {
    // Without an open library, seeding panics; catch_ turns that into false and logs the message
    // under the given scope.
    EXPECT_FALSE(diagnostics::catch_("startup.bundled_styles", ensure_bundled_styles));
    EXPECT_NE(read_file(diagnostics::log_path().value())
                  .find("[startup.bundled_styles] store not initialized"),
              std::string::npos);
    // With no library open, style_xml finds nothing.
    EXPECT_EQ(style_xml("apa"), std::nullopt);
}

TEST_F(Styles, ListsEveryStoredStyleByNameByteForByte) {
    db::lock()->execute("INSERT INTO citation_styles (id, name, csl) VALUES "
                        "('a', 'alpha', NULL), ('z', 'Zeta', '<style/>'), ('e', 'Émile', NULL)");
    const auto styles = list_downloaded_styles();
    // Zeta, alpha, Émile is byte order: 'Z' (0x5A) < 'a' (0x61) < 0xC3, the first byte of É.
    EXPECT_EQ(styles, (std::vector<CitationStyle>{{"z", "Zeta"}, {"a", "alpha"}, {"e", "Émile"}}));
    EXPECT_EQ(downloaded_ids(), (std::set<std::string>{"a", "e", "z"}));

    EXPECT_EQ(style_xml("z"), "<style/>");
    // A row with a NULL body gives nullopt, and ids match case-sensitively, so "Z" does not find
    // "z".
    EXPECT_EQ(style_xml("a"), std::nullopt);
    EXPECT_EQ(style_xml("Z"), std::nullopt);
    EXPECT_EQ(style_xml("missing"), std::nullopt);
}

TEST_F(Styles, AFolderDefaultIsReadAndSet) {
    add_folder("f1", "apa");
    add_folder("f2", std::nullopt);

    EXPECT_EQ(folder_default_style("f1"), "apa");
    EXPECT_EQ(folder_default_style("f2"), std::nullopt);
    // A folder whose default is NULL produces no log entry.
    EXPECT_EQ(errors_log(), "") << "a folder without a default is no error";

    EXPECT_TRUE(set_folder_default("f2", "ieee"));
    EXPECT_EQ(folder_default_style("f2"), "ieee");
    EXPECT_EQ(folder_default_style("f1"), "apa");

    // A missing folder is logged on read; setting its default fails, is logged, and queues exactly
    // one message for the user.
    EXPECT_EQ(folder_default_style("missing"), std::nullopt);
    EXPECT_NE(errors_log().find("[styles.folder_default]"), std::string::npos);
    EXPECT_FALSE(set_folder_default("missing", "ieee"));
    EXPECT_NE(errors_log().find("[styles.set_folder_default]"), std::string::npos);
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the folder's citation style."});
}

TEST_F(Styles, AFolderDefaultThatCannotBeWrittenIsToldAndKeepsTheOldOne) {
    add_folder("f1", "apa");
    // The trigger aborts every update of folders, so the write fails after the row is found.
    db::lock()->execute("CREATE TRIGGER refuse BEFORE UPDATE ON folders "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_FALSE(set_folder_default("f1", "ieee"));
    EXPECT_EQ(folder_default_style("f1"), "apa");
    EXPECT_NE(errors_log().find("[styles.set_folder_default] refused by test"), std::string::npos)
        << errors_log();
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the folder's citation style."});
}

TEST_F(Styles, TheDefaultsInUseComeMostUsedFirst) {
    add_folder("f1", "ieee");
    add_folder("f2", "nature");
    add_folder("f3", "ieee");
    add_folder("f4", std::nullopt);
    // The hidden folder that every library has starts with "apa".
    const auto defaults = default_styles_in_use();
    // ieee is the default of two folders, so it comes first; apa and nature are used once each,
    // and their order is not checked.
    EXPECT_EQ(defaults.front(), "ieee");
    EXPECT_EQ(std::set<std::string>(defaults.begin(), defaults.end()),
              (std::set<std::string>{"apa", "ieee", "nature"}));
}

TEST_F(Styles, DownloadStoresTheStyleUnderItsCatalogueName) {
    test_support::ManualClock clock(1'700'000'000'000);
    HttpServer server;
    server.on("GET", std::string(style_path) + "apa.csl", HttpResponse::text(served_style));
    serve_from(server);
    ensure_bundled_styles();

    const auto result = download("apa");
    ASSERT_TRUE(result.ok()) << static_cast<int>(result.error());
    // The result is the catalogue name, not the title "Served" inside the downloaded body.
    ASSERT_EQ(*result, "APA Style 7th edition");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    const auto apa = row("apa");
    EXPECT_EQ(apa->name, "APA Style 7th edition");
    EXPECT_EQ(apa->csl, served_style);
    EXPECT_EQ(apa->downloaded_at, 1'700'000'000);

    // Formatting in "apa" still uses the built-in style.
    const auto source =
        citation::CitationSource::from("T", {"Doe, Jane"}, "paper", std::nullopt, {});
    // A downloaded "apa" does not replace the built-in style used for formatting.
    EXPECT_EQ(citation::render_reference(source, "apa"), "Doe, J. (n.d.). T.");

    // A style that is not built in is formatted from what was downloaded, and a new download
    // replaces it.
    server.on("GET", std::string(style_path) + "acta-amazonica.csl",
              HttpResponse::text(served_style));
    ASSERT_TRUE(download("acta-amazonica").ok());
    EXPECT_EQ(citation::render_reference(source, "acta-amazonica"), "Served: T");
    std::string second = served_style;
    // Swaps the 8-character "Served: " for "Again: ", so the rendering shows which body is stored.
    second.replace(second.find("Served: "), 8, "Again: ");
    server.on("GET", std::string(style_path) + "acta-amazonica.csl", HttpResponse::text(second));
    ASSERT_TRUE(download("acta-amazonica").ok());
    EXPECT_EQ(citation::render_reference(source, "acta-amazonica"), "Again: T");
}

TEST_F(Styles, ADownloadThatCannotBeStoredIsAFailure) {
    HttpServer server;
    server.on("GET", std::string(style_path) + "acta-amazonica.csl",
              HttpResponse::text(served_style));
    serve_from(server);
    // Every insert into citation_styles is aborted.
    db::lock()->execute("CREATE TRIGGER refuse BEFORE INSERT ON citation_styles "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    // The request is still sent once, but nothing is stored, and the failure is StoreFailed rather
    // than RequestFailed.
    EXPECT_EQ(failure_of(download("acta-amazonica")), DownloadError::StoreFailed);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(row("acta-amazonica"));
    EXPECT_NE(errors_log().find("[styles.insert_downloaded] refused by test"), std::string::npos)
        << errors_log();
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the citation style."});
    // Nothing to format in a style that was never stored.
    const auto source =
        citation::CitationSource::from("T", {"Doe, Jane"}, "paper", std::nullopt, {});
    EXPECT_EQ(citation::render_reference(source, "acta-amazonica"), std::nullopt);
}

TEST_F(Styles, DownloadOfAnIdOutsideTheCatalogueSendsNothing) {
    HttpServer server;
    server.set_default(HttpResponse::text(served_style));
    serve_from(server);
    // Wrong case, empty, a parent-folder step, a file extension and an unknown id are all outside
    // the catalogue, so no request is sent.
    for (const char* id : {"APA", "", "../apa", "apa.csl", "no-such-style"}) {
        EXPECT_EQ(failure_of(download(id)), DownloadError::NotInCatalog) << id;
    }
    EXPECT_EQ(server.request_count(), 0u);
    // This test seeds nothing, so the table stays empty.
    EXPECT_EQ(style_count(), 0);
}

TEST_F(Styles, AFailedDownloadStoresNothingAndKeepsTheStoredCopy) {
    db::lock()->execute("INSERT INTO citation_styles (id, name, csl) "
                        "VALUES ('acta-amazonica', 'Kept', 'kept body')");
    // Padding inside an XML comment makes the body about 11 MiB larger while it stays a
    // well-formed style; the test expects that size to be refused.
    const std::string too_long(11 * 1024 * 1024, ' ');
    std::string not_utf8 = served_style;
    not_utf8.replace(not_utf8.find("Served"), 6, "\xff\xfe\xc3");
    HttpResponse stall;
    stall.mode = HttpResponse::Mode::Hang;
    HttpResponse closed;
    closed.mode = HttpResponse::Mode::CloseWithoutReply;
    const struct {
        const char* what;
        HttpResponse answer;
    } cases[] = {
        {"not found", HttpResponse::text("Not Found", 404)},
        {"server error", HttpResponse::text(served_style, 500)},
        {"11 MB", HttpResponse::text(served_style + "<!--" + too_long + "-->")},
        {"not UTF-8", HttpResponse::text(not_utf8)},
        {"not a style", HttpResponse::text("<html><body>Sign in</body></html>")},
        {"empty", HttpResponse::text("")},
        {"closed", closed},
        {"stalled", stall},
    };
    // Each case gets a fresh server. The download must fail as RequestFailed within 8 seconds,
    // which for "stalled" only the configured time limits can ensure, with exactly one request and
    // no retry.
    for (const auto& c : cases) {
        HttpServer server;
        server.set_default(c.answer);
        serve_from(server);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of(download("acta-amazonica")), DownloadError::RequestFailed) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.what;
        EXPECT_EQ(server.request_count(), 1u) << c.what;
        server.stop();
    }
    // After all eight failures the earlier row and its body are unchanged.
    EXPECT_EQ(style_count(), 1);
    EXPECT_EQ(row("acta-amazonica")->csl, "kept body");
}

TEST_F(Styles, ANonHttpRepositoryIsRefused) {
    test_support::write_file(home() / "citation-style-language/styles/master/acta-amazonica.csl",
                             served_style);
    set_repository({"file://" + home().string(), std::chrono::milliseconds(1'000),
                    std::chrono::milliseconds(1'000), std::chrono::milliseconds(2'000)});
    EXPECT_EQ(failure_of(download("acta-amazonica")), DownloadError::RequestFailed);
    EXPECT_EQ(style_count(), 0);
}
