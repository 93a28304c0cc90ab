// The DOI lookup against registries served from 127.0.0.1 with answers in their real shapes.

#include "doi_metadata/doi_metadata.h"

#include "fixtures.h"
#include "http_server.h"
#include "waiting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using doi_metadata::FetchedMetadata;
using doi_metadata::FetchError;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using Result = util::Result<FetchedMetadata, FetchError>;

namespace {

// The contact value that the requests to Crossref, OpenAlex and Unpaywall must carry,
// percent-encoded.
constexpr const char* contact = "lookups@example.org";

// Each registry lives under its own first path segment of one local server.
doi_metadata::Registries registries_at(const HttpServer& server,
                                       std::chrono::milliseconds timeout = 2s) {
    // All registries point at one server, each under its own first path segment, so registry_of
    // can tell from the path which one was asked. The timeout defaults to two seconds.
    doi_metadata::Registries where;
    where.arxiv = server.url("/arxiv");
    where.crossref = server.url("/crossref");
    where.openalex = server.url("/openalex");
    where.semantic_scholar = server.url("/s2");
    where.datacite = server.url("/datacite");
    where.unpaywall = server.url("/unpaywall");
    where.contact = contact;
    where.timeout = timeout;
    return where;
}

std::string registry_of(const HttpRequest& request) {
    // Takes the first path segment: "/crossref/works/x" gives "crossref", and a path with no
    // second slash gives everything after the first character.
    const size_t end = request.path.find('/', 1);
    return request.path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

const FetchedMetadata* record(const Result& result) {
    return result.ok() ? &result.value() : nullptr;
}

std::optional<FetchError> error(const Result& result) {
    if (!result.ok()) {
        return result.error();
    }
    return std::nullopt;
}

HttpResponse atom(std::string body) {
    HttpResponse response = HttpResponse::text(std::move(body));
    response.headers = {{"Content-Type", "application/atom+xml; charset=utf-8"}};
    return response;
}

HttpResponse not_found() {
    return HttpResponse::text("Resource not found.", 404);
}

class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler runs on the server's threads while tests change answers, so both sides take
        // the mutex. A registry with no answer set gets a 404.
        server.set_handler([this](const HttpRequest& request) {
            std::lock_guard lock(mutex);
            const auto found = answers.find(registry_of(request));
            return found == answers.end() ? not_found() : found->second;
        });
        doi_metadata::set_registries(registries_at(server));
    }
    void TearDown() override {
        server.stop();
        // Restores the default registries, including after tests that pointed them at a server of
        // their own.
        doi_metadata::set_registries({});
    }

    void serve(const std::string& registry, HttpResponse response) {
        std::lock_guard lock(mutex);
        answers[registry] = std::move(response);
    }
    void serve_everywhere(const HttpResponse& response) {
        for (const char* registry :
             {"arxiv", "crossref", "openalex", "s2", "datacite", "unpaywall"}) {
            serve(registry, response);
        }
    }

    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const HttpRequest& request : server.requests()) {
            out.push_back(registry_of(request));
        }
        return out;
    }

    HttpServer server;
    std::mutex mutex;
    std::map<std::string, HttpResponse> answers;
};

