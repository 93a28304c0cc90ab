/*
 * Holds, for each item type id, a constant ordered table of its metadata fields, and turns a field
 * key into the label shown for it. fields_for finds a type by exact comparison of its id in
 * by_type and hands back a span over that type's table. field_label keeps a few identifier keys
 * and "url" in a fixed spelling, and otherwise capitalizes the first letter and breaks camelCase
 * into words. Every table and option list is a namespace-scope constexpr array, so the spans and
 * string_views returned stay valid for the whole run of the program and are never copied.
 */
#include "domain/resource_schema.h"

#include "util/text.h"

namespace domain::resource_schema {
namespace {

// The choices of a Choice field, kept in the order written here; each array is reached only
// through the options span of the FieldDef that names it.
constexpr std::string_view paper_thesisType_options[] = {"Master's thesis", "PhD thesis",
                                                         "Bachelor's thesis"};
constexpr std::string_view book_format_options[] = {"Hardcover", "Paperback", "eBook", "Audiobook"};
constexpr std::string_view presentation_presentationType_options[] = {
    "Lecture", "Conference presentation", "Poster", "Keynote", "Seminar"};
constexpr std::string_view audio_audioRecordingFormat_options[] = {"CD", "LP", "Cassette",
                                                                   "Digital", "Streaming"};
constexpr std::string_view audio_audioFileType_options[] = {"MP3", "WAV", "AAC", "M4A"};
constexpr std::string_view video_videoRecordingFormat_options[] = {"DVD", "Blu-ray", "VHS",
                                                                   "Digital", "Streaming"};
constexpr std::string_view website_websiteType_options[] = {
    "Blog", "News website", "Company website", "Personal website", "Government website"};

// Each entry is written positionally as {kind, key, wide, primary, pinned, options}; entries
// without a sixth value get the default empty options span. Every table opens with title and
// abstractNote, both wide and primary, and here DOI is the one pinned field.
constexpr FieldDef paper_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Text, "publicationTitle", false, true, false},
    {FieldType::Text, "journalAbbreviation", false, false, false},
    {FieldType::Text, "section", false, false, false},
    {FieldType::Text, "partNumber", false, false, false},
    {FieldType::Text, "partTitle", false, false, false},
    {FieldType::Text, "proceedingsTitle", false, false, false},
    {FieldType::Text, "conferenceName", false, false, false},
    {FieldType::Text, "eventPlace", false, false, false},
    {FieldType::Text, "publisher", false, false, false},
    {FieldType::Text, "place", false, false, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "volume", false, true, false},
    {FieldType::Text, "issue", false, true, false},
    {FieldType::Text, "numberOfVolumes", false, false, false},
    {FieldType::Text, "pages", false, true, false},
    {FieldType::Text, "series", false, false, false},
    {FieldType::Text, "seriesTitle", false, false, false},
    {FieldType::Text, "seriesText", false, false, false},
    {FieldType::Text, "seriesNumber", false, false, false},
    {FieldType::Choice, "thesisType", false, false, false, paper_thesisType_options},
    {FieldType::Text, "university", false, false, false},
    {FieldType::Text, "numPages", false, false, false},
    {FieldType::Text, "DOI", true, true, true},
    {FieldType::Text, "ISBN", false, false, false},
    {FieldType::Text, "ISSN", false, false, false},
    {FieldType::Text, "PMID", false, false, false},
    {FieldType::Text, "PMCID", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// Unlike paper, book pins ISBN and leaves DOI as an ordinary advanced field.
constexpr FieldDef book_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Text, "bookTitle", false, false, false},
    {FieldType::Text, "series", false, false, false},
    {FieldType::Text, "seriesNumber", false, false, false},
    {FieldType::Text, "volume", false, false, false},
    {FieldType::Text, "numberOfVolumes", false, false, false},
    {FieldType::Text, "edition", false, false, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "publisher", false, true, false},
    {FieldType::Text, "place", false, true, false},
    {FieldType::Text, "originalDate", false, false, false},
    {FieldType::Text, "originalPublisher", false, false, false},
    {FieldType::Text, "originalPlace", false, false, false},
    {FieldType::Choice, "format", false, false, false, book_format_options},
    {FieldType::Text, "numPages", false, false, false},
    {FieldType::Text, "pages", false, false, false},
    {FieldType::Text, "ISBN", true, true, true},
    {FieldType::Text, "DOI", false, false, false},
    {FieldType::Text, "ISSN", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// No field of a presentation is pinned, and its Choice field presentationType is also primary.
constexpr FieldDef presentation_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Choice, "presentationType", false, true, false,
     presentation_presentationType_options},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "meetingName", false, true, false},
    {FieldType::Text, "place", false, true, false},
    {FieldType::Text, "series", false, false, false},
    {FieldType::Text, "sessionTitle", false, false, false},
    {FieldType::Text, "DOI", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

constexpr FieldDef preprint_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Text, "genre", false, false, false},
    {FieldType::Text, "repository", false, true, false},
    {FieldType::Text, "archiveID", false, false, false},
    {FieldType::Text, "place", false, false, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "series", false, false, false},
    {FieldType::Text, "seriesNumber", false, false, false},
    {FieldType::Text, "DOI", true, true, true},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// Dataset pins two fields, identifier and DOI, so both have the pinned flag.
