#include "citation/citation.h"

#include "citation/processor.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>

namespace citation {
namespace {

using Json = nlohmann::ordered_json;

// A calendar date written as year-month-day ("2024-01-31", also "2024-1-31"), with nothing
// before or after it.
std::optional<Date> parse_date(std::string_view text) {
    const auto read = [&](size_t min_digits, size_t max_digits, int& out) {
        size_t n = 0;
        while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
            ++n;
        }
        if (n < min_digits) {
            return false;
        }
        std::from_chars(text.data(), text.data() + n, out);
        text.remove_prefix(n);
        return true;
    };
    const auto dash = [&] {
        if (text.empty() || text.front() != '-') {
            return false;
        }
        text.remove_prefix(1);
        return true;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    if (!read(4, 4, year) || !dash() || !read(1, 2, month) || !dash() || !read(1, 2, day) ||
        !text.empty()) {
        return std::nullopt;
    }
    const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                    std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::optional<std::string> metadata_value(const std::map<std::string, std::string>& metadata,
                                          const char* key) {
    if (auto it = metadata.find(key); it != metadata.end()) {
        return it->second;
    }
    return std::nullopt;
}

bool is_blank(std::string_view text) {
    return util::text::trim(text).empty();
}

// Where metadata fields go among CSL's variables, in the order they are written. Several fields
// may feed one variable: the first one filled counts. The title, the creators, the dates and the
// fields CitationSource keeps apart (DOI, URL, "publicationTitle", "publisher") are not here.
struct VariableSource {
    std::string_view variable;
    std::initializer_list<const char*> keys;
};

const VariableSource variable_sources[] = {
    {"container-title",
     {"bookTitle", "proceedingsTitle", "websiteTitle", "blogTitle", "programTitle"}},
    {"container-title-short", {"journalAbbreviation"}},
    {"title-short", {"shortTitle"}},
    {"collection-title", {"series", "seriesTitle"}},
    {"collection-number", {"seriesNumber"}},
    {"volume", {"volume"}},
    {"number-of-volumes", {"numberOfVolumes"}},
    {"issue", {"issue"}},
    {"page", {"pages"}},
    {"number-of-pages", {"numPages"}},
    {"section", {"section"}},
    {"part-number", {"partNumber"}},
    {"part-title", {"partTitle"}},
    {"edition", {"edition"}},
    {"version", {"versionNumber"}},
    {"number", {"episodeNumber", "archiveID", "identifier"}},
    {"genre", {"thesisType", "presentationType", "websiteType", "genre", "type"}},
    {"medium", {"format", "audioRecordingFormat", "videoRecordingFormat", "audioFileType"}},
    {"dimensions", {"runningTime"}},
    {"publisher", {"university", "repository", "label", "studio", "distributor", "network"}},
    {"publisher-place", {"place", "repositoryLocation"}},
    {"event-title", {"conferenceName", "meetingName"}},
    {"event-place", {"eventPlace", "place"}},
    {"original-publisher", {"originalPublisher"}},
    {"original-publisher-place", {"originalPlace"}},
    {"ISBN", {"ISBN"}},
    {"ISSN", {"ISSN"}},
    {"PMID", {"PMID"}},
    {"PMCID", {"PMCID"}},
    {"archive", {"archive"}},
    {"archive_location", {"archiveLocation"}},
    {"source", {"libraryCatalog"}},
    {"call-number", {"callNumber"}},
    {"citation-key", {"citationKey"}},
    {"language", {"language"}},
    {"abstract", {"abstractNote"}},
    {"note", {"extra"}},
};

// The CSL item type of a library kind. Two kinds gather several kinds of work, which their
// fields tell apart: a paper outside a journal is a thesis when it has a thesis type, and a
// conference paper when it has proceedings or a conference; a book inside another book is a
// chapter.
const char* csl_type(const CitationSource& source) {
    const auto has = [&](const char* variable) { return source.variables.contains(variable); };
    const std::string_view kind = source.kind;
    if (kind == "paper") {
        // A paper in a journal has no thesis or conference fields here (see `from`).
        if (has("genre")) { // only a thesis type gives a paper a genre
            return "thesis";
        }
        if (has("container-title") || has("event-title")) {
            return "paper-conference";
        }
        return "article-journal";
    }
    if (kind == "book") {
        return has("container-title") ? "chapter" : "book";
    }
    if (kind == "presentation") {
        return "speech";
    }
    if (kind == "preprint") {
        return "article"; // CSL's type for preprints and working papers
    }
    if (kind == "dataset") {
        return "dataset";
    }
    if (kind == "audio") {
        return "song"; // CSL's type for audio recordings
    }
    if (kind == "video") {
        return "motion_picture";
    }
    if (kind == "website") {
        return "webpage";
    }
    return "document";
}

Json csl_date(const Date& date) {
    return Json{{"date-parts", Json::array({Json::array({static_cast<int>(date.year()),
                                                         static_cast<unsigned>(date.month()),
                                                         static_cast<unsigned>(date.day())})})}};
}

// A date as entered: "2020", "2020-05" and "2020-05-17" become date parts of that precision, so
// that a year alone is not taken for the first of January; any other text ("Spring 2019",
// "May 2020") goes to the processor to read. None for a blank text.
std::optional<Json> csl_date(std::string_view text) {
    const std::string trimmed = util::text::trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    Json parts = Json::array();
    std::string_view rest = trimmed;
    for (size_t part = 0; part < 3 && !rest.empty(); ++part) {
        const size_t digits = part == 0 ? 4 : 2;
        size_t n = 0;
        while (n < rest.size() && n < digits && rest[n] >= '0' && rest[n] <= '9') {
            ++n;
        }
        int value = 0;
        std::from_chars(rest.data(), rest.data() + n, value);
        const bool whole =
            part == 0 ? n == 4 : (n >= 1 && value >= 1 && value <= (part == 1 ? 12 : 31));
        if (!whole) {
            parts = nullptr;
            break;
        }
        parts.push_back(value);
        rest.remove_prefix(n);
        if (!rest.empty()) {
            if (rest.front() != '-' || part == 2) {
                parts = nullptr;
                break;
            }
            rest.remove_prefix(1);
            if (rest.empty()) {
                parts = nullptr;
            }
        }
    }
    if (parts.is_array() && !parts.empty()) {
        return Json{{"date-parts", Json::array({parts})}};
    }
    return Json{{"raw", trimmed}};
}

// True when the text holds a year: four digits standing alone.
bool has_year(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if ((i == 0 || !digit(text[i - 1])) && digit(text[i]) && digit(text[i + 1]) &&
            digit(text[i + 2]) && digit(text[i + 3]) &&
            (i + 4 == text.size() || !digit(text[i + 4]))) {
            return true;
        }
    }
    return false;
}

// A creator as CSL reads it. Written as "Family, Given" (the form the library stores), the parts
// are kept apart so that styles can abbreviate and invert them; any other form (an institution,
// "Given Family") is kept whole rather than split on a guess.
Json csl_name(std::string_view name) {
    const std::string trimmed = util::text::trim(name);
    const auto comma = trimmed.find(',');
    if (comma != std::string::npos) {
        std::string family = util::text::trim(std::string_view(trimmed).substr(0, comma));
        std::string rest = trimmed.substr(comma + 1);
        std::string suffix;
        if (const auto second = rest.find(','); second != std::string::npos) {
            suffix = util::text::trim(std::string_view(rest).substr(second + 1));
            rest.resize(second);
        }
        std::string given = util::text::trim(rest);
        if (!family.empty()) {
            Json out{{"family", family}};
            if (!given.empty()) {
                out["given"] = given;
            }
            if (!suffix.empty()) {
                out["suffix"] = suffix;
            }
            return out;
        }
    }
    return Json{{"literal", trimmed}};
}

constexpr std::array<std::string_view, 7> labels = {
    "Title", "At least one author", "Publication year", "Journal or venue",
    "URL",   "Date last visited",   "Publisher",
};

std::span<const Requirement> requirements_of(std::string_view kind) {
    using enum Requirement;
    static constexpr Requirement book[] = {Title, Authors, PublicationYear, Publisher};
    static constexpr Requirement article[] = {Title, Authors, PublicationYear, Venue};
    static constexpr Requirement website[] = {Title, Url, AccessDate};
    static constexpr Requirement other[] = {Title, Authors, PublicationYear};
    if (kind == "book") {
        return book;
    }
    if (kind == "paper" || kind == "preprint") {
        return article;
    }
    if (kind == "website") {
        return website;
    }
    return other;
}

bool meets(const CitationSource& source, Requirement requirement) {
    switch (requirement) {
    case Requirement::Title:
        return !is_blank(source.title);
    case Requirement::Authors:
        return !source.creators.empty();
    case Requirement::PublicationYear:
        // A year entered alone is no whole date, but it is the year.
        return source.date.has_value() || (source.date_text && has_year(*source.date_text));
    case Requirement::Venue:
        return source.container_title.has_value();
    case Requirement::Url:
        return source.url.has_value();
    case Requirement::AccessDate:
        return source.access_date.has_value();
    case Requirement::Publisher:
        return source.publisher.has_value();
    }
    return false;
}

std::mutex& resolver_mutex() {
    static std::mutex mutex;
    return mutex;
}

StyleResolver& resolver() {
    static StyleResolver value;
    return value;
}

std::optional<std::string> resolve_stored(const std::string& id) {
    StyleResolver current;
    {
        std::lock_guard lock(resolver_mutex());
        current = resolver();
    }
    if (!current) {
        return std::nullopt;
    }
    return current(id);
}

// The engine's view of a style id: a built-in style (its body read only when it must be
// parsed, kept for the whole run), else the library's stored body, kept under its digest so
// that a re-downloaded body is parsed afresh and takes effect at once. A built-in style always
// wins over a stored body under the same id. None for an id that is neither.
std::optional<engine::Style> resolve_style(std::string_view id) {
    const std::string key(id);
    if (auto it = bundled_styles().find(key); it != bundled_styles().end()) {
        const ArchivedStyle* style = it->second;
        return engine::Style{"builtin:" + key, std::nullopt,
                             [style] { return bundled_style_xml(*style); }};
    }
    auto xml = resolve_stored(key);
    if (!xml) {
        return std::nullopt;
    }
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(xml->data(), static_cast<qsizetype>(xml->size())),
        QCryptographicHash::Sha256);
    auto body = std::make_shared<const std::string>(std::move(*xml));
    return engine::Style{"stored:" + key + "#" + digest.toHex().toStdString(), key,
                         [body] { return std::optional<std::string>(*body); }};
}

} // namespace

