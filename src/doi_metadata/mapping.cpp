/*
 * Converts each registry's answer into one FetchedMetadata. JSON is read through member,
 * first_element and text, which return null or none for missing or mistyped values instead of
 * throwing, so chains of reads never fail. begin_record admits an answer only when its title holds
 * non-space text and at least one author names someone; each map_ function then fills the optional
 * fields it knows. Names are split into whitespace-separated words; dates come from date-parts
 * arrays or date text, and abstracts from markup-stripped text or OpenAlex's inverted index.
 * map_arxiv instead walks an Atom feed with QXmlStreamReader and reads only the first entry.
 */
#include "doi_metadata/mapping.h"

#include "doi_metadata/doi_metadata.h"
#include "util/config.h"
#include "util/text.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace doi_metadata {
namespace {

using Json = nlohmann::json;

// Registries leave members out, set them to null or give another type than documented; every
// read goes through these, so none of that can throw or read past a value.
const Json* member(const Json* object, const char* key) {
    // Anything but an object (array, string, null) gives null, so nested calls such as
    // member(member(a, "x"), "y") stay null all the way down.
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// The overload for a top-level answer held by reference.
const Json* member(const Json& object, const char* key) {
    return member(&object, key);
}

// An empty array gives null, just like a missing one.
const Json* first_element(const Json* array) {
    if (array == nullptr || !array->is_array() || array->empty()) {
        return nullptr;
    }
    return &array->front();
}

// Values are not converted between types: a volume sent as the number 12 instead of "12" reads as
// none.
std::optional<std::string> text(const Json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Lets a field sent as "" be stored as absent rather than as an empty text.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// A title of nothing but white space would leave the form as blank as no title at all.
bool usable_title(const std::optional<std::string>& title) {
    // Trims only for the test; begin_record stores the title as sent.
    return title && !util::text::trim(*title).empty();
}

// Splits on whatever util::text::is_white_space accepts, working on decoded code points, so runs
// of separators yield no empty words: "  Jane  Q Doe " gives "Jane", "Q", "Doe".
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::u32string word;
    for (const char32_t c : util::text::decode_utf8(text)) {
        if (util::text::is_white_space(c)) {
            if (!word.empty()) {
                out.push_back(util::text::encode_utf8(word));
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        out.push_back(util::text::encode_utf8(word));
    }
    return out;
}

// Puts exactly one space between words and none at either end; an empty range gives "".
std::string joined(std::vector<std::string>::const_iterator begin,
                   std::vector<std::string>::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) {
        if (!out.empty()) {
            out += ' ';
        }
        out += *it;
    }
    return out;
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not replaced
// again and the loop always ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

bool names_someone(const FetchedAuthor& author) {
    return !author.first.empty() || !author.middle.empty() || !author.last.empty();
}

// An author whose name parts are all empty names nobody; such entries are dropped so that an
// author list of blanks rejects the answer like an empty one.
void add_author(std::vector<FetchedAuthor>& authors, FetchedAuthor author) {
    if (names_someone(author)) {
        authors.push_back(std::move(author));
    }
}

// An affiliation given as an object with a "name" (Crossref, DataCite on request) or as a
// plain string (DataCite's default).
std::string affiliation_name(const Json* affiliations) {
    // Only the first affiliation is read. A string is taken as the name, an object gives its
    // "name", and anything else gives "".
    const Json* first = first_element(affiliations);
    if (auto plain = text(first)) {
        return *plain;
    }
    return text(member(first, "name")).value_or("");
}

// An author entry as OpenAlex writes its authorships: the name as printed and the
// affiliations as printed.
std::optional<FetchedAuthor> raw_author(const Json& entry) {
    // An entry without "raw_author_name" gives none, and begin_record skips it.
    const auto name = text(member(entry, "raw_author_name"));
    if (!name) {
        return std::nullopt;
    }
    FetchedAuthor author = split_display_name(*name);
    // Only the first affiliation string is kept; none gives "".
    author.affiliation = text(first_element(member(entry, "raw_affiliation_strings"))).value_or("");
    return author;
}

// An author as Crossref writes one: family and given names (the family name may be empty).
std::optional<FetchedAuthor> given_and_family(const Json& entry) {
    // Without "family" the entry is no author here; map_crossref then falls back to "name", and
    // map_unpaywall has already tried raw_author.
    const auto family = text(member(entry, "family"));
    if (!family) {
        return std::nullopt;
    }
    // A missing "given" splits like "", leaving the first and middle names empty.
    const GivenNames given = split_given(text(member(entry, "given")).value_or(""));
    return FetchedAuthor{given.first, given.middle, *family, {}};
}

// The part every mapping shares: a record begins with a usable title and at least one author
// read from the author list by `read_author`; anything less rejects the answer.
template <class ReadAuthor>
std::optional<FetchedMetadata> begin_record(std::string_view label,
                                            const std::optional<std::string>& title,
                                            const Json* author_list, ReadAuthor&& read_author) {
    // The title check comes first, so an answer without a usable title never reads its author
    // list.
    if (!usable_title(title)) {
        return std::nullopt;
    }
    FetchedMetadata record;
    record.title = *title;
    record.source = label;
    // An author list that is missing or not an array gives no authors, and the record is rejected
    // below.
    if (author_list != nullptr && author_list->is_array()) {
        for (const Json& entry : *author_list) {
            if (std::optional<FetchedAuthor> author = read_author(entry)) {
                add_author(record.authors, std::move(*author));
            }
        }
    }
    if (record.authors.empty()) {
        return std::nullopt;
    }
    return record;
}

// The first element of an array whose member `key` is exactly the text `value`.
const Json* first_where(const Json* array, const char* key, std::string_view value) {
    // An element whose `key` is missing or not a string never matches, since an empty optional
    // never equals a text.
    if (array == nullptr || !array->is_array()) {
        return nullptr;
    }
    for (const Json& element : *array) {
        if (text(member(element, key)) == value) {
            return &element;
        }
    }
    return nullptr;
}

// Date text that is missing or not a string gives no date; all other checks are left to
// domain::parse_date.
std::optional<domain::Date> text_date(const Json* value) {
    const auto date = text(value);
    return date ? date_from_text(*date) : std::nullopt;
}

// Date-parts elements as whole numbers; an unsigned value past the signed range only needs to
// stay out of any calendar.
std::optional<int64_t> integer(const Json& value) {
    // Unsigned values above the int64 range are clamped to its maximum, which calendar_date then
    // rejects. Floating numbers such as 2020.0 are neither case and give none.
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(n);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    return std::nullopt;
}

std::optional<domain::Date> calendar_date(int64_t year, int64_t month, int64_t day) {
    // Ranges are checked before the casts, so a huge or negative value cannot wrap into a valid
    // field; ±32767 is the range of std::chrono::year.
    if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // ok() rejects days past the month's end, such as 2023-02-30 or 2023-04-31, which the range
    // test let through.
    if (!date.ok()) {
        return std::nullopt;
    }
    return domain::Date{static_cast<int32_t>(year), static_cast<uint8_t>(month),
                        static_cast<uint8_t>(day)};
}

// QString::toStdString converts to UTF-8.
std::string std_text(const QString& text) {
    return text.toStdString();
}

// Elements with no namespace are accepted as well as those in the Atom namespace.
bool in_atom(const QXmlStreamReader& reader) {
    const auto ns = reader.namespaceUri();
    return ns.isEmpty() || ns == u"http://www.w3.org/2005/Atom";
}

} // namespace

// "Jean Paul Marie" gives first "Jean" and middle "Paul Marie"; empty or blank text gives both
// empty.
GivenNames split_given(std::string_view given) {
    const auto parts = words(given);
    if (parts.empty()) {
        return {};
    }
    return {parts.front(), joined(parts.begin() + 1, parts.end())};
}

// One word is taken as the last name. "Mary Ann Evans" gives Mary, Ann and Evans, while two words
// leave the middle name empty. Blank text leaves every part empty, and add_author drops such an
// author.
FetchedAuthor split_display_name(std::string_view name) {
    const auto parts = words(name);
    FetchedAuthor author;
    if (parts.size() == 1) {
        author.last = parts.front();
    } else if (parts.size() > 1) {
        author.first = parts.front();
        author.middle = joined(parts.begin() + 1, parts.end() - 1);
        author.last = parts.back();
    }
    return author;
}

// Elements that are not integers are skipped rather than failing the array, and the first three
// integers decide. A year alone ([2020]) or a year and month gives none, so map_crossref goes on
// to its next key.
std::optional<domain::Date> parse_date_parts(const nlohmann::json& parts) {
    if (!parts.is_array()) {
        return std::nullopt;
    }
    std::vector<int64_t> numbers;
    for (const Json& part : parts) {
        if (const auto n = integer(part)) {
            numbers.push_back(*n);
            if (numbers.size() == 3) {
                return calendar_date(numbers[0], numbers[1], numbers[2]);
            }
        }
    }
    return std::nullopt;
}

std::optional<domain::Date> date_from_text(std::string_view text) {
    return domain::parse_date(util::text::trim(text));
}

std::string collapse_white_space(std::string_view text) {
    const auto parts = words(text);
    return joined(parts.begin(), parts.end());
}

// For example, "a < b <i>c</i>" becomes "a < b c": the first '<' has a space after it and is kept.
// A '<' with no later '>' is kept as well.
std::string strip_abstract_markup(std::string_view text) {
    // Only a "<" that opens something shaped like a tag (a letter, "/", "!" or "?" after it,
    // and a ">" somewhere later) starts markup; a lone comparison sign is text.
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<' && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            const bool opens = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                               next == '/' || next == '!' || next == '?';
            if (const size_t close = text.find('>', i + 1);
                opens && close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        plain += text[i];
        ++i;
    }
    replace_all(plain, "&lt;", "<");
    replace_all(plain, "&gt;", ">");
    replace_all(plain, "&quot;", "\"");
    replace_all(plain, "&apos;", "'");
    replace_all(plain, "&#39;", "'");
    // "&amp;" goes last so that "&amp;lt;" ends as the text "&lt;" instead of being decoded twice
    // into "<".
    replace_all(plain, "&amp;", "&");
    // Collapsing first lets tags on separate lines, such as "<h>Abstract</h>\n<p>We show</p>",
    // read as "Abstract We show", which then loses its heading. Without white space between them
    // the result is "AbstractWe show", which keeps it.
    std::string collapsed = collapse_white_space(plain);
    constexpr std::string_view heading = "Abstract ";
    if (collapsed.size() >= heading.size() && collapsed.starts_with(heading)) {
        collapsed.erase(0, heading.size());
    }
    return collapsed;
}

// For example, {"world": [1], "hello": [0]} gives "hello world". Negative or non-integer positions
// and non-array values are dropped, and gaps in the positions leave no trace.
std::string abstract_from_inverted_index(const nlohmann::json& index) {
    if (!index.is_object()) {
        return {};
    }
    std::vector<std::pair<uint64_t, const std::string*>> placed;
    for (const auto& [word, positions] : index.items()) {
        if (!positions.is_array()) {
            continue;
        }
        for (const Json& position : positions) {
            if (position.is_number_unsigned()) {
                // The pointers refer to the keys inside `index`, which outlives `placed`.
                placed.emplace_back(position.get<uint64_t>(), &word);
            } else if (position.is_number_integer() && position.get<int64_t>() >= 0) {
                placed.emplace_back(static_cast<uint64_t>(position.get<int64_t>()), &word);
            }
        }
    }
    // A stable sort lets words sharing a position keep the order in which items() yielded them.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [position, word] : placed) {
        if (!out.empty()) {
            out += ' ';
        }
        out += *word;
    }
    return out;
}

// Finds only the first "<name>" written exactly so (no attributes, no namespace prefix) and the
// first closing tag after it. The content comes back raw: entities are left escaped and nested
// tags are kept.
std::optional<std::string> xml_element(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(from, end - from));
}

std::optional<FetchedMetadata> map_crossref(const nlohmann::json& answer) {
    // Crossref wraps the work in "message"; without it every read below gives none, and the title
    // check rejects the answer.
    const Json* work = member(answer, "message");
    auto record = begin_record(crossref_label, text(first_element(member(work, "title"))),
                               member(work, "author"), [](const Json& entry) {
                                   // An entry with no family name but a "name", such as a group or
                                   // consortium, becomes an author with only a last name.
                                   auto author = given_and_family(entry);
                                   if (author) {
                                       author->affiliation =
                                           affiliation_name(member(entry, "affiliation"));
                                   } else if (const auto name = text(member(entry, "name"))) {
                                       author = FetchedAuthor{.last = *name};
                                   }
                                   return author;
                               });
    if (!record) {
        return std::nullopt;
    }
    // The first key whose date-parts hold a full year, month and day wins; later keys are not
    // read.
    for (const char* key : {"published", "published-online", "published-print", "issued"}) {
        const Json* parts = first_element(member(member(work, key), "date-parts"));
        if (parts != nullptr) {
            if (const auto date = parse_date_parts(*parts)) {
                record->date = date;
                break;
            }
        }
    }
    if (const auto abstract = text(member(work, "abstract"))) {
        record->abstract_text = strip_abstract_markup(*abstract);
    }
    // Each of these is none when its member is missing or not a string; ISSN and ISBN take the
    // first of their arrays.
    record->container = text(first_element(member(work, "container-title")));
    record->publisher = text(member(work, "publisher"));
    record->volume = text(member(work, "volume"));
    record->issue = text(member(work, "issue"));
    record->pages = text(member(work, "page"));
    record->url = text(member(work, "URL"));
    record->language = text(member(work, "language"));
    record->issn = text(first_element(member(work, "ISSN")));
    record->isbn = text(first_element(member(work, "ISBN")));
    return record;
}

std::optional<FetchedMetadata> map_openalex(const nlohmann::json& answer) {
    // "title" is used when it is a string, otherwise "display_name"; if neither is a string the
    // record is rejected.
    const Json* title = member(answer, "title");
    if (title == nullptr || !title->is_string()) {
        title = member(answer, "display_name");
    }
    auto record =
        begin_record(openalex_label, text(title), member(answer, "authorships"), raw_author);
    if (!record) {
        return std::nullopt;
    }
    // A present but unusable index still sets an empty abstract.
    if (const Json* index = member(answer, "abstract_inverted_index")) {
        record->abstract_text = abstract_from_inverted_index(*index);
    }
    record->date = text_date(member(answer, "publication_date"));
    const Json* location = member(answer, "primary_location");
    const Json* source = member(location, "source");
    record->container = text(member(source, "display_name"));
    record->publisher = text(member(source, "host_organization_name"));
    const Json* biblio = member(answer, "biblio");
    record->volume = text(member(biblio, "volume"));
    record->issue = text(member(biblio, "issue"));
    // An empty page number is no page number: "12-" or "-" would read as a range.
    const auto first_page = non_empty(text(member(biblio, "first_page")));
    const auto last_page = non_empty(text(member(biblio, "last_page")));
    // "12" and "19" give "12-19"; only "12" gives "12"; neither gives none.
    if (first_page && last_page) {
        record->pages = *first_page + "-" + *last_page;
    } else {
        record->pages = first_page ? first_page : last_page;
    }
    record->url = text(member(location, "landing_page_url"));
    record->language = text(member(answer, "language"));
    return record;
}

std::optional<FetchedMetadata> map_semantic_scholar(const nlohmann::json& answer) {
    auto record = begin_record(
        semantic_scholar_label, text(member(answer, "title")), member(answer, "authors"),
        [](const Json& entry) -> std::optional<FetchedAuthor> {
            const auto name = text(member(entry, "name"));
            if (!name) {
                return std::nullopt;
            }
            FetchedAuthor author = split_display_name(*name);
            // The graph abbreviates given names to a bare initial ("J Smith").
            if (author.first.size() == 1 && static_cast<unsigned char>(author.first[0]) < 0x80) {
                author.first += '.';
            }
            return author;
        });
    if (!record) {
        return std::nullopt;
    }
    // A null or missing abstract gives "".
    record->abstract_text = text(member(answer, "abstract")).value_or("");
    record->date = text_date(member(answer, "publicationDate"));
    record->container = non_empty(text(member(answer, "venue")));
    return record;
}

std::optional<FetchedMetadata> map_datacite(const nlohmann::json& answer) {
    const Json* attributes = member(member(answer, "data"), "attributes");
    const auto read_creator = [](const Json& entry) -> std::optional<FetchedAuthor> {
        FetchedAuthor author;
        // A family name takes precedence over "name" even for an organisation.
        if (const auto family = text(member(entry, "familyName"))) {
            const GivenNames given = split_given(text(member(entry, "givenName")).value_or(""));
            author = {given.first, given.middle, *family, {}};
        } else if (const auto name = text(member(entry, "name"))) {
            if (text(member(entry, "nameType")) == "Organizational") {
                // An organisation's name is no person's: "Marine Data Collective" has no
                // first name.
                author.last = util::text::trim(*name);
            } else if (const size_t comma = name->find(", "); comma != std::string::npos) {
                const GivenNames given = split_given(std::string_view(*name).substr(comma + 2));
                author = {given.first, given.middle, name->substr(0, comma), {}};
            } else {
                author = split_display_name(*name);
            }
        } else {
            // An entry with neither a family name nor a name is skipped; every other entry gets an
            // affiliation read the same way.
            return std::nullopt;
        }
        author.affiliation = affiliation_name(member(entry, "affiliation"));
        return author;
    };
    auto record = begin_record(datacite_label,
                               text(member(first_element(member(attributes, "titles")), "title")),
                               member(attributes, "creators"), read_creator);
    if (!record) {
        return std::nullopt;
    }
    // Only a description whose type is exactly "Abstract" counts; the first such one is used.
    const Json* abstract =
        first_where(member(attributes, "descriptions"), "descriptionType", "Abstract");
    if (const auto description = text(member(abstract, "description"))) {
        record->abstract_text = strip_abstract_markup(*description);
    }
    // The date of the first "dates" entry typed "Issued"; without one the date is none.
    record->date =
        text_date(member(first_where(member(attributes, "dates"), "dateType", "Issued"), "date"));
    record->publisher = non_empty(text(member(attributes, "publisher")));
    record->url = text(member(attributes, "url"));
    record->language = text(member(attributes, "language"));
    return record;
}

std::optional<FetchedMetadata> map_unpaywall(const nlohmann::json& answer) {
    auto record = begin_record(unpaywall_label, text(member(answer, "title")),
                               member(answer, "z_authors"), [](const Json& entry) {
                                   // Unpaywall long documented its author list as Crossref's
                                   // given and family names; both shapes are read.
                                   auto author = raw_author(entry);
                                   // The OpenAlex-shaped entry is tried first; an entry in neither
                                   // shape is skipped.
                                   return author ? author : given_and_family(entry);
                               });
    if (!record) {
        return std::nullopt;
    }
    record->date = text_date(member(answer, "published_date"));
    record->container = non_empty(text(member(answer, "journal_name")));
    record->publisher = non_empty(text(member(answer, "publisher")));
    record->url = text(member(answer, "doi_url"));
    return record;
}

std::optional<FetchedMetadata> map_arxiv(std::string_view atom, std::string_view arxiv_id) {
    // Feeds that are not well-formed XML yield no entry here or fail the hasError check below.
    QXmlStreamReader reader(QByteArray(atom.data(), static_cast<qsizetype>(atom.size())));
    bool found = false;
    // Feed-level elements before the first entry, including the feed's own title, are passed over.
    while (!found && !reader.atEnd()) {
        found = reader.readNext() == QXmlStreamReader::StartElement && in_atom(reader) &&
                reader.name() == u"entry";
    }
    if (!found) {
        return std::nullopt;
    }

    std::optional<QString> id, title, summary, published;
    std::vector<QString> names;
    // Keeps the first occurrence of each element; a repeated one is still read, so the reader
    // moves past it.
    const auto read_once = [&reader](std::optional<QString>& into) {
        const QString value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (!into) {
            into = value;
        }
    };
    // Returns false at the entry's end tag, so only the first entry's children are read and later
    // entries are ignored.
    while (reader.readNextStartElement()) {
        if (!in_atom(reader)) {
            reader.skipCurrentElement();
        } else if (reader.name() == u"id") {
            read_once(id);
        } else if (reader.name() == u"title") {
            read_once(title);
        } else if (reader.name() == u"summary") {
            read_once(summary);
        } else if (reader.name() == u"published") {
            read_once(published);
        } else if (reader.name() == u"author") {
            // Reads the author's children up to its end tag; a name that is not in the Atom
            // namespace is skipped.
            while (reader.readNextStartElement()) {
                if (in_atom(reader) && reader.name() == u"name") {
                    names.push_back(reader.readElementText(QXmlStreamReader::IncludeChildElements));
                } else {
                    reader.skipCurrentElement();
                }
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // A cut-off or malformed entry is no record, whatever it held so far.
    if (reader.hasError()) {
        return std::nullopt;
    }
    // For an identifier it cannot serve the API answers with an entry of its own, titled
    // "Error" and written by the API: the report of a failure, not a preprint.
    if (id && id->contains(u"/api/errors")) {
        return std::nullopt;
    }

    FetchedMetadata record;
    // Atom titles arrive wrapped across lines; collapsing also makes a blank title empty, which
    // rejects the entry.
    record.title = collapse_white_space(std_text(title.value_or(QString())));
    if (record.title.empty()) {
        return std::nullopt;
    }
    record.source = arxiv_label;
    record.abstract_text = collapse_white_space(std_text(summary.value_or(QString())));
    for (const QString& name : names) {
        add_author(record.authors, split_display_name(std_text(name)));
    }
    if (record.authors.empty()) {
        return std::nullopt;
    }
    if (published) {
        const std::string stamp = std_text(*published);
        // "2021-01-04T12:00:00Z" becomes "2021-01-04"; text without a 'T' is parsed whole, since
        // find then returns npos.
        record.date = date_from_text(std::string_view(stamp).substr(0, stamp.find('T')));
    }
    // Built from the configured site and the requested identifier, not from the entry's own id.
    record.url = std::string(util::config::arxiv_site_url) + "/abs/" + urlencode(arxiv_id);
    return record;
}

} // namespace doi_metadata
