/*
 * Tests the annotation commands and queries against a real library store. A fixture gives each
 * test two papers: a local one ("r1") and a Zotero one ("zr") filed in a two-way synced folder.
 * The tests call the commands and then read the raw rows back. They check text trimming and
 * normalisation, highlight groups split over pages, quote edits and reverts, tags, comments,
 * sticky and paper notes, and Zotero push rows. `refuse` installs triggers so writes fail on
 * purpose, to show that a failed write leaves stored rows, tags and the outbox as they were. The
 * AnnoData tests cover the JSON payload codec on its own.
 */
#include "state/annotations/commands.h"
#include "state/annotations/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "state/annotations/anno_data.h"
#include "store_rows.h"

#include <gtest/gtest.h>

#include <atomic>

using state::annotations::AnnoData;
using test_support::AnnotationRow;
using test_support::count_rows;
using test_support::insert_annotation;
using test_support::rows_of;
namespace commands = state::annotations::commands;
namespace queries = state::annotations::queries;

namespace {

// Encoded payload of an unedited highlight with one rect {1,2,3,4}. Tests use it both to seed rows
// and as the payload expected after a revert.
constexpr const char* unedited_rect =
    R"({"t":"highlight","rects":[[1.0,2.0,3.0,4.0]],"edited":false,"original_text":null})";

// Resource "r1" sits in folder "f1"; "zr" came from Zotero and sits in "synced", a folder
// kept in two-way sync.
class Annotations : public test_support::LibraryTest {
protected:
    // Rows 'r1' and 'zr' are both filed before any test runs, so commands on 'zr' can find the
    // synced folder they push through.
    void SetUp() override {
        LibraryTest::SetUp();
        test_support::insert_resource("r1");
        test_support::insert_resource("zr", "zotero", std::string("ZITEM"));
        test_support::insert_folder("f1");
        test_support::insert_folder("synced");
        test_support::link_to_zotero("synced");
        test_support::file_into("r1", "f1");
        test_support::file_into("zr", "synced");
    }

    static std::vector<commands::HighlightSegment> segments(const std::vector<std::string>& texts) {
        std::vector<commands::HighlightSegment> list;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Segment i lands on page i and every segment gets the same single rect, so only the
            // texts differ between segments.
            list.push_back({static_cast<int32_t>(i), {{1, 2, 3, 4}}, texts[i]});
        }
        return list;
    }

    // "id|text|text_norm" of the group's rows in page order.
    static std::vector<std::string> group_texts(const std::string& group) {
        // Rows come back as "text|text_norm", and ordering by page and then id puts segments in
        // reading order.
        return rows_of("SELECT text, text_norm FROM annotations WHERE group_id = ?1 "
                       "ORDER BY page, id",
                       group);
    }

    // A missing row yields "", which no stored payload equals.
    static std::string data_of(const std::string& id) {
        return db::lock()
            ->query_text("SELECT data FROM annotations WHERE id = ?1", id)
            .value_or("");
    }

    static std::string listed_text(const std::string& id) {
        const auto found = queries::list_annotations_by_ids({id});
        // The query result holds one entry for a group, not one per segment; any other count shows
        // up as "<not listed>".
        return found.size() == 1 ? found[0].text : "<not listed>";
    }