TEST(NormalizeDoi, StripsResolverAddressesAndDoiPrefixes) {
    struct Case {
        const char* text;
        std::optional<std::string> doi;
    };
    // Schemes, hosts and "doi:" labels match in any case and can be stacked. What remains must
    // start with "10." followed by digits and a slash, and its case is kept. Without a scheme,
    // "doi.org/..." is not stripped, so it fails.
    const Case cases[] = {
        {"10.1000/xyz", "10.1000/xyz"},
        {"doi:10.1000/xyz", "10.1000/xyz"},
        {"DOI: 10.1000/xyz", "10.1000/xyz"},
        {"  https://doi.org/10.1000/xyz  ", "10.1000/xyz"},
        {"\thttp://doi.org/10.1000/xyz\n", "10.1000/xyz"},
        {" https://dx.doi.org/10.1000/xyz ", "10.1000/xyz"},
        {" http://dx.doi.org/10.1000/xyz ", "10.1000/xyz"},
        {"https://doi.org/doi:10.1000/xyz", "10.1000/xyz"},
        {"doi:DOI:10.1000/xyz", "10.1000/xyz"},
        {"10.1000/a b#c", "10.1000/a b#c"},
        {"10.1/x", "10.1/x"},
        // Addresses and labels in any case; the DOI itself keeps the case it came in.
        {"HTTPS://DOI.ORG/10.1000/XYZ", "10.1000/XYZ"},
        {"https://DOI.org/10.1000/xyz", "10.1000/xyz"},
        {"Http://Dx.Doi.Org/10.1000/xyz", "10.1000/xyz"},
        {"hTTPs://dX.dOI.oRG/doi:10.1000/xyz", "10.1000/xyz"},
        {"Doi:10.1000/xyz", "10.1000/xyz"},
        {"dOI: 10.1000/xyz", "10.1000/xyz"},
        {"DOI:doi:10.1000/xyz", "10.1000/xyz"},
        {"HTTPS://DOI.ORG/Doi:10.1/x", "10.1/x"},
        // No scheme is no resolver address; an address or a label alone is no DOI.
        {"doi.org/10.1000/xyz", std::nullopt},
        {"DOI.ORG/10.1000/xyz", std::nullopt},
        {"HTTPS://DOI.ORG/", std::nullopt},
        {"Doi:", std::nullopt},
        {"doi 10.1000/xyz", std::nullopt},
        {"10.1000", std::nullopt},
        {"11.1000/x", std::nullopt},
        {"10./x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doi_metadata::normalize_doi(c.text), c.doi) << c.text;
    }
}

TEST(Urlencode, KeepsUnreservedBytesAndSlashes) {
    // Unreserved characters and "/" pass through unchanged; "%" and "+" are encoded too.
    EXPECT_EQ(doi_metadata::urlencode("10.1000/a-b_c.d~e"), "10.1000/a-b_c.d~e");
    EXPECT_EQ(doi_metadata::urlencode("10.1000/a b#c&d?e=f%g+h"),
              "10.1000/a%20b%23c%26d%3Fe%3Df%25g%2Bh");
    // Characters outside ASCII are encoded byte by byte from their UTF-8 form.
    EXPECT_EQ(doi_metadata::urlencode("caf\u00e9\n"), "caf%C3%A9%0A");
    // The string is built with an explicit length of three, so the embedded NUL is kept and
    // encoded.
    EXPECT_EQ(doi_metadata::urlencode(std::string("a\0b", 3)), "a%00b");
}

TEST(FetchErrors, SayWhatWentWrong) {
    EXPECT_EQ(doi_metadata::message(FetchError::InvalidDoi), "This does not look like a DOI.");
    EXPECT_EQ(doi_metadata::message(FetchError::NotFound), "No registry knows this DOI.");
    EXPECT_EQ(doi_metadata::message(FetchError::Unreachable), "The registries were unreachable.");
}

TEST_F(Lookup, TextThatIsNoDoiSendsNothing) {
    for (const char* text : {"", "10.1000", "HTTPS://DOI.ORG/10.1000", "doi.org/10.1000/xyz",
                             "11.1000/x", "Chapter 10.1/2"}) {
        EXPECT_EQ(error(doi_metadata::fetch(text)), FetchError::InvalidDoi) << text;
    }
    // Invalid input is rejected before any request, so the server has seen none.
    EXPECT_EQ(server.request_count(), 0u);
}

// Every registry answers 404, so the lookup asks all five in this fixed order, with arXiv absent
// for a DOI outside its prefix, and ends with NotFound.
TEST_F(Lookup, AsksEachRegistryOnceInOrderForJson) {
    const Result result = doi_metadata::fetch(" https://doi.org/10.1000/xyz ");
    EXPECT_EQ(error(result), FetchError::NotFound);

    // The "@" of the contact is percent-encoded.
    const std::string mail = "lookups%40example.org";
    const std::vector<std::string> targets = {
        "/crossref/works/10.1000/xyz?mailto=" + mail,
        "/openalex/works/doi:10.1000/xyz?mailto=" + mail,
        "/s2/graph/v1/paper/DOI:10.1000/xyz"
        "?fields=title,abstract,authors,year,publicationDate,venue,externalIds",
        "/datacite/dois/10.1000/xyz",
        "/unpaywall/v2/10.1000/xyz?email=" + mail,
    };
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].target, targets[i]);
        EXPECT_EQ(requests[i].header("accept"), "application/json") << targets[i];
    }
}

