/*
 * Exercises the library row helpers: how PaperSummary derives its shown title, date labels,
 * website address and which workspace it can open from its kind, file path, Zotero flag and
 * metadata. It also checks how file extensions, publication dates and stored metadata JSON are
 * read and written, and how stored kind strings fall back to defaults. Each case builds a fresh
 * row, and the label test sets the process time zone first because labels use local time.
 */
#include "domain/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using domain::PaperSummary;
using domain::ResourceFile;

namespace {

// A minimal row with fixed id and title; a file is attached only when a path is given, so cases
// without one test rows that have no file.
PaperSummary row(std::string kind, std::optional<std::string> path = std::nullopt) {
    PaperSummary paper;
    paper.id = "r1";
    paper.title = "A title";
    paper.kind = std::move(kind);
    if (path) {
        paper.file = ResourceFile{"f1", *path};
    }
    return paper;
}

// setenv with overwrite 1 replaces TZ and tzset makes local-time conversions use it; the change
// lasts for the rest of the process.
void use_time_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

} // namespace

// A title with any visible character is shown untouched, spaces included; a blank one, Unicode
// white space included, falls back to the file's last path component with invalid bytes replaced
// by U+FFFD, and to Untitled when there is no file or no last component.
TEST(LibraryRecords, DisplayTitleFallsBackToTheFileNameThenUntitled) {
    struct Case {
        std::string title;
        std::optional<std::string> path;
        std::string shown;
    } cases[] = {
        {"   ", "/home/u/TavrelResearch/Smith 2020.pdf", "Smith 2020.pdf"},
        {"   ", std::nullopt, "Untitled"},
        {"  Deep learning  ", "/store/x.pdf", "  Deep learning  "},
        {"\u3000\t", std::nullopt, "Untitled"}, // Unicode white space counts as blank
        {"", "/", "Untitled"},                  // a path without a last component
        {"", "/store/bad\xff.pdf", "bad\uFFFD.pdf"},
    };
    for (const Case& c : cases) {
        PaperSummary paper = row("paper", c.path);
        paper.title = c.title;
        EXPECT_EQ(paper.display_title(), c.shown) << c.title;
    }
}