    static std::vector<std::string> outbox() {
        // rowid order lists the pushes in the order they were queued.
        return rows_of("SELECT resource_id, folder_id, op, zotero_key FROM zotero_pushes "
                       "ORDER BY rowid");
    }

    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    static void refuse(const std::string& event, const std::string& table) {
        // The trigger is named refuse_<event>, so a test lifts the refusal with DROP TRIGGER
        // refuse_INSERT, refuse_UPDATE or refuse_DELETE. RAISE(ABORT) fails the statement with
        // "refused by test", which then shows in the error log.
        db::lock()->execute_batch("CREATE TRIGGER refuse_" + event + " BEFORE " + event + " ON " +
                                  table + " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    }

    // The clock stands at 1'781'000'000'000 ms. Stored timestamps read 1781000000, which shows
    // they are kept in whole seconds.
    test_support::ManualClock clock{1'781'000'000'000};
};

// A clock that moves on 0.7 s each time it is read, as if every step were slow.
class TickingClock : public util::clock::Source {
public:
    // Construction installs this object as the process clock, and destruction clears it again. It
    // must therefore outlive every command run in its scope.
    TickingClock() { util::clock::set_source(this); }
    ~TickingClock() override { util::clock::set_source(nullptr); }
    // Each read adds 700 ms before returning, so the first read gives 1'781'000'000'700 and the
    // third gives 1'781'000'002'100. Separate reads can fall in different seconds.
    int64_t wall_ms() const override { return wall_ms_ += 700; }
    util::clock::MonoTime mono() const override { return {}; }

private:
    // The counter is mutable because wall_ms is const, and atomic so concurrent reads still step
    // it by 700 each.
    mutable std::atomic<int64_t> wall_ms_{1'781'000'000'000};
};

} // namespace

// Decoding what was encoded must give back an equal value for every variant. That includes a quote
// with a newline and quote marks, and floats such as 1e8 and -1.5.
TEST(AnnoDataReading, ReadsWhatIsWrittenAndToleratesOrderIntegersAndUnknownKeys) {
    using state::annotations::decode;
    using state::annotations::encode;
    const AnnoData written[] = {
        {AnnoData::Highlight{
            {{72, 90.456f, 310.25f, 102}, {0, -1.5f, 1e8f, 0.1f}}, true, "a\n\"b\""}},
        {AnnoData::Highlight{}},
        {AnnoData::Sticky{120, 48.5f}},
    };
    for (const AnnoData& data : written) {
        EXPECT_EQ(decode(encode(data)), data) << encode(data);
    }
    // Keys may come in any order, integers are read as floats and unknown keys, even nested ones,
    // are skipped. A missing "edited" reads as false and a missing "original_text" as none.
    EXPECT_EQ(decode(R"({"rects":[[1,2,3,4]],"extra":{"k":[1]},"t":"highlight"})"),
              (AnnoData{AnnoData::Highlight{{{1, 2, 3, 4}}, false, std::nullopt}}));
    // An empty rect list is allowed and gives a default highlight.
    EXPECT_EQ(decode(R"({"t":"highlight","rects":[]})"), (AnnoData{AnnoData::Highlight{}}));
    EXPECT_EQ(decode(R"({"y":2,"t":"sticky","x":-1})"), (AnnoData{AnnoData::Sticky{-1, 2}}));
}

// Every payload below must decode to nullopt rather than a partial value. These include duplicate
// keys at any depth, rect entries of the wrong length or type, and out-of-range floats.
TEST(AnnoDataReading, RefusesMalformedPayloads) {
    const char* bad[] = {
        R"({"t":"sticky","x":1})",                              // no "y"
        R"({"t":"sticky","x":1,"x":2,"y":3})",                  // duplicate key
        R"({"t":"sticky","t":"sticky","x":1,"y":2})",           // duplicate "t"
        R"({"t":"highlight","rects":[[1,2,3]]})",               // three numbers
        R"({"t":"highlight","rects":[[1,2,3,4,5]]})",           // five numbers
        R"({"t":"highlight","rects":[[1,2,"3",4]]})",           // text for a number
        R"({"t":"highlight","rects":[[1,2,3,true]]})",          // boolean for a number
        R"({"t":"highlight","rects":[[1,2,3,1e39]]})",          // beyond a 32-bit float
        R"({"t":"highlight","rects":[1,2,3,4]})",               // not a list of lists
        R"({"t":"highlight"})",                                 // no "rects"
        R"({"t":"highlight","rects":[],"edited":"yes"})",       // wrong type
        R"({"t":"highlight","rects":[],"edited":null})",        // wrong type
        R"({"t":"highlight","rects":[],"original_text":5})",    // wrong type
        R"({"t":"Highlight","rects":[]})",                      // "t" is exact
        R"({"t":"note","x":1,"y":2})",                          // unknown variant
        R"({"t":1,"x":1,"y":2})",                               // "t" not text
        R"({"x":1,"y":2})",                                     // no "t"
        R"({"t":"sticky","x":1,"y":2} trailing)",               // not one value
        R"([{"t":"sticky","x":1,"y":2}])",                      // not an object
        R"({"t":"sticky","x":1,"y":2,"nested":{"a":1,"a":2}})", // duplicate further in
        "",
    };
    for (const char* json : bad) {
        EXPECT_EQ(state::annotations::decode(json), std::nullopt) << json;
    }
}

// Three segments handed in together become three rows sharing one group_id. The first segment's id
// doubles as that group_id.
TEST_F(Annotations, AHighlightOverThreePagesIsOneGroupUnderItsFirstSegment) {
    // The clock stands still, so every id below is made within one millisecond.
    const std::string group =
        commands::add_canvas_highlights("r1", "green",
                                        {{2, {{72, 90.5f, 310.25f, 102}}, "alpha\nfirst"},
                                         {3, {{1, 2, 3, 4}}, "beta"},
                                         {4, {}, "gamma"}});
    const auto rows = rows_of("SELECT id, group_id, page, color, created_at, source, text, "
                              "text_norm FROM annotations ORDER BY rowid");
    ASSERT_EQ(rows.size(), 3u);
    const auto ids = rows_of("SELECT id FROM annotations ORDER BY rowid");
    EXPECT_EQ(ids[0], group) << "the first segment's id is the group id";
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]) << "later segments sort after earlier ones";
    // The newline stays in text, but text_norm reads "alpha first". source is 'local' and
    // created_at is the clock's milliseconds divided by 1000.
    EXPECT_EQ(rows[0], group + "|" + group + "|2|green|1781000000|local|alpha\nfirst|alpha first");
    EXPECT_EQ(rows[1], ids[1] + "|" + group + "|3|green|1781000000|local|beta|beta");
    EXPECT_EQ(rows[2], ids[2] + "|" + group + "|4|green|1781000000|local|gamma|gamma");
    EXPECT_EQ(data_of(group), R"({"t":"highlight","rects":[[72.0,90.5,310.25,102.0]],)"
                              R"("edited":false,"original_text":null})");
    // A segment with no rects still stores "rects":[] rather than dropping the key.
    EXPECT_EQ(data_of(ids[2]),
              R"({"t":"highlight","rects":[],"edited":false,"original_text":null})");
    EXPECT_TRUE(outbox().empty()) << "a local paper is not pushed";

    // An empty colour and an empty text are stored as none.
    const std::string plain = commands::add_canvas_highlights("r1", "", segments({""}));
    // rows_of shows NULL as "-", so "-|-|-" means colour, text and text_norm are all NULL.
    EXPECT_EQ(rows_of("SELECT color, text, text_norm FROM annotations WHERE id = ?1", plain),
              std::vector<std::string>{"-|-|-"});
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Annotations, SegmentsShareOneCreationTimeWhileTheClockMoves) {
    // Three segments spread over several 700 ms clock reads would get different seconds unless one
    // time is shared. A single distinct created_at shows the whole group got one stamp.
    const TickingClock ticking;
    const std::string group = commands::add_canvas_highlights("r1", "", segments({"a", "b", "c"}));
    EXPECT_EQ(count_rows("SELECT count(DISTINCT created_at) FROM annotations"), 1);
    EXPECT_EQ(rows_of("SELECT id FROM annotations ORDER BY id").front(), group);
    // The group is listed once, with its segment texts joined by single spaces in page order.
    EXPECT_EQ(queries::list_annotations(std::nullopt).at(0).text, "a b c");
}