TEST_F(Lookup, TheFirstRegistryWithAUsableRecordAnswers) {
    struct Case {
        const char* registry;
        const char* fixture;
        std::string_view label;
        size_t requests;
    };
    const Case cases[] = {
        {"crossref", "crossref_work.json", "Crossref", 1},
        {"openalex", "openalex_work.json", "OpenAlex", 2},
        {"s2", "semantic_scholar_paper.json", "Semantic Scholar", 3},
        {"datacite", "datacite_doi.json", "DataCite", 4},
        {"unpaywall", "unpaywall_doi.json", "Unpaywall", 5},
    };
    for (const Case& c : cases) {
        HttpServer registry_server;
        const std::string body = doi_fixtures::read(c.fixture);
        // Each case gets a server of its own where only one registry answers, so earlier cases
        // can't interfere.
        registry_server.set_handler([&](const HttpRequest& request) {
            return registry_of(request) == c.registry ? HttpResponse::json(body) : not_found();
        });
        doi_metadata::set_registries(registries_at(registry_server));

        const Result result = doi_metadata::fetch("doi:10.1000/xyz");
        const FetchedMetadata* found = record(result);
        ASSERT_NE(found, nullptr) << c.registry;
        EXPECT_EQ(found->source, c.label);
        EXPECT_EQ(found->title.empty(), false);
        EXPECT_EQ(registry_server.request_count(), c.requests) << c.registry;
    }
}

TEST_F(Lookup, ARecordIsTheRegistrysMappingUnmerged) {
    // Crossref has no authors, so OpenAlex's record comes back as OpenAlex gave it, without
    // Crossref's volume or ISSN.
    nlohmann::json crossref = nlohmann::json::parse(doi_fixtures::read("crossref_work.json"));
    // An empty author list makes the Crossref record unusable, so the lookup goes on to OpenAlex.
    crossref["message"]["author"] = nlohmann::json::array();
    serve("crossref", HttpResponse::json(crossref.dump()));
    const std::string openalex = doi_fixtures::read("openalex_work.json");
    serve("openalex", HttpResponse::json(openalex));

    const Result result = doi_metadata::fetch("10.1000/xyz");
    ASSERT_NE(record(result), nullptr);
    // The result equals map_openalex of OpenAlex's answer alone, so no field of the Crossref
    // answer was mixed in.
    EXPECT_EQ(*record(result), *doi_metadata::map_openalex(nlohmann::json::parse(openalex)));
    EXPECT_EQ(asked(), (std::vector<std::string>{"crossref", "openalex"}));
}

TEST_F(Lookup, SpacesHashesAndAmpersandsArePercentEncoded) {
    (void)doi_metadata::fetch("10.1000/a b#c&d=e");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target,
              "/crossref/works/10.1000/a%20b%23c%26d%3De?mailto=lookups%40example.org");
    EXPECT_EQ(requests[3].target, "/datacite/dois/10.1000/a%20b%23c%26d%3De");
}