constexpr FieldDef dataset_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Text, "identifier", true, true, true},
    {FieldType::Text, "type", false, false, false},
    {FieldType::Text, "versionNumber", false, true, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "repository", false, true, false},
    {FieldType::Text, "repositoryLocation", false, false, false},
    {FieldType::Text, "format", false, false, false},
    {FieldType::Text, "DOI", true, true, true},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// Audio has two Choice fields, each with its own option list, and no pinned field.
constexpr FieldDef audio_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Choice, "audioRecordingFormat", false, false, false,
     audio_audioRecordingFormat_options},
    {FieldType::Choice, "audioFileType", false, false, false, audio_audioFileType_options},
    {FieldType::Text, "seriesTitle", false, false, false},
    {FieldType::Text, "volume", false, false, false},
    {FieldType::Text, "numberOfVolumes", false, false, false},
    {FieldType::Text, "label", false, false, false},
    {FieldType::Text, "programTitle", false, false, false},
    {FieldType::Text, "episodeNumber", false, false, false},
    {FieldType::Text, "network", false, false, false},
    {FieldType::Text, "publisher", false, false, false},
    {FieldType::Text, "place", false, false, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "runningTime", false, false, false},
    {FieldType::Text, "ISBN", false, false, false},
    {FieldType::Text, "DOI", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// As with audio, nothing here is pinned; videoRecordingFormat reuses none of the audio option
// arrays.
constexpr FieldDef video_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Choice, "videoRecordingFormat", false, false, false,
     video_videoRecordingFormat_options},
    {FieldType::Text, "seriesTitle", false, false, false},
    {FieldType::Text, "programTitle", false, false, false},
    {FieldType::Text, "episodeNumber", false, false, false},
    {FieldType::Text, "volume", false, false, false},
    {FieldType::Text, "numberOfVolumes", false, false, false},
    {FieldType::Text, "studio", false, false, false},
    {FieldType::Text, "distributor", false, false, false},
    {FieldType::Text, "network", false, false, false},
    {FieldType::Text, "genre", false, false, false},
    {FieldType::Text, "publisher", false, false, false},
    {FieldType::Text, "place", false, false, false},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "runningTime", false, false, false},
    {FieldType::Text, "ISBN", false, false, false},
    {FieldType::Text, "DOI", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "archive", false, false, false},
    {FieldType::Text, "archiveLocation", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "libraryCatalog", false, false, false},
    {FieldType::Text, "callNumber", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// websiteType is a primary Choice field; ISSN and DOI stay in the advanced set.
constexpr FieldDef website_fields[] = {
    {FieldType::Text, "title", true, true, false},
    {FieldType::TextArea, "abstractNote", true, true, false},
    {FieldType::Text, "websiteTitle", false, true, false},
    {FieldType::Text, "blogTitle", false, false, false},
    {FieldType::Choice, "websiteType", false, true, false, website_websiteType_options},
    {FieldType::Date, "date", false, true, false},
    {FieldType::Text, "publisher", false, false, false},
    {FieldType::Text, "place", false, false, false},
    {FieldType::Text, "ISSN", false, false, false},
    {FieldType::Text, "DOI", false, false, false},
    {FieldType::Text, "citationKey", false, false, false},
    {FieldType::Text, "url", true, true, false},
    {FieldType::Text, "accessDate", false, false, false},
    {FieldType::Text, "shortTitle", false, false, false},
    {FieldType::Text, "language", false, false, false},
    {FieldType::Text, "rights", false, false, false},
    {FieldType::Text, "extra", false, false, false},
};

// Pairs an item type id with a non-owning view of its field table; converting an array to the span
// keeps its length.
struct TypeFields {
    // Compared exactly against the argument of fields_for, so case and spacing must match.
    std::string_view id;
    // Points into one of the static tables above and never owns memory.
    std::span<const FieldDef> fields;
};

// Searched in this order; if an id appeared twice, only its first row could ever be returned.
constexpr TypeFields by_type[] = {
    {"paper", paper_fields},
    {"book", book_fields},
    {"presentation", presentation_fields},
    {"preprint", preprint_fields},
    {"dataset", dataset_fields},
    {"audio", audio_fields},
    {"video", video_fields},
    {"website", website_fields},
};

} // namespace