void set_style_resolver(StyleResolver value) {
    std::lock_guard lock(resolver_mutex());
    resolver() = std::move(value);
}

CitationSource CitationSource::from(std::string title, std::vector<std::string> authors,
                                    std::string kind, std::optional<Date> date,
                                    const std::map<std::string, std::string>& metadata) {
    CitationSource source;
    source.title = std::move(title);
    source.creators = std::move(authors);
    source.kind = std::move(kind);
    source.date = date;
    source.date_text = metadata_value(metadata, "date");
    source.doi = metadata_value(metadata, "DOI");
    source.container_title = metadata_value(metadata, "publicationTitle");
    source.url = metadata_value(metadata, "url");
    source.publisher = metadata_value(metadata, "publisher");
    if (auto accessed = metadata_value(metadata, "accessDate")) {
        source.access_date = parse_date(*accessed);
    }
    source.original_date_text = metadata_value(metadata, "originalDate");
    // A paper in a journal is a journal article: what its fields say of a thesis or a conference
    // describes another kind of work, and would read as such in its reference.
    const bool in_journal =
        source.kind == "paper" && source.container_title && !is_blank(*source.container_title);
    const auto belongs = [&](std::string_view key) {
        return !in_journal ||
               (key != "thesisType" && key != "university" && key != "proceedingsTitle" &&
                key != "conferenceName" && key != "eventPlace");
    };
    for (const VariableSource& target : variable_sources) {
        for (const char* key : target.keys) {
            if (auto it = metadata.find(key);
                it != metadata.end() && !is_blank(it->second) && belongs(key)) {
                source.variables.emplace(target.variable, it->second);
                break;
            }
        }
    }
    return source;
}

