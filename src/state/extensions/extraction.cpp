/*
 * Sends a PDF to the local GROBID service, turns its TEI header answer into metadata and, when a
 * DOI was found, prefers the online record for that DOI. run_chain makes sure the service runs,
 * reads the file with a size cap, and posts it as multipart form data to the port from the
 * instance note. It then hands the response body to parse_tei. TeiReader walks the XML once with a
 * stack of open element names. A start tag may open a capture that gathers text until the next end
 * tag, and the slots it fills keep their first value. read then picks a title, keeps the authors
 * that have a surname and builds the result.
 */
#include "state/extensions/extraction.h"

#include "doi_metadata/doi_metadata.h"
#include "state/extensions/extensions.h"
#include "state/extensions/grobid.h"
#include "util/fs.h"
#include "util/http.h"
#include "util/text.h"

#include <QXmlStreamReader>

#include <atomic>
#include <vector>

namespace state::extensions::extraction {
namespace fs = std::filesystem;
using doi_metadata::FetchedAuthor;
using doi_metadata::FetchedMetadata;

namespace {

// Atomic so set_request_timeout may be called from any thread while run_chain reads it; each
// request reads the current value, so a change applies from the next call.
std::atomic<int64_t> g_timeout_ms{120'000};

// The most of a PDF sent for analysis, as the PDF engine's own cap: far above any real paper.
constexpr size_t max_pdf_bytes = size_t{2} << 30;

std::string utf8(QStringView text) {
    return text.toString().toStdString();
}

// Compares local names only and returns the value of the first match, or none when no attribute
// has that name.
std::optional<std::string> attribute(const QXmlStreamAttributes& attributes,
                                     QLatin1StringView name) {
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == name) {
            return utf8(a.value());
        }
    }
    return std::nullopt;
}

// Where a capture's text goes.
enum class Place {
    HeaderTitle,
    AnalyticTitle,
    Container,
    Publisher,
    Doi,
    Issn,
    Isbn,
    Volume,
    Issue,
    Pages,
    Date,
    // Every place from AuthorFirst onward belongs to the last author: end_capture tests place >=
    // AuthorFirst, so this ordering must hold.
    AuthorFirst,
    AuthorMiddle,
    AuthorLast,
    AuthorAffiliation,
};

// Holds all state for a single pass and has no reset, so parse_tei builds a fresh reader for each
// document.
class TeiReader {
public:
    std::optional<TeiHeader> read(std::string_view text);

private:
    // Called from start_element before the new element is pushed, so it tests only the element's
    // ancestors.
    bool inside(QStringView name) const {
        for (const QString& open : stack_) {
            if (open == name) {
                return true;
            }
        }
        return false;
    }

    // Date shares the default branch; the four author places never reach here, because end_capture
    // handles them before calling fill.
    std::optional<std::string>& slot(Place place) {
        switch (place) {
        case Place::HeaderTitle:
            return header_title_;
        case Place::AnalyticTitle:
            return analytic_title_;
        case Place::Container:
            return container_;
        case Place::Publisher:
            return publisher_;
        case Place::Doi:
            return doi_;
        case Place::Issn:
            return issn_;
        case Place::Isbn:
            return isbn_;
        case Place::Volume:
            return volume_;
        case Place::Issue:
            return issue_;
        case Place::Pages:
            return pages_;
        case Place::Date:
        default:
            return date_;
        }
    }

    // Every slot keeps the first value it gets.
    void fill(Place place, std::string value) {
        auto& target = slot(place);
        if (!target) {
            target = std::move(value);
        }
    }

    // Only one capture is open at a time; beginning another discards text gathered for an
    // unfinished earlier one.
    void begin_capture(Place place) {
        capture_place_ = place;
        capture_text_.clear();
    }

    // Runs on every end tag, so a capture closes at the first end tag of any element after it
    // began; with no capture open it does nothing.
    void end_capture() {
        if (!capture_place_) {
            return;
        }
        const Place place = *capture_place_;
        std::string value = util::text::trim(capture_text_);
        capture_place_.reset();
        capture_text_.clear();
        // Names seen before any author element have no author to belong to and are dropped.
        if (place >= Place::AuthorFirst) {
            if (authors_.empty()) {
                return;
            }
            AuthorAcc& author = authors_.back();
            switch (place) {
            case Place::AuthorFirst:
                author.first = std::move(value);
                break;
            case Place::AuthorMiddle:
                // Middle names accumulate: two middle forenames "A" and then "B" give "A B".
                author.middle =
                    author.middle.empty() ? std::move(value) : author.middle + " " + value;
                break;
            case Place::AuthorLast:
                author.last = std::move(value);
                break;
            default:
                // Only the first affiliation is kept, the same first-value rule that fill applies
                // to the other slots.
                if (author.affiliation.empty()) {
                    author.affiliation = std::move(value);
                }
                break;
            }
            return;
        }
        fill(place, std::move(value));
    }

