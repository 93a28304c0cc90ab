#pragma once

#include "domain/library.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One metadata record for every scholarly registry, and the reading of each registry's answer
// into it. The add-resource dialog and the metadata sheet copy the record into a resource's
// form; the PDF header extraction fills the same record.
namespace doi_metadata {

// What supplied a record.
inline constexpr std::string_view arxiv_label = "arXiv";
inline constexpr std::string_view crossref_label = "Crossref";
inline constexpr std::string_view openalex_label = "OpenAlex";
inline constexpr std::string_view semantic_scholar_label = "Semantic Scholar";
inline constexpr std::string_view datacite_label = "DataCite";
inline constexpr std::string_view unpaywall_label = "Unpaywall";
inline constexpr std::string_view pdf_label = "PDF";

// One creator; every part may be empty.
struct FetchedAuthor {
    std::string first;  // first given name
    std::string middle; // further given names, joined by single spaces
    std::string last;   // family name, or the whole name of an organisation or a one-word name
    std::string affiliation;

    bool operator==(const FetchedAuthor&) const = default;
};

struct FetchedMetadata {
    // Never empty in a record a registry mapping made.
    std::string title;
    // Plain text; empty when the source has none.
    std::string abstract_text;
    // In the source's order; at least one in a record a registry mapping made.
    std::vector<FetchedAuthor> authors;
    // Absent when the source has no value there or the value is not a JSON string.
    std::optional<std::string> container;
    std::optional<std::string> publisher;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> pages;
    std::optional<std::string> url;
    std::optional<std::string> language;
    std::optional<std::string> issn;
    std::optional<std::string> isbn;
    // One of the labels above.
    std::string_view source;
    // Only when year, month and day are all known.
    std::optional<domain::Date> date;

    bool operator==(const FetchedMetadata&) const = default;
};

// Each registry's parsed answer as a record; none when the answer has no usable title or no
// author, so that the lookup asks the next registry.
std::optional<FetchedMetadata> map_crossref(const nlohmann::json& answer);
std::optional<FetchedMetadata> map_openalex(const nlohmann::json& answer);
std::optional<FetchedMetadata> map_semantic_scholar(const nlohmann::json& answer);
std::optional<FetchedMetadata> map_datacite(const nlohmann::json& answer);
std::optional<FetchedMetadata> map_unpaywall(const nlohmann::json& answer);
// The Atom feed of arXiv's query API for one identifier. A feed whose first entry is one of
// the API's error reports (its id points at the API's errors) is no record.
std::optional<FetchedMetadata> map_arxiv(std::string_view atom, std::string_view arxiv_id);

struct GivenNames {
    std::string first;
    std::string middle;

    bool operator==(const GivenNames&) const = default;
};
// The first word is the first name, the others the middle name.
GivenNames split_given(std::string_view given);
// One word is the last name; more give first, middle and last. The affiliation stays empty.
FetchedAuthor split_display_name(std::string_view name);

// The first three integer elements of a date-parts array as year, month and day (floats and
// strings are passed over); none unless they form a real calendar date.
std::optional<domain::Date> parse_date_parts(const nlohmann::json& parts);
// A whole text of the form year-month-day after trimming; none for anything else, a bare year,
// a time after the day or an impossible day included.
std::optional<domain::Date> date_from_text(std::string_view text);

// An abstract with XML or HTML markup as plain text: tags dropped (a "<" that starts no tag
// stays, so "p < 0.05" survives), the common entities decoded, white space collapsed, and a
// leading "Abstract " heading dropped.
std::string strip_abstract_markup(std::string_view text);
// OpenAlex's abstract, an object from each word to its positions, as text; empty for anything
// but an object.
std::string abstract_from_inverted_index(const nlohmann::json& index);
// The raw text between the first "<name>" and the first "</name>" after it; no attributes,
// no entity decoding, no trimming.
std::optional<std::string> xml_element(std::string_view text, std::string_view name);
// Runs of Unicode white space as single spaces, without any at either end.
std::string collapse_white_space(std::string_view text);

} // namespace doi_metadata