// A linear scan over the eight rows. For example, "book" returns book_fields, while "Book" or ""
// matches no row.
std::span<const FieldDef> fields_for(std::string_view item_type_id) {
    // Iterates by reference, so the returned span is the stored one, never a copy of the table.
    for (const TypeFields& t : by_type) {
        if (t.id == item_type_id) {
            return t.fields;
        }
    }
    // A default span is empty with size zero, so callers can loop over it without a check.
    return {};
}

// Works on whole characters, not bytes. For example, "abstractNote" becomes "Abstract Note",
// "archiveID" becomes "Archive ID" (space before 'I', none before 'D'), and "ISSN" stays "ISSN".
std::string field_label(std::string_view key) {
    // These keys are returned exactly as written, before any case conversion runs.
    static constexpr std::string_view fixed[] = {"DOI", "ISBN", "ISSN", "PMID", "PMCID"};
    for (std::string_view f : fixed) {
        if (key == f) {
            return std::string(f);
        }
    }
    // Without this case the general path would yield "Url", since only the first letter is raised.
    if (key == "url") {
        return "URL";
    }
    // Decoding first makes each multi-byte character one position, so chars[i - 1] is always a
    // full preceding character.
    const std::u32string chars = util::text::decode_utf8(key);
    std::u32string out;
    // An empty key gives an empty chars, so the loop is skipped and an empty string is returned.
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (i == 0) {
            // Only ASCII a to z are raised, by subtracting the 32 between 'a' and 'A'; any other
            // first character, including an accented letter, is kept unchanged.
            out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
            continue;
        }
        const char32_t prev = chars[i - 1];
        // Digits count like lowercase letters here, so a hypothetical key "v2Name" would become
        // "V2 Name".
        const bool prev_lower_or_digit =
            util::text::is_lower(prev) || (prev >= U'0' && prev <= U'9');
        // A space goes in only at a lower-to-upper or digit-to-upper step, so a run of capitals
        // such as "PMCID" stays joined. Upper and lower case are judged by util::text.
        if (util::text::is_upper(c) && prev_lower_or_digit) {
            out.push_back(U' ');
        }
        out.push_back(c);
    }
    // The code points are encoded back to UTF-8 for the returned std::string.
    return util::text::encode_utf8(out);
}

} // namespace domain::resource_schema