    // mainLang may appear on any element; the first one found in document order fixes the
    // language, mapped through map_language.
    void language_from(const QXmlStreamAttributes& attributes) {
        if (auto value = attribute(attributes, QLatin1StringView("mainLang"));
            value && !language_) {
            language_ = map_language(*value);
        }
    }

    void start_element(const QXmlStreamReader& reader, bool empty);
    void text(QStringView piece);

    std::vector<QString> stack_;
    std::vector<AuthorAcc> authors_;
    std::optional<Place> capture_place_;
    std::string capture_text_;
    bool in_abstract_ = false;
    std::vector<std::string> abstract_;
    std::optional<std::string> header_title_, analytic_title_, container_, publisher_, doi_, issn_,
        isbn_, volume_, issue_, pages_, date_, language_;
};

void TeiReader::start_element(const QXmlStreamReader& reader, bool empty) {
    const QStringView name = reader.name();
    const QXmlStreamAttributes attributes = reader.attributes();
    if (empty) {
        // A self-closing tag carries attributes only: a language, or a date's "when".
        if (name == u"textLang") {
            language_from(attributes);
        } else if (name == u"date" && inside(u"imprint")) {
            if (auto when = attribute(attributes, QLatin1StringView("when"))) {
                fill(Place::Date, *when);
            }
        }
        return;
    }
    // Non-empty elements are also checked for mainLang, not only textLang.
    language_from(attributes);
    // True only when the attribute exists and equals one of the listed values exactly; callers
    // list each accepted case spelling themselves.
    auto typed = [&](QLatin1StringView key, std::initializer_list<const char*> values) {
        const auto value = attribute(attributes, key);
        if (!value) {
            return false;
        }
        for (const char* v : values) {
            if (*value == v) {
                return true;
            }
        }
        return false;
    };

    // titleStmt is tested first, so a title with it as an ancestor counts as the header title even
    // if analytic or monogr is also open.
    if (name == u"title") {
        if (inside(u"titleStmt")) {
            begin_capture(Place::HeaderTitle);
        } else if (inside(u"analytic")) {
            begin_capture(Place::AnalyticTitle);
        } else if (inside(u"monogr")) {
            begin_capture(Place::Container);
        }
    } else if (name == u"author") {
        // Each author element opens a new entry wherever it sits; entries that end up without a
        // surname are dropped in into_fetched.
        authors_.emplace_back();
    } else if (name == u"forename") {
        if (typed(QLatin1StringView("type"), {"first"})) {
            begin_capture(Place::AuthorFirst);
        } else if (typed(QLatin1StringView("type"), {"middle"})) {
            begin_capture(Place::AuthorMiddle);
        }
    } else if (name == u"surname") {
        begin_capture(Place::AuthorLast);
    } else if (name == u"orgName") {
        // An orgName outside an affiliation is captured as a surname, so an organisation author
        // keeps its name as the last name.
        begin_capture(inside(u"affiliation") ? Place::AuthorAffiliation : Place::AuthorLast);
    } else if (name == u"idno") {
        if (typed(QLatin1StringView("type"), {"DOI", "doi"})) {
            begin_capture(Place::Doi);
        } else if (typed(QLatin1StringView("type"), {"ISSN", "issn"})) {
            begin_capture(Place::Issn);
        } else if (typed(QLatin1StringView("type"), {"ISBN", "isbn"})) {
            begin_capture(Place::Isbn);
        }
    } else if (name == u"publisher") {
        if (inside(u"imprint")) {
            begin_capture(Place::Publisher);
        }
    } else if (name == u"date") {
        if (inside(u"imprint")) {
            // The when attribute fills the slot first, so the element text captured next is
            // ignored: when="2020-05-01" wins over text "May 2020".
            if (auto when = attribute(attributes, QLatin1StringView("when"))) {
                fill(Place::Date, *when);
            }
            begin_capture(Place::Date);
        }
    } else if (name == u"biblScope") {
        if (typed(QLatin1StringView("unit"), {"volume"})) {
            begin_capture(Place::Volume);
        } else if (typed(QLatin1StringView("unit"), {"issue"})) {
            begin_capture(Place::Issue);
        } else if (typed(QLatin1StringView("unit"), {"page"})) {
            // With from 12 and to 19 the slot becomes "12-19", and the element text captured after
            // it is ignored by fill; without both attributes the text is used.
            const auto from = attribute(attributes, QLatin1StringView("from"));
            const auto to = attribute(attributes, QLatin1StringView("to"));
            if (from && to) {
                fill(Place::Pages, *from + "-" + *to);
            }
            begin_capture(Place::Pages);
        }
    } else if (name == u"abstract") {
        // Cleared on the matching end tag, so text from every element nested in the abstract is
        // gathered.
        in_abstract_ = true;
    }
}

void TeiReader::text(QStringView piece) {
    // Pieces are trimmed and, when non-empty, joined with one space, so "Deep " and " Learning"
    // split by a child tag read "Deep Learning".
    const std::string trimmed = util::text::trim(utf8(piece));
    if (trimmed.empty()) {
        return;
    }
    if (capture_place_) {
        if (!capture_text_.empty()) {
            capture_text_ += ' ';
        }
        capture_text_ += trimmed;
    }
    // Abstract text is gathered whether or not a capture is open and is kept as separate pieces
    // that read joins at the end.
    if (in_abstract_) {
        abstract_.push_back(trimmed);
    }
}

std::optional<TeiHeader> TeiReader::read(std::string_view input) {
    // Invalid UTF-8 is rejected here, before QString::fromUtf8, which would otherwise substitute
    // replacement characters without failing.
    if (!util::text::is_valid_utf8(input)) {
        return std::nullopt;
    }
    // Read from text, so that character offsets index it: they tell a self-closing tag.
    const QString document = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Right after a start tag the offset points past its closing '>', so the two
            // characters before it are "/>" only for a self-closing tag.
            const qint64 end = reader.characterOffset();
            const bool empty = end >= 2 && document.mid(end - 2, 2) == u"/>";
            start_element(reader, empty);
            stack_.push_back(reader.name().toString());
            if (empty) {
                // Its end tag follows at once and must not end a capture in progress.
                reader.readNext();
                stack_.pop_back();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            end_capture();
            if (reader.name() == u"abstract") {
                in_abstract_ = false;
            }
            // Pops the entry pushed at this element's start, keeping the stack equal to the open
            // ancestors; the guard covers an empty stack.
            if (!stack_.empty()) {
                stack_.pop_back();
            }
            break;
        case QXmlStreamReader::Characters:
            // CDATA sections contribute no text to captures or the abstract.
            if (!reader.isCDATA()) {
                text(reader.text());
            }
            break;
        default:
            break; // comments, declarations, processing instructions, the document type
        }
    }
    // A malformed document gives none even if some fields were already gathered.
    if (reader.hasError()) {
        return std::nullopt;
    }