TEST_F(Annotations, ANewHighlightOnAZoteroPaperIsExportedOnlyOnceSaved) {
    commands::add_canvas_highlights("zr", "yellow", segments({"a", "b"}));
    // Two segments still queue just one push: an "update" for the paper through its synced folder,
    // with no Zotero key.
    EXPECT_EQ(outbox(), std::vector<std::string>{"zr|synced|update|-"});

    db::lock()->execute("DELETE FROM zotero_pushes");
    // The trigger makes the annotation insert fail, so the rest of the test sees only the failure
    // path.
    refuse("INSERT", "annotations");
    const std::string group = commands::add_canvas_highlights("zr", "yellow", segments({"a"}));
    // An id of 36 characters comes back anyway; the checks below show that no row or push came
    // with it.
    EXPECT_EQ(group.size(), 36u) << "the id comes back although nothing was written";
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't add the highlight."});
    EXPECT_NE(errors_log().find("[annotations.insert_canvas] refused by test"), std::string::npos);
    EXPECT_TRUE(outbox().empty()) << "nothing was saved, so nothing is announced";
}

TEST_F(Annotations, EditingKeepsTheFirstOriginalAndRevertingReadsAsTheOriginalOnce) {
    const std::string group =
        commands::add_canvas_highlights("r1", "", segments({"alpha", "beta"}));

    // The new quote is trimmed and goes only on the first segment, while "beta" keeps its text.
    // The payload records edited and the joined original "alpha beta".
    commands::update_highlight_quote(group, "my words \n ");
    EXPECT_EQ(group_texts(group), (std::vector<std::string>{"my words|my words", "beta|beta"}));
    EXPECT_EQ(data_of(group), R"({"t":"highlight","rects":[[1.0,2.0,3.0,4.0]],"edited":true,)"
                              R"("original_text":"alpha beta"})");
    EXPECT_EQ(listed_text(group), "my words") << "an edited quote stands alone";

    // A second edit must not overwrite the stored original with "my words".
    commands::update_highlight_quote(group, "better words");
    EXPECT_NE(data_of(group).find(R"("original_text":"alpha beta")"), std::string::npos);

    // Revert returns the joined original and puts each segment's own text back. It also resets the
    // payload to the unedited form.
    EXPECT_EQ(commands::revert_highlight_quote(group), "alpha beta");
    EXPECT_EQ(group_texts(group), (std::vector<std::string>{"alpha|alpha", "beta|beta"}));
    EXPECT_EQ(data_of(group), unedited_rect);
    EXPECT_EQ(listed_text(group), "alpha beta") << "the later segment's words show once";

    const auto before = rows_of("SELECT * FROM annotations ORDER BY id");
    // With nothing to revert, the call returns nullopt and every row stays byte for byte the same.
    EXPECT_EQ(commands::revert_highlight_quote(group), std::nullopt);
    EXPECT_EQ(rows_of("SELECT * FROM annotations ORDER BY id"), before);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Annotations, RevertingGivesEachSegmentItsOwnTextBack) {
    struct Case {
        std::vector<commands::HighlightSegment> segments;
    };
    // Each case gives the segment list of one new highlight group.
    const Case cases[] = {
        {{{0, {}, ""}, {1, {}, "beta"}}},                      // the first segment had no text
        {{{0, {}, "alpha  "}, {1, {}, ""}, {2, {}, "gamma"}}}, // blanks and an empty middle
        // Given out of page order: the first segment is the last page's.
        {{{2, {}, "gamma"}, {0, {}, "alpha"}, {1, {}, "beta"}}},
        {{{0, {}, "one"}}},
    };
    for (const Case& c : cases) {
        const std::string group = commands::add_canvas_highlights("r1", "", c.segments);
        const auto created = group_texts(group);
        // The expected revert result joins the non-empty stored texts with spaces, in page then id
        // order. For the out-of-order case that gives "alpha beta gamma", although the group id is
        // the page-2 segment's.
        const std::string quote = db::lock()
                                      ->query_text("SELECT group_concat(text, ' ') FROM (SELECT "
                                                   "text FROM annotations WHERE group_id = ?1 "
                                                   "AND text <> '' ORDER BY page, id)",
                                                   group)
                                      .value_or("");
        commands::update_highlight_quote(group, "edited");
        EXPECT_EQ(commands::revert_highlight_quote(group), quote);
        // Every segment must get back its own text, empty ones included, not a share of the joined
        // quote.
        EXPECT_EQ(group_texts(group), created) << quote;
    }
}