TEST_F(Lookup, ArxivDoisAskArxivFirstWithTheirIdentifier) {
    serve("arxiv", atom(doi_fixtures::read("arxiv_entry.atom")));
    const Result result = doi_metadata::fetch("https://doi.org/10.48550/arXiv.2101.00001");
    ASSERT_NE(record(result), nullptr);
    EXPECT_EQ(record(result)->source, "arXiv");
    EXPECT_EQ(record(result)->title, "Sparse Attention & the Limits of Long-Context Models");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // arXiv is asked for the identifier after "arXiv." rather than the whole DOI, and the lookup
    // stops at its answer.
    EXPECT_EQ(requests[0].target, "/arxiv/api/query?id_list=2101.00001");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST_F(Lookup, ArxivIdentifiersArePercentEncodedToo) {
    // Unencoded, the "&" would add a parameter of the caller's choosing to arXiv's query.
    (void)doi_metadata::fetch("10.48550/arXiv.2101.00001&max_results=50#x y");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/arxiv/api/query?id_list=2101.00001%26max_results%3D50%23x%20y");
    EXPECT_EQ(requests[0].query, "id_list=2101.00001%26max_results%3D50%23x%20y");
}

TEST_F(Lookup, AnArxivErrorFeedMovesOnToCrossrefWithTheWholeDoi) {
    serve("arxiv", atom(doi_fixtures::read("arxiv_error.atom")));
    serve("crossref", HttpResponse::json(doi_fixtures::read("crossref_work.json")));
    // arXiv answers with an error feed and Crossref is then asked for the full DOI, prefix
    // included, making two requests in all.
    const Result result = doi_metadata::fetch("10.48550/arXiv.2101.0000x");
    ASSERT_NE(record(result), nullptr);
    EXPECT_EQ(record(result)->source, "Crossref");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target,
              "/crossref/works/10.48550/arXiv.2101.0000x?mailto=lookups%40example.org");
}

TEST_F(Lookup, OnlyArxivsOwnPrefixAsksArxiv) {
    serve("arxiv", atom(doi_fixtures::read("arxiv_entry.atom")));
    // The prefix must be "10.48550/arXiv." in this exact case and followed by a non-blank
    // identifier; otherwise arXiv is skipped.
    for (const char* doi : {"10.48550/arxiv.2101.00001", "10.48550/arXiv.", "10.48550/arXiv.  ",
                            "10.48550/2101.00001"}) {
        EXPECT_EQ(error(doi_metadata::fetch(doi)), FetchError::NotFound) << doi;
    }
    for (const std::string& registry : asked()) {
        EXPECT_NE(registry, "arxiv");
    }
}

TEST_F(Lookup, ArxivsAnswerDoesNotCountAsARegistryAnswering) {
    serve("arxiv", atom(doi_fixtures::read("arxiv_error.atom")));
    for (const char* registry : {"crossref", "openalex", "s2", "datacite", "unpaywall"}) {
        serve(registry, HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply});
    }
    // arXiv replied, but its reply doesn't count; the five other registries stayed silent, so the
    // result is Unreachable after 1 + 5 = 6 requests.
    EXPECT_EQ(error(doi_metadata::fetch("10.48550/arXiv.2101.0000x")), FetchError::Unreachable);
    EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(Lookup, BadAnswersPassTheLookupOnToTheNextRegistry) {
    const std::string work = doi_fixtures::read("crossref_work.json");
    nlohmann::json untitled = nlohmann::json::parse(work);
    untitled["message"]["title"] = {""};
    // 100,000 nested arrays: the parser must reject this answer and move on, rather than fail on
    // the depth.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        const char* what;
        HttpResponse crossref;
    };
    const Case cases[] = {
        {"a server error", HttpResponse::json(work, 500)},
        {"a refusal", HttpResponse::json(work, 429)},
        {"no such work", not_found()},
        {"a web page", HttpResponse::text("<html><body>Maintenance</body></html>")},
        {"an empty body", HttpResponse::text("")},
        {"a cut-off body", HttpResponse::json(work.substr(0, work.size() / 2))},
        {"JSON of another shape", HttpResponse::json("[1, 2, 3]")},
        {"a JSON text", HttpResponse::json("\"works\"")},
        {"an empty title", HttpResponse::json(untitled.dump())},
        {"bytes that are not UTF-8",
         HttpResponse::json("{\"message\": {\"title\": [\"\xff\xfe\"]}}")},
        {"deeply nested arrays", HttpResponse::json(deep)},
        {"a body past the limit",
         HttpResponse::json(std::string(doi_metadata::max_answer_bytes + 1, ' '))},
        {"a closed connection", HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply}},
    };
    serve("openalex", HttpResponse::json(doi_fixtures::read("openalex_work.json")));
    for (const Case& c : cases) {
        serve("crossref", c.crossref);
        const size_t before = server.request_count();
        const Result result = doi_metadata::fetch("10.1000/xyz");
        ASSERT_NE(record(result), nullptr) << c.what;
        EXPECT_EQ(record(result)->source, "OpenAlex") << c.what;
        // Each bad Crossref answer costs one request, and OpenAlex answers on the next, so each
        // case adds exactly two.
        EXPECT_EQ(server.request_count() - before, 2u) << c.what;
    }
}