std::string_view label(Requirement requirement) {
    return labels[static_cast<size_t>(requirement)];
}

std::vector<std::string_view> missing_citation_fields(const CitationSource& source) {
    std::vector<std::string_view> missing;
    for (Requirement requirement : requirements_of(source.kind)) {
        if (!meets(source, requirement)) {
            missing.push_back(label(requirement));
        }
    }
    return missing;
}

std::string entry_json(const CitationSource& source) {
    Json item{{"type", csl_type(source)}, {"title", source.title}};
    Json authors = Json::array();
    for (const std::string& creator : source.creators) {
        if (!is_blank(creator)) {
            authors.push_back(csl_name(creator));
        }
    }
    if (!authors.empty()) {
        item["author"] = std::move(authors);
    }
    if (source.date) {
        item["issued"] = csl_date(*source.date);
    } else if (source.date_text) {
        if (auto issued = csl_date(*source.date_text)) {
            item["issued"] = std::move(*issued);
        }
    }
    if (source.access_date) {
        item["accessed"] = csl_date(*source.access_date);
    }
    if (source.original_date_text) {
        if (auto original = csl_date(*source.original_date_text)) {
            item["original-date"] = std::move(*original);
        }
    }
    if (source.doi) {
        item["DOI"] = *source.doi;
    }
    if (source.url) {
        item["URL"] = *source.url;
    }
    for (const auto& [variable, value] : source.variables) {
        item[variable] = value;
    }
    // A journal's title and a named publisher come before what other fields offer for them.
    if (source.container_title &&
        (!is_blank(*source.container_title) || !item.contains("container-title"))) {
        item["container-title"] = *source.container_title;
    }
    if (source.publisher && (!is_blank(*source.publisher) || !item.contains("publisher"))) {
        item["publisher"] = *source.publisher;
    }
    // Styles written before CSL 1.0.2 name the event "event".
    if (item.contains("event-title")) {
        item["event"] = item["event-title"];
    }
    // Text from the library should be UTF-8; a stray invalid byte becomes U+FFFD rather than
    // costing the whole reference.
    return item.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> render_reference(const CitationSource& source,
                                            std::string_view style_id) {
    const auto style = resolve_style(style_id);
    if (!style) {
        return std::nullopt;
    }
    return engine::render(*style, entry_json(source));
}

std::future<bool> prepare(std::string_view style_id) {
    if (auto style = resolve_style(style_id)) {
        return engine::prepare(std::move(*style));
    }
    std::promise<bool> unknown;
    unknown.set_value(false);
    return unknown.get_future();
}

void shut_down() {
    engine::shut_down();
}

const std::vector<ArchivedStyle>& archive() {
    static const std::vector<ArchivedStyle> styles = [] {
        std::vector<ArchivedStyle> out;
        const auto text = read_resource("builtin.json");
        if (!text) {
            return out;
        }
        const Json list = Json::parse(*text, nullptr, false);
        if (!list.is_array()) {
            return out;
        }
        for (const Json& entry : list) {
            if (!entry.is_object() || !entry.value("file", Json()).is_string() ||
                !entry.value("csl_id", Json()).is_string() ||
                !entry.value("name", Json()).is_string()) {
                continue;
            }
            const std::string csl_id = entry["csl_id"].get<std::string>();
            const auto slash = csl_id.rfind('/');
            out.push_back({csl_id, slash == std::string::npos ? csl_id : csl_id.substr(slash + 1),
                           entry["name"].get<std::string>(),
                           "styles/" + entry["file"].get<std::string>() + ".csl"});
        }
        return out;
    }();
    return styles;
}

const std::unordered_map<std::string, const ArchivedStyle*>& bundled_styles() {
    static const std::unordered_map<std::string, const ArchivedStyle*> map = [] {
        std::unordered_map<std::string, const ArchivedStyle*> out;
        out.reserve(80);
        for (const ArchivedStyle& style : archive()) {
            out[style.short_id] = &style;
        }
        return out;
    }();
    return map;
}

std::optional<std::string> bundled_style_xml(const ArchivedStyle& style) {
    return read_resource(style.resource);
}

bool is_independent_style(std::string_view xml) {
    static const QString csl_namespace = QStringLiteral("http://purl.org/net/xbiblio/csl");
    QXmlStreamReader reader(
        QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    bool root_seen = false;
    bool has_citation = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const bool in_csl = reader.namespaceUri() == csl_namespace;
        const auto name = reader.name();
        if (!root_seen) {
            if (!in_csl || name != QLatin1String("style")) {
                return false;
            }
            root_seen = true;
        } else if (!in_csl) {
            continue;
        } else if (name == QLatin1String("citation")) {
            has_citation = true;
        } else if (name == QLatin1String("link") &&
                   reader.attributes().value(QLatin1String("rel")) ==
                       QLatin1String("independent-parent")) {
            return false;
        }
    }
    return root_seen && has_citation && !reader.hasError();
}

} // namespace citation