TEST_F(Annotations, DeletingAGroupTakesItsSegmentsCommentTagsAndParaphraseLinks) {
    const std::string group = commands::add_canvas_highlights("r1", "", segments({"a", "b", "c"}));
    const auto ids = rows_of("SELECT id FROM annotations ORDER BY id");
    // The comment is a separate annotation row tied to the group, so four rows exist before any
    // delete.
    commands::save_highlight_note(group, "comment");
    commands::replace_annotation_tags(group, {"kept tag"});
    db::lock()->execute_batch("INSERT INTO paraphrases (id, text, created_at) VALUES ('p', 'x', 0);"
                              "INSERT INTO paraphrase_annotations VALUES ('p', '" +
                              group + "', 0);");

    // Deleting a non-first segment removes that row alone, so 4 − 1 = 3 rows remain.
    commands::delete_annotation(ids[2]);
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations"), 3) << "a later segment alone";

    // Deleting by the group id removes the remaining segments, the comment, the tag links and the
    // paraphrase link.
    commands::delete_annotation(group);
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_annotation"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM paraphrase_annotations"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags"), 1) << "the tag stays in the vocabulary";
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Annotations, DeletingAZoteroRowAnnouncesItsKeyOnlyOnceDeleted) {
    // A Zotero-sourced highlight carries its Zotero key in source_id, while "local" has no source
    // and no key.
    insert_annotation({.id = "zh", .resource_id = "zr", .source = "zotero", .source_id = "ZANNO"});
    insert_annotation({.id = "local", .resource_id = "zr"});
    refuse("DELETE", "annotations");
    // The delete is refused, so no anno_delete push may be queued for a row that still exists.
    commands::delete_annotation("zh");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't delete the annotation."});
    EXPECT_TRUE(outbox().empty());

    db::lock()->execute_batch("DROP TRIGGER refuse_DELETE");
    commands::delete_annotation("zh");
    commands::delete_annotation("local");
    // Only the Zotero row queues a push, carrying its key; deleting the local row queues nothing.
    EXPECT_EQ(outbox(), std::vector<std::string>{"zr|synced|anno_delete|ZANNO"});
}

