#pragma once

#include "doi_metadata/mapping.h"
#include "util/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util::http {
class Agent;
}

// A PDF's metadata read by the local GROBID server: the header it extracts, as TEI, read into
// the registries' record, and, when the header names a DOI, the registries' own record of it.
// Used by the add-resource dialog and the metadata sheet from background tasks.
namespace state::extensions::extraction {

struct Extraction {
    doi_metadata::FetchedMetadata metadata;
    // The DOI of the header, kept also when the record came from a registry.
    std::optional<std::string> doi;

    bool operator==(const Extraction&) const = default;
};

// Makes sure GROBID runs, sends it the PDF and reads its answer; looks a DOI found there up in
// the registries and prefers their record (keeping the header's title when theirs is blank).
// Blocks for up to minutes. Fails with the sentence to show.
util::Result<Extraction> run_chain(const std::filesystem::path& pdf);

// An author being read from the TEI header.
struct AuthorAcc {
    std::string first;
    std::string middle;
    std::string last;
    std::string affiliation;

    // The author with its parts trimmed; none without a last name.
    std::optional<doi_metadata::FetchedAuthor> into_fetched() const;
};

struct TeiHeader {
    doi_metadata::FetchedMetadata metadata;
    std::optional<std::string> doi;
};
// The record of a TEI header (source "PDF", never a URL) and its DOI; none for text that is not
// well-formed XML or has no title.
std::optional<TeiHeader> parse_tei(std::string_view text);

// A language as a short code: trimmed and lower-cased, three-letter codes of the common
// languages shortened ("eng" is "en"); none when empty.
std::optional<std::string> map_language(std::string_view text);

// The multipart body of the request: one part "input" named "file.pdf".
inline constexpr std::string_view form_boundary = "tavrel-grobid-form";
std::string multipart_body(std::string_view pdf_bytes);

// The extraction's agent: 120 s for each whole request.
const util::http::Agent& extraction_agent();
// For tests: how long one extraction request may take.
void set_request_timeout(std::chrono::milliseconds timeout);

} // namespace state::extensions::extraction