    TeiHeader header;
    FetchedMetadata& record = header.metadata;
    // Without a non-blank header or analytic title the whole answer counts as unreadable, whatever
    // else it held.
    if (header_title_ && !util::text::trim(*header_title_).empty()) {
        record.title = *header_title_;
    } else if (analytic_title_ && !util::text::trim(*analytic_title_).empty()) {
        record.title = *analytic_title_;
    } else {
        return std::nullopt;
    }
    for (const AuthorAcc& author : authors_) {
        if (auto fetched = author.into_fetched()) {
            record.authors.push_back(std::move(*fetched));
        }
    }
    std::string joined;
    for (const std::string& piece : abstract_) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += piece;
    }
    record.abstract_text = util::text::trim(joined);
    record.container = container_;
    record.publisher = publisher_;
    record.volume = volume_;
    record.issue = issue_;
    record.pages = pages_;
    record.issn = issn_;
    record.isbn = isbn_;
    record.language = language_;
    // date_from_text turns the first date found, attribute or text, into the record's date.
    if (date_) {
        record.date = doi_metadata::date_from_text(*date_);
    }
    record.source = doi_metadata::pdf_label;
    // The DOI goes beside the metadata, not into it, so run_chain can decide whether to look it
    // up.
    header.doi = doi_;
    return header;
}

} // namespace

// All four parts are trimmed; an author whose last name is blank after trimming is dropped.
std::optional<FetchedAuthor> AuthorAcc::into_fetched() const {
    FetchedAuthor author{util::text::trim(first), util::text::trim(middle), util::text::trim(last),
                         util::text::trim(affiliation)};
    if (author.last.empty()) {
        return std::nullopt;
    }
    return author;
}