TEST_F(Annotations, TagsAreCleanedAndWrittenInOrderAllOrNothing) {
    const std::string group = commands::add_canvas_highlights("r1", "", segments({"a", "b"}));
    const auto tags_of = [&] {
        // The first column is 1 when the link points at the group itself.
        return rows_of("SELECT ta.annotation_id = ?1, t.name, ta.position FROM tags_annotation ta "
                       "JOIN tags t ON t.id = ta.tag_id ORDER BY ta.position",
                       group);
    };
    // "  AI " is trimmed to "AI", and "ai" is dropped as a case-insensitive duplicate of it. "" is
    // dropped, so positions run 0 and 1 in the order given.
    commands::replace_annotation_tags(group, {"  AI ", "ai", "", "method"});
    EXPECT_EQ(tags_of(), (std::vector<std::string>{"1|AI|0", "1|method|1"}));

    refuse("INSERT", "tags_annotation");
    // The insert of the new link fails. The old links must then survive and "other" must not be
    // added to the tag vocabulary, so the whole replacement is undone.
    commands::replace_annotation_tags(group, {"other"});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the tags."});
    EXPECT_EQ(tags_of(), (std::vector<std::string>{"1|AI|0", "1|method|1"}));
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags WHERE name = 'other'"), 0);

    db::lock()->execute_batch("DROP TRIGGER refuse_INSERT");
    // An empty list clears every tag link of the annotation.
    commands::replace_annotation_tags(group, {});
    EXPECT_TRUE(tags_of().empty());
}

