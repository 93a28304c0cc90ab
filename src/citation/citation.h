#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A resource's reference in a CSL style, and what a good reference of it still lacks.
namespace citation {

using Date = std::chrono::year_month_day;

// The citation input of one resource, built from a library row.
struct CitationSource {
    std::string title; // as stored, not trimmed
    // The resource's creators as the library keeps them ("Family, Given", or a name to be
    // taken whole); it keeps no role beside them, so each is an author.
    std::vector<std::string> creators;
    std::string kind;         // item type id: "paper", "book", "website", ...
    std::optional<Date> date; // the row's publication date, when it is a whole date
    // From the metadata, verbatim: a key that is present counts even when its value is empty.
    std::optional<std::string> date_text;       // "date", as entered ("2020", "May 2020", ...)
    std::optional<std::string> doi;             // "DOI"
    std::optional<std::string> container_title; // "publicationTitle"
    std::optional<std::string> url;             // "url"
    std::optional<std::string> publisher;       // "publisher"
    std::optional<Date> access_date; // "accessDate" as YYYY-MM-DD; absent when it does not parse
    std::optional<std::string> original_date_text; // "originalDate"
    // Every other metadata field that CSL has a variable for, under that variable's name
    // ("volume", "page", "event-title", "publisher" from a university, ...), verbatim; blank
    // values are left out, and where several fields feed one variable the first filled one
    // counts.
    std::map<std::string, std::string> variables;

    // Builds the record from the parts of a library row that a reference uses: its title,
    // author names, kind, parsed publication date and metadata map (Zotero field names).
    static CitationSource from(std::string title, std::vector<std::string> authors,
                               std::string kind, std::optional<Date> date,
                               const std::map<std::string, std::string>& metadata);

    bool operator==(const CitationSource&) const = default;
};

// The kinds of metadata a reference may lack, in the order their labels are reported.
enum class Requirement { Title, Authors, PublicationYear, Venue, Url, AccessDate, Publisher };

// "Title", "At least one author", "Publication year", "Journal or venue", "URL",
// "Date last visited", "Publisher".
std::string_view label(Requirement requirement);

// The labels of what the source's kind asks for and the source does not have, in requirement
// order; empty when nothing is missing.
std::vector<std::string_view> missing_citation_fields(const CitationSource& source);

// Where styles that are not built in come from: the body of the style with that id, or none.
// The store installs its own at start-up; until then only built-in styles are known. Called on
// formatting threads, so it must be callable from any thread.
using StyleResolver = std::function<std::optional<std::string>(std::string_view id)>;
void set_style_resolver(StyleResolver resolver);

// The source's reference as plain text in the style with that id: a built-in style first, else
// the resolver's style (a style stored in the library). None when the style is unknown or not an
// independent CSL style, or the processor yields no entry or cannot run; nothing is logged but a
// processor that cannot start or stops answering. Each style is parsed once for the whole run
// (a stored one again when its body changes) and shared by every thread; the first reference in
// a style waits for that (a second or so for the largest styles, plus the processor's start),
// later ones take milliseconds. Callable from any thread.
std::optional<std::string> render_reference(const CitationSource& source,
                                            std::string_view style_id);

// Parses the style with that id in the background, so that its first reference does not wait
// for it; returns at once. The future tells whether the style is ready (false for an unknown
// or broken style); nobody needs to wait for it.
std::future<bool> prepare(std::string_view style_id);

// Ends the processors (at quit); a later reference starts them afresh.
void shut_down();

// The processor's input for the source: one CSL-JSON item without an id.
std::string entry_json(const CitationSource& source);

// One style of the built-in archive.
struct ArchivedStyle {
    std::string csl_id;   // the style's own id, a URI
    std::string short_id; // the text after the last "/" of csl_id: the id the library uses
    std::string name;     // its title
    std::string resource; // where its body lies among the embedded resources
};

// The built-in styles in archive order: the order they are seeded in.
const std::vector<ArchivedStyle>& archive();

// The built-in styles by short id (a later duplicate would win).
const std::unordered_map<std::string, const ArchivedStyle*>& bundled_styles();

// The body of a built-in style; none when the embedded resource cannot be read.
std::optional<std::string> bundled_style_xml(const ArchivedStyle& style);

// True when the text is a well-formed CSL style that stands on its own: a CSL <style> root
// with a <citation>, and no "independent-parent" link (which marks a style that only borrows
// another's rules).
bool is_independent_style(std::string_view xml);

} // namespace citation