// added_label shows only the date and created_label the date with a 12-hour time, both in local
// time, so an instant past midnight in UTC can still fall on the previous day.
TEST(LibraryRecords, LabelsShowLocalTime) {
    use_time_zone("America/New_York");
    PaperSummary paper = row("paper");
    paper.added_at = 1'709'669'220; // 2024-03-05 20:07:00 UTC, 3:07 PM in New York
    EXPECT_EQ(paper.added_label(), "Mar 5, 2024");

    domain::AnnotationSummary annotation;
    annotation.created_at = paper.added_at;
    EXPECT_EQ(annotation.created_label(), "Mar 5, 2024, 3:07 PM");

    // Past midnight in UTC is still the evening before in New York.
    domain::ParaphraseSnippet snippet{"p1", "text", 1'709'704'800}; // 2024-03-06 06:00 UTC
    EXPECT_EQ(snippet.created_label(), "Mar 6, 2024, 1:00 AM");
    snippet.created_at = 1'709'694'300; // 2024-03-06 03:05 UTC
    EXPECT_EQ(snippet.created_label(), "Mar 5, 2024, 10:05 PM");
    paper.added_at = snippet.created_at;
    EXPECT_EQ(paper.added_label(), "Mar 5, 2024");

    // A time beyond the calendar shows as the start of 1970 in UTC.
    snippet.created_at = std::numeric_limits<int64_t>::max();
    // In New York, five hours behind UTC in winter, that start of 1970 reads as 7:00 PM the
    // evening before.
    EXPECT_EQ(snippet.created_label(), "Dec 31, 1969, 7:00 PM");
}

TEST(LibraryRecords, WebsiteAddressIsTheTrimmedUrlOfAWebsiteRow) {
    struct Case {
        std::string kind;
        std::optional<std::string> url;
        std::optional<std::string> address;
    } cases[] = {
        {"website", "  https://example.org/a \n", "https://example.org/a"},
        {"website", "   ", std::nullopt},
        {"website", std::nullopt, std::nullopt},
        {"paper", "https://example.org", std::nullopt},
        {"Website", "https://example.org", std::nullopt},
        // Only the web: a bare host is https, any other scheme leads nowhere.
        {"website", "example.org/a?b=1", "https://example.org/a?b=1"},
        {"website", "//example.org", "https://example.org"},
        {"website", "localhost:8080/x", "https://localhost:8080/x"},
        {"website", "example.org:8443", "https://example.org:8443"},
        {"website", "HTTP://Example.org", "http://Example.org"},
        {"website", "http://example.org", "http://example.org"},
        {"website", "javascript:alert(1)", std::nullopt},
        {"website", "JavaScript://%0aalert(1)", std::nullopt},
        {"website", "file:///etc/passwd", std::nullopt},
        {"website", "mailto:a@b.org", std::nullopt},
        {"website", "ftp://example.org", std::nullopt},
        {"website", "data:text/html,hi", std::nullopt},
        {"website", "https:example.org", std::nullopt},
        {"website", "https://", std::nullopt},
        {"website", "https:///etc", std::nullopt},
        {"website", "https://exa mple.org", std::nullopt},
        {"website", "https://a.org/\x01", std::nullopt},
        {"website", "https://a.org/a\tb", std::nullopt},
        {"website", "https://bücher.de", "https://bücher.de"},
    };
    for (const Case& c : cases) {
        PaperSummary paper = row(c.kind);
        if (c.url) {
            paper.metadata = domain::Metadata{{"url", *c.url}};
        }
        EXPECT_EQ(paper.website_url(), c.address) << c.kind << " " << c.url.value_or("(none)");
    }
}

// Audio needs the audio kind and an audio extension, and a dataset the dataset kind and a
// spreadsheet extension such as xlsx but not tsv, while images open from any kind. A Zotero row
// opens as a workspace whatever its file, even none.
TEST(LibraryRecords, WorkspaceTestsFollowKindAndFileType) {
    struct Case {
        std::string kind;
        std::optional<std::string> path;
        bool from_zotero;
        bool audio, image, dataset, workspace;
    } cases[] = {
        {"audio", "/s/talk.MP3", false, true, false, false, true},
        {"paper", "/s/talk.MP3", false, false, false, false, false}, // audio needs the kind
        {"paper", "/s/figure.PNG", false, false, true, false, true}, // images do not
        {"audio", "/s/cover.jpeg", false, false, true, false, true},
        {"book", "/s/book.PDF", false, false, false, false, true},
        {"dataset", "/s/data.XLSX", false, false, false, true, true},
        {"dataset", "/s/data.tsv", false, false, false, false, false},
        {"paper", "/s/data.csv", false, false, false, false, false},
        {"video", "/s/clip.MOV", false, false, false, false, true},
        {"video", "/s/clip.mov.part", false, false, false, false, false},
        {"paper", "/s/clip.mp4", false, false, false, false, false},
        {"presentation", "/s/deck.Key", false, false, false, false, true},
        {"presentation", "/s/deck.pptx.zip", false, false, false, false, false},
        {"custom", std::nullopt, false, false, false, false, false},
        {"paper", std::nullopt, true, false, false, false, true}, // fetched when first opened
        {"paper", "/s/notes.txt", true, false, false, false, true},
        {"thesis", "/s/t.pdf", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        PaperSummary paper = row(c.kind, c.path);
        paper.from_zotero = c.from_zotero;
        const std::string what = c.kind + " " + c.path.value_or("(no file)");
        EXPECT_EQ(paper.has_openable_audio(), c.audio) << what;
        EXPECT_EQ(paper.has_openable_image(), c.image) << what;
        EXPECT_EQ(paper.has_openable_dataset(), c.dataset) << what;
        EXPECT_EQ(paper.has_openable_workspace(), c.workspace) << what;
    }
}

// A website row opens only with a usable address, unless it comes from Zotero.
TEST(LibraryRecords, WebsiteRowsOpenOnlyWithAnAddress) {
    PaperSummary paper = row("website");
    paper.metadata = domain::Metadata{{"url", "   "}};
    EXPECT_FALSE(paper.has_openable_workspace());
    paper.from_zotero = true;
    EXPECT_TRUE(paper.has_openable_workspace());
    paper.from_zotero = false;
    paper.metadata = domain::Metadata{{"url", "https://example.org"}};
    EXPECT_TRUE(paper.has_openable_workspace());
}

// The list sizes are pinned, so adding an extension means updating them. Only the text after the
// last point of the last path component counts, it must be non-empty and not the whole name, and
// matching folds ASCII case only.
TEST(LibraryRecords, HasExtensionComparesTheLastExtensionIgnoringAsciiCase) {
    EXPECT_EQ(domain::video_extensions.size(), 17u);
    EXPECT_EQ(domain::presentation_extensions.size(), 11u);
    struct Case {
        std::string path;
        bool video;
    } cases[] = {
        {"/s/clip.MP4", true},
        {"/s/clip.mOv", true},
        {"/s/archive.tar.m2ts", true},
        {"/s/.mp4", false},     // a leading point is no extension
        {"/s/mp4", false},      // no point at all
        {"/s.mp4/clip", false}, // the point is in a folder name
        {"/s/clip.", false},    // an empty extension
        {"/s/clip.mp4.part", false},
        {"/s/clip.\xff", false},       // not valid text
        {"/s/clip.MP\xc4\xb0", false}, // only ASCII letters fold
        {"clip.webm", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(domain::has_extension(c.path, domain::video_extensions), c.video) << c.path;
    }
    EXPECT_TRUE(domain::has_extension("/s/deck.ODP", domain::presentation_extensions));
}

// parse_date accepts unpadded month and day but not three-digit ones, and unlike date_from_text it
// allows no surrounding white space; the day must exist, 2000 being a leap year and 1900 not.
TEST(LibraryRecords, PublicationDatesParseOnlyAsFullCalendarDates) {
    struct Case {
        std::string text;
        std::optional<domain::Date> date;
    } cases[] = {
        {"2024-03-05", domain::Date{2024, 3, 5}},
        {"2024-3-5", domain::Date{2024, 3, 5}},
        {"2024-02-29", domain::Date{2024, 2, 29}},
        {"2000-02-29", domain::Date{2000, 2, 29}},
        {"1900-02-29", std::nullopt},
        {"2021-02-30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2020", std::nullopt},
        {"2020-05", std::nullopt},
        {"", std::nullopt},
        {"2024-03-05 ", std::nullopt},
        {" 2024-03-05", std::nullopt},
        {"2024-03-05T10:00:00Z", std::nullopt},
        {"March 5, 2024", std::nullopt},
        {"2024-003-05", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(domain::parse_date(c.text), c.date) << c.text;
    }
}

// Only an object whose values are all strings is read; any other value, non-object, malformed text
// or invalid UTF-8 gives an empty map, never a partial one, and so does nullopt.
TEST(LibraryRecords, StoredMetadataReadsOnlyAsAnObjectOfStrings) {
    EXPECT_EQ(domain::metadata_from_json(R"({"url":"https://x","DOI":"10.1/a","é":""})"),
              (domain::Metadata{{"url", "https://x"}, {"DOI", "10.1/a"}, {"é", ""}}));
    for (const char* bad :
         {R"({"url":"https://x","volume":4})", R"({"a":{"b":"c"}})", R"({"a":null})",
          R"(["a","b"])", R"("text")", "not json", "{", "{\"a\":\"\xff\"}", ""}) {
        EXPECT_TRUE(domain::metadata_from_json(std::string(bad)).empty()) << bad;
    }
    EXPECT_TRUE(domain::metadata_from_json(std::nullopt).empty());
}

// Library rows keep the stored text and read it when asked, as metadata_from_json reads it.
TEST(LibraryRecords, StoredMetadataReadsItsTextWhenAsked) {
    using domain::StoredMetadata;
    struct Case {
        const char* json;
        domain::Metadata entries;
    };
    // A repeated key keeps its last value, so url reads as "later".
    const Case cases[] = {
        {R"({"url":"https://x","DOI":"10.1/a"})", {{"url", "https://x"}, {"DOI", "10.1/a"}}},
        {R"( { "url" : "a\"b\u00e9" , "url":"later" } )", {{"url", "later"}}},
        {R"({"url":"https://x","volume":4})", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const auto stored = StoredMetadata::from_json(c.json);
        // json returns the stored text as given, even when it does not parse.
        EXPECT_EQ(stored.json(), c.json);
        EXPECT_EQ(stored.read(), c.entries) << c.json;
        EXPECT_EQ(stored.empty(), c.entries.empty()) << c.json;
        const auto* url = c.entries.find("url");
        EXPECT_EQ(stored.value("url"),
                  url == c.entries.end() ? std::nullopt : std::optional<domain::Text>(url->second))
            << c.json;
        // Lookups are case-sensitive.
        EXPECT_FALSE(stored.value("URL")) << c.json;
    }

    // Entries made in code are written as JSON and read back as given, whatever they hold.
    const domain::Metadata odd{
        {"quote\"d", "back\\slash"}, {"ctl", "\x01\n\t"}, {"é", "😀"}, {"empty", ""}};
    // Entries built in code are written as JSON that reads back identically, quotes, backslashes,
    // control characters and non-ASCII included.
    const StoredMetadata written(odd);
    EXPECT_EQ(written.read(), odd);
    EXPECT_EQ(domain::metadata_from_json(written.json().str()), odd);
    // Empty metadata writes no text at all, not {}.
    EXPECT_TRUE(StoredMetadata(domain::Metadata{}).json().empty());

    // Equal when they read the same, however written.
    EXPECT_EQ(StoredMetadata::from_json(R"({"a":"1","b":"2"})"),
              StoredMetadata::from_json(R"( {"b" : "2", "a":"1"} )"));
    EXPECT_NE(StoredMetadata::from_json(R"({"a":"1"})"), StoredMetadata::from_json(R"({"a":"2"})"));
    // Unreadable text compares equal to a default, since both read as no entries.
    EXPECT_EQ(StoredMetadata::from_json(R"({"a":4})"), StoredMetadata());
}

// Blank values are dropped, keys are kept untrimmed, and a repeated key takes its later value at
// its first position: title ends up first with "Second". Output has no spaces; when nothing is
// left the result is nullopt.
TEST(LibraryRecords, MetadataIsStoredTrimmedCompactAndInFormOrder) {
    EXPECT_EQ(domain::metadata_to_json({{"title", " First "},
                                        {"DOI", "  "},
                                        {" key ", "v"},
                                        {"quote\"d", "é\n\"x\""},
                                        {"title", "Second"}}),
              R"({"title":"Second"," key ":"v","quote\"d":"é\n\"x\""})");
    EXPECT_EQ(domain::metadata_to_json({{"title", " "}, {"url", "\t"}}), std::nullopt);
    EXPECT_EQ(domain::metadata_to_json({}), std::nullopt);
}

// Stored kinds match only their exact lower-case names; any other text falls back to Writing or
// Comment, and the labels are the capitalised names.
TEST(LibraryRecords, StoredKindsReadWithTheirFallbacks) {
    using domain::AnnotationKind;
    using domain::DisseminationKind;
    EXPECT_EQ(domain::dissemination_kind_from("presentation"), DisseminationKind::Presentation);
    EXPECT_EQ(domain::dissemination_kind_from("poster"), DisseminationKind::Poster);
    for (const char* other : {"writing", "Poster", "talk", ""}) {
        EXPECT_EQ(domain::dissemination_kind_from(other), DisseminationKind::Writing) << other;
    }
    EXPECT_EQ(domain::annotation_kind_from("highlight"), AnnotationKind::Highlight);
    EXPECT_EQ(domain::annotation_kind_from("note"), AnnotationKind::Note);
    for (const char* other : {"comment", "Highlight", "sticky", ""}) {
        EXPECT_EQ(domain::annotation_kind_from(other), AnnotationKind::Comment) << other;
    }
    EXPECT_EQ(domain::annotation_kind_label(AnnotationKind::Highlight), "Highlight");
    EXPECT_EQ(domain::annotation_kind_label(AnnotationKind::Note), "Note");
    EXPECT_EQ(domain::annotation_kind_label(AnnotationKind::Comment), "Comment");
}