TEST_F(Annotations, EditsOfAPdfHighlightAreNotedSoItSurvivesReimportButOnlyWhenSaved) {
    insert_annotation({.id = "ph",
                       .data = unedited_rect,
                       .text = "quote",
                       .source = "pdf",
                       .source_id = "digest"});
    // The helper reads the row's updated_at, shown as "-" while it is NULL.
    const auto updated_at = [] {
        return rows_of("SELECT updated_at FROM annotations WHERE id = 'ph'").at(0);
    };
    refuse("UPDATE", "annotations");
    commands::update_highlight_quote("ph", "mine");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the quote."});
    // updated_at stays NULL when the update is refused.
    EXPECT_EQ(updated_at(), "-") << "a failed edit must not keep the row through a reimport";

    db::lock()->execute_batch("DROP TRIGGER refuse_UPDATE");
    commands::update_highlight_quote("ph", "mine");
    // A saved edit stamps updated_at in seconds from the fixture clock.
    EXPECT_EQ(updated_at(), "1781000000");
    // The PDF row never stored an original, so revert falls back to the row's text before the
    // edit, "quote". It also restores the unedited payload.
    EXPECT_EQ(commands::revert_highlight_quote("ph"), "quote");
    EXPECT_EQ(rows_of("SELECT text, data FROM annotations WHERE id = 'ph'"),
              std::vector<std::string>{std::string("quote|") + unedited_rect});
}

TEST_F(Annotations, ALockedPdfHighlightIgnoresEveryChangeSilently) {
    // Filing r1 into the synced folder, together with the pdf source, is what locks this
    // highlight.
    test_support::file_into("r1", "synced");
    insert_annotation({.id = "ph",
                       .data = R"({"t":"highlight","rects":[],"edited":true,"original_text":"q"})",
                       .text = "edited",
                       .source = "pdf",
                       .source_id = "digest"});
    // Snapshot of every table a command could touch, with each row prefixed by its table name.
    const auto everything = [] {
        std::vector<std::string> all;
        for (const char* table : {"annotations", "tags_annotation", "tags", "zotero_pushes"}) {
            for (auto& row : rows_of(std::string("SELECT * FROM ") + table)) {
                all.push_back(table + ("|" + row));
            }
        }
        return all;
    };
    const auto before = everything();

    commands::update_highlight_quote("ph", "new quote");
    EXPECT_EQ(commands::revert_highlight_quote("ph"), std::nullopt);
    commands::replace_annotation_tags("ph", {"tag"});
    commands::save_highlight_note("ph", "a comment");
    commands::save_sticky_pos("ph", 1, 2);
    commands::save_sticky_note("ph", "text");
    commands::update_paper_note("ph", "text");
    commands::delete_annotation("ph");

    // Each command on the locked row must change nothing and raise no toast or log line; revert
    // also returns nullopt.
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(errors_log(), "");
    EXPECT_TRUE(queries::list_annotations(std::nullopt).at(0).locked);

    // Once no folder kept in sync holds the paper, the same highlight can be changed.
    db::lock()->execute("UPDATE zotero_links SET mode = 'once'");
    EXPECT_EQ(commands::revert_highlight_quote("ph"), "q");
    commands::replace_annotation_tags("ph", {"tag"});
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_annotation"), 1);
    commands::delete_annotation("ph");
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations"), 0);
}