TEST_F(Lookup, AnswersOfAnyKindMeanNotFoundSilenceMeansUnreachable) {
    nlohmann::json untitled = nlohmann::json::parse(doi_fixtures::read("crossref_work.json"));
    untitled["message"]["title"] = {""};
    struct Case {
        const char* what;
        HttpResponse everywhere;
        FetchError expected;
    };
    // Any HTTP answer, even 503 or a body that can't be used, shows a registry was reached and
    // gives NotFound. Only silence from every registry gives Unreachable.
    const Case cases[] = {
        {"404 everywhere", not_found(), FetchError::NotFound},
        {"503 everywhere", HttpResponse::text("busy", 503), FetchError::NotFound},
        {"no JSON anywhere", HttpResponse::text("<html></html>"), FetchError::NotFound},
        {"rejected records", HttpResponse::json(untitled.dump()), FetchError::NotFound},
        {"bodies past the limit",
         HttpResponse::json(std::string(doi_metadata::max_answer_bytes + 1, ' ')),
         FetchError::NotFound},
        {"bytes that are not UTF-8", HttpResponse::json("\"\xc3\x28\""), FetchError::NotFound},
        {"closed connections", HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply},
         FetchError::Unreachable},
    };
    for (const Case& c : cases) {
        serve_everywhere(c.everywhere);
        EXPECT_EQ(error(doi_metadata::fetch("10.1000/xyz")), c.expected) << c.what;
    }

    // One registry's answer is enough to call the DOI unknown, whichever it is.
    serve_everywhere(HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply});
    serve("unpaywall", not_found());
    // Unpaywall alone answering 404 is enough for NotFound, and so is Crossref alone below.
    EXPECT_EQ(error(doi_metadata::fetch("10.1000/xyz")), FetchError::NotFound);
    serve("unpaywall", HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply});
    serve("crossref", not_found());
    EXPECT_EQ(error(doi_metadata::fetch("10.1000/xyz")), FetchError::NotFound);
}

TEST_F(Lookup, WithEveryRegistryDownTheyWereUnreachable) {
    // With the server stopped, no registry can be reached.
    server.stop();
    EXPECT_EQ(error(doi_metadata::fetch("10.1000/xyz")), FetchError::Unreachable);
}

TEST_F(Lookup, StallingRegistriesAreGivenUpAfterTheTimeOut) {
    doi_metadata::set_registries(registries_at(server, 300ms));
    serve_everywhere(HttpResponse{.mode = HttpResponse::Mode::Hang});
    // Starts as a failure that fetch never returns here, so the assignment inside the timed lambda
    // is what the checks see.
    Result result = util::fail(FetchError::InvalidDoi);
    const auto took = test_support::timed([&] { result = doi_metadata::fetch("10.1000/xyz"); });
    EXPECT_EQ(error(result), FetchError::Unreachable);
    EXPECT_EQ(server.request_count(), 5u);
    // Five requests of 300 ms each, one after another, with room for a loaded machine.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 10s);

    // A stalled registry is passed over like any other failure.
    serve("datacite", HttpResponse::json(doi_fixtures::read("datacite_doi.json")));
    result = doi_metadata::fetch("10.1000/xyz");
    ASSERT_NE(record(result), nullptr);
    EXPECT_EQ(record(result)->source, "DataCite");
}

