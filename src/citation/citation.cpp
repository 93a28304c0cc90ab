#include "citation/citation.h"

#include "citation/processor.h"
#include "util/text.h"

#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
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

// The CSL item type of a library kind.
const char* csl_type(std::string_view kind) {
    if (kind == "book") {
        return "book";
    }
    if (kind == "paper") {
        return "article-journal";
    }
    if (kind == "preprint") {
        return "article"; // CSL's type for preprints and working papers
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
        return source.date.has_value();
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

// The parsed style for an id: a built-in style (parsed once per processor, then cached), else
// the library's stored body (parsed on every call, so a re-downloaded style takes effect at
// once). A built-in style always wins over a stored body under the same id.
std::optional<QJSValue> resolve_style(Processor& processor, std::string_view id) {
    auto& cache = processor.cache();
    const std::string key(id);
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    if (auto it = bundled_styles().find(key); it != bundled_styles().end()) {
        const auto xml = bundled_style_xml(*it->second);
        if (!xml) {
            return std::nullopt;
        }
        auto style = processor.parse(*xml);
        if (style) {
            cache[key] = *style;
        }
        return style;
    }
    const auto xml = resolve_stored(key);
    if (!xml) {
        return std::nullopt;
    }
    return processor.parse(*xml);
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
    source.doi = metadata_value(metadata, "DOI");
    source.container_title = metadata_value(metadata, "publicationTitle");
    source.url = metadata_value(metadata, "url");
    source.publisher = metadata_value(metadata, "publisher");
    if (auto accessed = metadata_value(metadata, "accessDate")) {
        source.access_date = parse_date(*accessed);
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
    Json item{{"type", csl_type(source.kind)}, {"title", source.title}};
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
    }
    if (source.doi) {
        item["DOI"] = *source.doi;
    }
    if (source.container_title) {
        item["container-title"] = *source.container_title;
    }
    if (source.url) {
        item["URL"] = *source.url;
    }
    if (source.publisher) {
        item["publisher"] = *source.publisher;
    }
    if (source.access_date) {
        item["accessed"] = csl_date(*source.access_date);
    }
    // Text from the library should be UTF-8; a stray invalid byte becomes U+FFFD rather than
    // costing the whole reference.
    return item.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> render_reference(const CitationSource& source,
                                            std::string_view style_id) {
    Processor& processor = Processor::of_this_thread();
    const auto style = resolve_style(processor, style_id);
    if (!style) {
        return std::nullopt;
    }
    auto text = processor.render(*style, entry_json(source));
    if (!text) {
        // A failed run may have left the engine's state half-updated: parse afresh next time.
        processor.cache().erase(std::string(style_id));
    }
    return text;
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