TEST_F(Annotations, StickyNotesStartEmptyMoveAndTakeTrimmedText) {
    // A new sticky has kind 'note', an empty text and NULL colour, text_norm, group and parent.
    // Its position is kept in the payload with floats.
    const std::string id = commands::add_canvas_sticky("r1", 3, 120, 48.5f);
    EXPECT_EQ(rows_of("SELECT kind, page, color, text, text_norm, data, created_at, group_id, "
                      "parent_id FROM annotations WHERE id = ?1",
                      id),
              std::vector<std::string>{
                  R"(note|3|-||-|{"t":"sticky","x":120.0,"y":48.5}|1781000000|-|-)"});

    commands::save_sticky_pos(id, 10.25f, 7);
    EXPECT_EQ(data_of(id), R"({"t":"sticky","x":10.25,"y":7.0})");
    // Sticky text is trimmed on both sides, and text_norm stays NULL even when text is set.
    commands::save_sticky_note(id, "  remember this \n");
    EXPECT_EQ(rows_of("SELECT text, text_norm FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"remember this|-"});
    // Blank sticky text is stored as NULL, not as an empty string.
    commands::save_sticky_note(id, "   ");
    EXPECT_EQ(rows_of("SELECT text FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"-"});

    // A sticky on the Zotero paper queues the same single "update" push as a highlight does.
    commands::add_canvas_sticky("zr", 0, 1, 1);
    EXPECT_EQ(outbox(), std::vector<std::string>{"zr|synced|update|-"});
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Annotations, PaperNotesKeepLeadingSpaceAndBlankEditsKeepTheRow) {
    // Paper notes lose only trailing blanks, so "  word  " is stored as "  word". text_norm is
    // "word", with page and payload NULL.
    const std::string id = commands::add_paper_note("r1", "  word  ");
    EXPECT_EQ(
        rows_of("SELECT kind, page, text, text_norm, data FROM annotations WHERE id = ?1", id),
        std::vector<std::string>{"note|-|  word|word|-"});
    // The inner newline is kept in text and becomes a space in text_norm. Trailing " \t" is
    // dropped.
    commands::update_paper_note(id, "two\nlines \t");
    EXPECT_EQ(rows_of("SELECT text, text_norm FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"two\nlines|two lines"});
    // Blank text sets text and text_norm to NULL but keeps the note row.
    commands::update_paper_note(id, "   ");
    EXPECT_EQ(rows_of("SELECT text, text_norm FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"-|-"});

    refuse("UPDATE", "annotations");
    commands::update_paper_note(id, "x");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the note."});
}

TEST_F(Annotations, AHighlightKeepsOneCommentThatBlankTextDeletes) {
    insert_annotation({.id = "ph", .data = unedited_rect, .source = "pdf", .source_id = "digest"});
    const auto comments = [] {
        return rows_of("SELECT kind, resource_id, parent_id, page, text, text_norm, group_id "
                       "FROM annotations WHERE parent_id IS NOT NULL");
    };
    const auto updated_at = [] {
        return rows_of("SELECT updated_at FROM annotations WHERE id = 'ph'").at(0);
    };

    // Blank text with no existing comment writes nothing and leaves updated_at NULL.
    commands::save_highlight_note("ph", "   ");
    EXPECT_TRUE(comments().empty());
    EXPECT_EQ(updated_at(), "-") << "nothing written, nothing announced";

    commands::save_highlight_note("ph", "  first  ");
    // The five-second advance shows updated_at taking the second save's time, 1781000000 + 5.
    clock.advance(std::chrono::seconds(5));
    commands::save_highlight_note("ph", " second\n");
    // The second save replaces the first comment rather than adding one. The stored row copies the
    // resource, has parent_id 'ph' and trims the text, with no page and no group.
    EXPECT_EQ(comments(), std::vector<std::string>{"comment|r1|ph|-|second|second|-"});
    EXPECT_EQ(updated_at(), "1781000005") << "a comment keeps a PDF's highlight through reimport";

    // Blank text now deletes the comment row, leaving only the highlight.
    commands::save_highlight_note("ph", " \t ");
    EXPECT_TRUE(comments().empty());
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations"), 1);
    EXPECT_TRUE(toasts().empty());

    // The comment of a drawn highlight hangs off its group id.
    const std::string group = commands::add_canvas_highlights("r1", "", segments({"a", "b"}));
    commands::save_highlight_note(group, "on the group");
    // Only ids that have a comment appear in the map, so "ph" is absent after its comment was
    // removed.
    EXPECT_EQ(queries::annotation_notes_map({group, "ph"}),
              (std::map<std::string, std::string>{{group, "on the group"}}));
}
