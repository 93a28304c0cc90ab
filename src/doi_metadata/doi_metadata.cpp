/*
 * Turns what a user typed into a bare DOI, then asks registries one at a time and returns the
 * first answer that a mapping function accepts as a record. Each request passes through fetch_text
 * (a GET on the shared agent), fetch_json (parsing) and ask (mapping). Every stage carries the
 * `reached` flag forward, so fetch can tell a DOI nobody knows from registries that never
 * answered. Addresses and timeout live in one process-wide Registries value guarded by a mutex:
 * fetch copies the addresses once, while fetch_text reads the timeout afresh for each request.
 */
#include "doi_metadata/doi_metadata.h"

#include "util/http.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <mutex>
#include <utility>

namespace doi_metadata {
namespace {

// The DOI resolver's addresses that may lead a pasted DOI, tried in this order, in any case.
constexpr std::array<std::string_view, 4> resolver_prefixes = {
    "https://doi.org/",
    "http://doi.org/",
    "https://dx.doi.org/",
    "http://dx.doi.org/",
};

// Matched case-sensitively in arxiv_identifier, unlike the resolver prefixes:
// "10.48550/arXiv.2101.00001" yields "2101.00001", but "10.48550/ARXIV.2101.00001" is treated as
// an ordinary DOI.
constexpr std::string_view arxiv_doi_prefix = "10.48550/arXiv.";
// Passed as the query value without urlencode, so its commas go out as written.
constexpr std::string_view semantic_scholar_fields =
    "title,abstract,authors,year,publicationDate,venue,externalIds";

// Function-local statics are built on first call, so the mutex and the setting exist before any
// caller from another translation unit reaches them.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and written only under settings_mutex, through registries() and set_registries().
Registries& registries_setting() {
    static Registries value;
    return value;
}

// Drops `prefix` when it leads `text` in any ASCII case: addresses and "doi:" come typed and
// pasted in every case ("DOI:", "Doi:", "HTTPS://DOI.ORG/"). True when it did.
bool drop_prefix(std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size() ||
        !util::text::equal_ignoring_ascii_case(std::string_view(text).substr(0, prefix.size()),
                                               prefix)) {
        return false;
    }
    text.erase(0, prefix.size());
    return true;
}

// The identifier an arXiv DOI carries after its prefix; none for every other DOI.
std::optional<std::string> arxiv_identifier(std::string_view doi) {
    if (!doi.starts_with(arxiv_doi_prefix)) {
        return std::nullopt;
    }
    // An identifier of nothing but white space counts as none, so no arXiv request is made for
    // "10.48550/arXiv. ".
    std::string id = util::text::trim(doi.substr(arxiv_doi_prefix.size()));
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

using Mapping = std::function<std::optional<FetchedMetadata>(const nlohmann::json&)>;

// `reached` is copied whatever happened, and the mapping runs only on parsed JSON; a mapping that
// rejects the answer leaves no value while the answer still counts as reached.
Reply<FetchedMetadata> ask(const std::string& url, const Mapping& mapping) {
    Reply<nlohmann::json> answer = fetch_json(url);
    Reply<FetchedMetadata> out;
    out.reached = answer.reached;
    if (answer.value) {
        out.value = mapping(*answer.value);
    }
    return out;
}

} // namespace

// The return after the switch is reached only for a value outside the three enumerators; it yields
// an empty view.
std::string_view message(FetchError error) {
    switch (error) {
    case FetchError::InvalidDoi:
        return "This does not look like a DOI.";
    case FetchError::NotFound:
        return "No registry knows this DOI.";
    case FetchError::Unreachable:
        return "The registries were unreachable.";
    }
    return {};
}

std::optional<std::string> normalize_doi(std::string_view input) {
    std::string text = util::text::trim(input);
    for (const std::string_view prefix : resolver_prefixes) {
        drop_prefix(text, prefix);
    }
    // A label may come twice with its value ("doi:DOI:10.…").
    while (drop_prefix(text, "doi:")) {
    }
    // Trimmed again because a label written as "doi: 10.…" leaves a space in front of the value.
    text = util::text::trim(text);
    // The shortest text accepted is six characters, as in "10.1/x": it needs the "10." start plus
    // a '/' somewhere after it.
    if (text.size() < 6 || !text.starts_with("10.") || text.find('/') == std::string::npos) {
        return std::nullopt;
    }
    return text;
}

// For example, "10.1000/a b" becomes "10.1000/a%20b", and a UTF-8 lead byte 0xC3 becomes "%C3",
// one escape per byte.
std::string urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_' ||
                          c == '~';
        if (kept) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// A function-local static, so construction happens once even when several threads make their first
// call together. The 10 s values here are overridden by each request in fetch_text.
const util::http::Agent& agent() {
    static const util::http::Agent instance(util::http::AgentOptions{
        .timeout = std::chrono::milliseconds(10'000),
        // The one bound covers connecting as well.
        .connect_timeout = std::chrono::milliseconds(10'000),
    });
    return instance;
}

// Returns a copy taken under the lock, so callers can use it after the lock is released.
Registries registries() {
    std::lock_guard lock(settings_mutex());
    return registries_setting();
}

void set_registries(Registries value) {
    std::lock_guard lock(settings_mutex());
    registries_setting() = std::move(value);
}

// The timeout is read per call, so set_registries affects requests started after it, even within a
// lookup already running.
Reply<std::string> fetch_text(const std::string& url) {
    const auto timeout = registries().timeout;
    util::http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.timeout = timeout;
    request.connect_timeout = timeout;
    request.max_body_bytes = max_answer_bytes;
    util::http::Result result = agent().send(request);
    Reply<std::string> reply;
    if (!result.ok()) {
        // A body past the limit was an answer all the same; every other failure means the
        // server was never heard (no name, no connection, a time-out, a broken transfer).
        reply.reached = result.error().kind == util::http::ErrorKind::TooLarge;
        return reply;
    }
    reply.reached = true;
    util::http::Response& response = result.response();
    // A 404 from a registry that does not know the DOI ends here with `reached` true; that is what
    // turns fetch's final error into NotFound rather than Unreachable.
    if (response.status >= 400 || !util::text::is_valid_utf8(response.body)) {
        return reply;
    }
    reply.value = std::move(response.body);
    return reply;
}

Reply<nlohmann::json> fetch_json(const std::string& url) {
    Reply<std::string> text = fetch_text(url);
    Reply<nlohmann::json> reply;
    reply.reached = text.reached;
    if (text.value) {
        // The third argument disables exceptions: malformed JSON comes back as a discarded value
        // instead of throwing.
        nlohmann::json parsed = nlohmann::json::parse(*text.value, nullptr, false);
        if (!parsed.is_discarded()) {
            reply.value = std::move(parsed);
        }
    }
    return reply;
}

Reply<FetchedMetadata> fetch_unpaywall(std::string_view doi) {
    const Registries where = registries();
    return ask(where.unpaywall + "/v2/" + urlencode(doi) + "?email=" + urlencode(where.contact),
               map_unpaywall);
}

// The DOI is normalised once and then encoded once for every URL below.
util::Result<FetchedMetadata, FetchError> fetch(std::string_view input) {
    const auto doi = normalize_doi(input);
    if (!doi) {
        return util::fail(FetchError::InvalidDoi);
    }
    const Registries where = registries();
    const std::string encoded = urlencode(*doi);
    const std::string contact = urlencode(where.contact);

    // arXiv's own DOIs first: it knows its preprints before the DOI registries do. Whether
    // it answers plays no part in telling an unknown DOI from unreachable registries.
    if (const auto id = arxiv_identifier(*doi)) {
        // fetch_text rather than fetch_json, because the arXiv API answers in Atom XML.
        const Reply<std::string> feed =
            fetch_text(where.arxiv + "/api/query?id_list=" + urlencode(*id));
        if (feed.value) {
            if (auto record = map_arxiv(*feed.value, *id)) {
                return std::move(*record);
            }
        }
    }

    // All four URLs are built up front; the array order is the order of asking, and the first
    // registry to map wins.
    const std::pair<std::string, Mapping> registries_in_order[] = {
        {where.crossref + "/works/" + encoded + "?mailto=" + contact, map_crossref},
        {where.openalex + "/works/doi:" + encoded + "?mailto=" + contact, map_openalex},
        {where.semantic_scholar + "/graph/v1/paper/DOI:" + encoded +
             "?fields=" + std::string(semantic_scholar_fields),
         map_semantic_scholar},
        {where.datacite + "/dois/" + encoded, map_datacite},
    };
    bool reached = false;
    for (const auto& [url, mapping] : registries_in_order) {
        Reply<FetchedMetadata> answer = ask(url, mapping);
        // One registry that answers is enough: an answer from Crossref followed by three time-outs
        // still ends as NotFound.
        reached = reached || answer.reached;
        if (answer.value) {
            return std::move(*answer.value);
        }
    }
    // Unpaywall is asked only after the four others have failed, and its `reached` counts like
    // theirs.
    Reply<FetchedMetadata> unpaywall = fetch_unpaywall(*doi);
    reached = reached || unpaywall.reached;
    if (unpaywall.value) {
        return std::move(*unpaywall.value);
    }
    return util::fail(reached ? FetchError::NotFound : FetchError::Unreachable);
}

} // namespace doi_metadata
