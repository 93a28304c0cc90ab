#pragma once

#include "doi_metadata/mapping.h"
#include "util/config.h"
#include "util/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util::http {
class Agent;
}

// A DOI turned into one metadata record by asking the public scholarly registries one after
// another and taking the first usable answer. Blocking, no cache, nothing stored: callers run
// it on a background task and apply the record to their forms.
namespace doi_metadata {

enum class FetchError {
    InvalidDoi,  // the text is not a DOI; nothing was asked
    NotFound,    // some registry answered, none with a usable record
    Unreachable, // no registry answered at all
};
// The sentence the callers show.
std::string_view message(FetchError error);

// The bare DOI ("10.…/…") out of what a user typed or pasted: resolver address and "doi:"
// dropped, whatever their case; none when the rest is no DOI.
std::optional<std::string> normalize_doi(std::string_view text);

// The whole lookup: arXiv first for arXiv's own DOIs, then Crossref, OpenAlex, Semantic
// Scholar, DataCite and Unpaywall, one request each. The first record that maps comes back
// unchanged with its registry's label; nothing is merged.
util::Result<FetchedMetadata, FetchError> fetch(std::string_view text);

// Percent-encoding for a URL: ASCII letters, digits and "-._~/" stay, every other byte
// becomes "%" and two upper-case hex digits.
std::string urlencode(std::string_view text);

// What one request gave. `reached` tells an answer (whatever its status or body) from a
// request that got none; each lookup keeps its own reading, so lookups running side by side
// never see each other's.
template <class T>
struct Reply {
    std::optional<T> value;
    bool reached = false;
};

// One GET with "Accept: application/json". The body when the answer has a success status, is
// no longer than max_answer_bytes and is UTF-8; otherwise no value, reached or not.
Reply<std::string> fetch_text(const std::string& url);
// fetch_text, then the body as JSON; a body that is not JSON still counts as reached.
Reply<nlohmann::json> fetch_json(const std::string& url);
// The Unpaywall request for a normalised DOI, mapped.
Reply<FetchedMetadata> fetch_unpaywall(std::string_view doi);

// The module's one HTTP agent, made on first use and kept for the life of the process.
const util::http::Agent& agent();

// Where the registries are and how long each may take. Tests point them at a local server.
struct Registries {
    std::string arxiv = std::string(util::config::arxiv_api_url);
    std::string crossref = std::string(util::config::crossref_api_url);
    std::string openalex = std::string(util::config::openalex_api_url);
    std::string semantic_scholar = std::string(util::config::semantic_scholar_api_url);
    std::string datacite = std::string(util::config::datacite_api_url);
    std::string unpaywall = std::string(util::config::unpaywall_api_url);
    // Sent to Crossref and OpenAlex as "mailto", to Unpaywall as "email".
    std::string contact = std::string(util::config::registry_contact_email);
    // For the whole of each request.
    std::chrono::milliseconds timeout{10'000};
};
Registries registries();
void set_registries(Registries registries);

// The longest answer read; a registry that sends more is passed over.
inline constexpr size_t max_answer_bytes = 16 * 1024 * 1024;

} // namespace doi_metadata