std::optional<TeiHeader> parse_tei(std::string_view text) {
    return TeiReader().read(text);
}

// Trims and lower-cases, maps the listed three-letter codes to two letters and passes any other
// code through: "ENG" gives "en", "en" stays "en", and "swe" stays "swe".
std::optional<std::string> map_language(std::string_view text) {
    const std::string code = util::text::to_lower(util::text::trim(text));
    if (code.empty()) {
        return std::nullopt;
    }
    static const std::pair<std::string_view, std::string_view> short_codes[] = {
        {"eng", "en"}, {"fre", "fr"}, {"fra", "fr"}, {"ger", "de"}, {"deu", "de"}, {"spa", "es"},
        {"ita", "it"}, {"por", "pt"}, {"rus", "ru"}, {"jpn", "ja"}, {"chi", "zh"}, {"zho", "zh"},
    };
    for (const auto& [long_code, short_code] : short_codes) {
        if (code == long_code) {
            return std::string(short_code);
        }
    }
    return code;
}

// Builds one form part named input holding the PDF bytes unchanged; the 512 extra reserved bytes
// cover the boundary lines and part headers, and the closing boundary ends with "--".
std::string multipart_body(std::string_view pdf_bytes) {
    std::string body;
    body.reserve(pdf_bytes.size() + 512);
    body.append("--").append(form_boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"input\"; filename=\"file.pdf\"\r\n");
    body.append("Content-Type: application/pdf\r\n\r\n");
    body.append(pdf_bytes);
    body.append("\r\n--").append(form_boundary).append("--\r\n");
    return body;
}

// Built once on first use and shared by every extraction request.
const util::http::Agent& extraction_agent() {
    static const util::http::Agent agent(
        util::http::AgentOptions{.timeout = std::chrono::seconds(120)});
    return agent;
}

void set_request_timeout(std::chrono::milliseconds timeout) {
    g_timeout_ms = timeout.count();
}

util::Result<Extraction> run_chain(const fs::path& pdf) {
    // Fails early with the service's own message when it cannot be started.
    if (auto running = grobid::ensure_running(); !running) {
        return util::fail(running.error());
    }
    // Opened as a regular file only: a named pipe put there would otherwise hold the one
    // extraction queue for good.
    const auto bytes = util::fs::read_file(pdf, max_pdf_bytes);
    if (!bytes) {
        return util::fail(std::string("The PDF file could not be read."));
    }

    const auto note = grobid::read_instance(extension_dir(grobid_id));
    // Without an instance note, the app port falls back to the first port of a default Ports.
    const uint16_t port = note ? note->app : grobid::Ports{}.first;
    util::http::Request request;
    request.method = "POST";
    // Always the loopback address, since the service runs on this machine.
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/processHeaderDocument";
    request.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(form_boundary)}};
    request.body = multipart_body(*bytes);
    request.timeout = std::chrono::milliseconds(g_timeout_ms.load());
    const util::http::Result result = extraction_agent().send(request);
    // A timeout gets its own sentence suggesting a retry; every other transport error reads as the
    // service having stopped.
    if (!result.ok()) {
        if (result.error().kind == util::http::ErrorKind::Timeout) {
            return util::fail(std::string("GROBID did not answer in time. Try again in a moment."));
        }
        return util::fail(std::string("GROBID stopped responding."));
    }
    // Any status of 400 or above fails with the number in the sentence, so 503 reads "(status
    // 503)"; lower statuses go on to parsing.
    if (const long status = result.response().status; status >= 400) {
        return util::fail("GROBID could not process the file (status " + std::to_string(status) +
                          ").");
    }
    auto header = parse_tei(result.response().body);
    if (!header) {
        return util::fail(std::string("GROBID's answer could not be read."));
    }

    Extraction extraction{std::move(header->metadata), header->doi};
    if (extraction.doi) {
        // A failed lookup is silent and the PDF's own metadata stays. A successful one replaces
        // every field rather than merging, except that a blank title takes the PDF's.
        auto looked_up = doi_metadata::fetch(*extraction.doi);
        if (looked_up) {
            FetchedMetadata record = std::move(looked_up).value();
            if (util::text::trim(record.title).empty()) {
                record.title = extraction.metadata.title;
            }
            extraction.metadata = std::move(record);
        }
    }
    return extraction;
}

} // namespace state::extensions::extraction