TEST_F(Lookup, ASlowAnswerWithinTheTimeOutIsTaken) {
    doi_metadata::set_registries(registries_at(server, 2s));
    HttpResponse slow = HttpResponse::json(doi_fixtures::read("crossref_work.json"));
    slow.delay = 200ms;
    serve("crossref", slow);
    const Result result = doi_metadata::fetch("10.1000/xyz");
    ASSERT_NE(record(result), nullptr);
    EXPECT_EQ(record(result)->source, "Crossref");
}

// Twelve concurrent lookups, each of which must keep its own count of answers and silences.
TEST_F(Lookup, LookupsSideBySideKeepTheirOwnAnswers) {
    // DOIs ending in "gone" meet closed connections everywhere, the others meet 404s: each
    // lookup must judge by its own requests only.
    server.set_handler([](const HttpRequest& request) {
        if (request.path.find("gone") != std::string::npos) {
            return HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply};
        }
        HttpResponse missing = not_found();
        // The short delay keeps the lookups overlapping.
        missing.delay = 5ms;
        return missing;
    });
    constexpr int rounds = 6;
    std::vector<std::thread> threads;
    std::vector<std::optional<FetchError>> unknown(rounds), gone(rounds);
    for (int i = 0; i < rounds; ++i) {
        threads.emplace_back([&, i] {
            unknown[static_cast<size_t>(i)] =
                error(doi_metadata::fetch("10.1000/unknown-" + std::to_string(i)));
        });
        threads.emplace_back([&, i] {
            gone[static_cast<size_t>(i)] =
                error(doi_metadata::fetch("10.1000/" + std::to_string(i) + "-gone"));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(unknown[static_cast<size_t>(i)], FetchError::NotFound) << i;
        EXPECT_EQ(gone[static_cast<size_t>(i)], FetchError::Unreachable) << i;
    }
}

TEST_F(Lookup, FetchTextTellsAnAnswerFromNone) {
    serve("crossref", HttpResponse::text("hello"));
    serve("openalex", not_found());
    serve("s2", HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply});

    auto ok = doi_metadata::fetch_text(server.url("/crossref/x"));
    // fetch_text sets reached whenever a server answered, and returns text only when the answer is
    // usable.
    EXPECT_EQ(ok.value, "hello");
    EXPECT_TRUE(ok.reached);
    auto missing = doi_metadata::fetch_text(server.url("/openalex/x"));
    EXPECT_EQ(missing.value, std::nullopt);
    EXPECT_TRUE(missing.reached);
    auto silent = doi_metadata::fetch_text(server.url("/s2/x"));
    EXPECT_EQ(silent.value, std::nullopt);
    EXPECT_FALSE(silent.reached);

    // Text that is not JSON still came from a server that answered.
    auto not_json = doi_metadata::fetch_json(server.url("/crossref/x"));
    // A body that is not JSON has no value, but reached is still true.
    EXPECT_EQ(not_json.value, std::nullopt);
    EXPECT_TRUE(not_json.reached);
}

TEST_F(Lookup, UnpaywallIsAskedWithTheContactAddress) {
    serve("unpaywall", HttpResponse::json(doi_fixtures::read("unpaywall_doi.json")));
    // The DOI is sent straight to Unpaywall, with the space percent-encoded and the contact in the
    // query, as one request.
    const auto reply = doi_metadata::fetch_unpaywall("10.1000/a b");
    ASSERT_TRUE(reply.value);
    EXPECT_TRUE(reply.reached);
    EXPECT_EQ(reply.value->source, "Unpaywall");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target,
              "/unpaywall/v2/10.1000/a%20b?email=lookups%40example.org");
}

} // namespace
