// The rules of the reader's side panels and its export, on a real library: the evidence row
// of the paper's folder, the highlight cards, the paper's notes, and the annotated copy that
// lands in the Downloads folder.
#include "ui/screens/article_workspace/reader_state.h"

#include "db/db.h"
#include "domain/folder.h"
#include "event_waiting.h"
#include "library.h"
#include "manual_clock.h"
#include "sample_article.h"
#include "state/annotations/commands.h"
#include "state/annotations/queries.h"
#include "state/evidence/commands.h"
#include "state/evidence/queries.h"
#include "state/library/commands.h"
#include "state/library/queries.h"

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace aw = screens::article_workspace;
using aw::reader_state::ReaderState;
using aw::reader_state::Services;
using aw::records::WsPageAnno;
using state::evidence::TableData;

namespace {

using test_support::until;

// Fixture over a real library store. Its helpers file papers and folders, open a reader on a
// paper, and read back a folder's evidence table. The fixture owns the one open reader.
class Panels : public test_support::LibraryTest {
protected:
    // The reader is closed first, then the worker pool is drained and queued events are delivered.
    // Only after that does the library base tear down, so no background task of the reader is left
    // running against the store once it is gone.
    void TearDown() override {
        reader.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        LibraryTest::TearDown();
    }

    // A paper with its PDF stored, filed into `folder_id` (none: "All folders"), as the
    // library lists it there.
    domain::PaperSummary paper(const std::optional<std::string>& folder_id,
                               const std::string& title = "Marks that stay") {
        // The sample PDF is written under the home directory, named after the title, with two
        // pages.
        const auto source = home() / (title + ".pdf");
        test_support::pdf::write_sample_article(source, 2);
        state::library::commands::NewResource resource;
        resource.title = title;
        resource.kind = "paper";
        resource.source = source;
        resource.folder_id = folder_id;
        const auto added = state::library::commands::add_resource(resource);
        // `id` is null when `add_resource` failed. `EXPECT_NE` records the failure without
        // stopping, so the loop matches nothing and an empty summary is returned after
        // `ADD_FAILURE`.
        const std::string* id = added ? &*added : nullptr;
        EXPECT_NE(id, nullptr);
        // The row is taken back from the listing rather than built here, so its fields are as the
        // library fills them. For example, a paper added with no folder comes back with
        // `folder_id` equal to `domain::hidden_folder_id`.
        for (const domain::PaperSummary& row : state::library::queries::list_papers(
                 folder_id ? std::optional<std::string_view>(*folder_id) : std::nullopt)) {
            if (id != nullptr && row.id == *id) {
                return row;
            }
        }
        ADD_FAILURE() << "not listed";
        return {};
    }

    // Creates a folder of kind "topic" with no parent. On failure it records the test failure and
    // returns an empty id.
    std::string folder(const std::string& name = "Reading group") {
        const auto made = state::library::commands::add_folder(name, "topic", std::nullopt);
        EXPECT_TRUE(made.has_value());
        return made ? made->id : std::string();
    }

    // Any earlier reader is destroyed when `reader` is replaced. The viewport is set before
    // `start()`, and the call waits until loading ends. The returned reference stays valid only
    // until the next `open` or `TearDown`.
    ReaderState& open(const domain::PaperSummary& row, Services services = {}) {
        reader = std::make_unique<ReaderState>(row, std::move(services));
        reader->set_viewport(900, 600);
        reader->start();
        EXPECT_TRUE(until([this] { return !reader->loading(); }));
        return *reader;
    }

    // `load_table` yields a result holding an optional table. An error or a missing table fails
    // the expectation, and an empty `TableData` is returned in that case.
    static TableData table(const std::string& folder_id) {
        const auto loaded = state::evidence::queries::load_table(folder_id);
        EXPECT_TRUE(loaded.ok() && loaded.value().has_value());
        return loaded.ok() && loaded.value() ? *loaded.value() : TableData{};
    }

    // Returns the first cell for the paper and column. `nullopt` means no cell exists at all,
    // which is distinct from a stored empty string; the test relies on this at the "Findings"
    // checks.
    static std::optional<std::string> cell(const TableData& t, const std::string& paper,
                                           const std::string& column) {
        for (const auto& c : t.cells) {
            if (c.paper_id == paper && c.column_id == column) {
                return c.content;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<ReaderState> reader;
};

} // namespace

TEST_F(Panels, SavingEvidenceAddsThePapersRowAndKeepsTheRestOfTheTable) {
    // The "Saved" badge's expiry below is driven by advancing this clock rather than by real
    // waiting.
    test_support::ManualClock clock;
    const std::string reading = folder();
    const auto other = paper(reading, "Other paper");
    // The evidence screen already holds a row for the other paper, with a cell.
    TableData before = table(reading);
    // A row height of 90 and a paper column width of 310 are values the reader's save must leave
    // untouched.
    before.rows.push_back({other.id, 90});
    before.cells.push_back({other.id, "col-method", "Interviews"});
    before.paper_col_w = 310;
    ASSERT_TRUE(state::evidence::commands::save_table(reading, before));

    const auto row = paper(reading);
    ReaderState& s = open(row);
    ASSERT_EQ(s.evidence_folder(), reading);
    // Before any save from the reader, the folder's table already has two columns, Method then
    // Findings, and the form shows one field per column in that order.
    ASSERT_EQ(s.evidence_columns().size(), 2u);
    EXPECT_EQ(s.evidence_columns()[0].name, "Method");
    EXPECT_EQ(s.evidence_columns()[1].name, "Findings");
    EXPECT_EQ(s.evidence_empty_text(), "");
    EXPECT_FALSE(s.evidence_changed());

    // Whitespace counts: a trailing space is a change, typing it back is none.
    s.set_evidence_text(0, "Survey ");
    EXPECT_TRUE(s.evidence_changed());
    s.set_evidence_text(0, "");
    EXPECT_FALSE(s.evidence_changed());
    // With nothing changed since the last load or save, `save_evidence` writes nothing and returns
    // false.
    EXPECT_FALSE(s.save_evidence());

    s.set_evidence_text(0, "Survey of 40 readers");
    ASSERT_TRUE(s.save_evidence());
    const TableData after = table(reading);
    // The paper had no row: the save added one, as high as the evidence screen makes them.
    ASSERT_EQ(after.rows.size(), 2u);
    EXPECT_EQ(after.rows[0], (state::evidence::RowData{other.id, 90}));
    // The reader's paper gets a new row appended after the existing one, with height 48.
    EXPECT_EQ(after.rows[1], (state::evidence::RowData{row.id, 48}));
    EXPECT_EQ(cell(after, row.id, "col-method"), "Survey of 40 readers");
    EXPECT_EQ(cell(after, row.id, "col-findings"), ""); // stored empty, not left out
    EXPECT_EQ(cell(after, other.id, "col-method"), "Interviews");
    EXPECT_EQ(after.columns, before.columns);
    EXPECT_EQ(after.paper_col_w, 310);
    // "Saved" on the changed field only, for 3 s.
    EXPECT_TRUE(s.evidence_badge(0));
    EXPECT_FALSE(s.evidence_badge(1));
    EXPECT_FALSE(s.evidence_changed());
    // At 2999 ms the badge still shows, and at 3000 ms it is gone. The badge lasts exactly three
    // seconds.
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(s.evidence_badge(0));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(s.evidence_badge(0));

    // "Findings" is deleted in the evidence screen while the reader is open: its field goes,
    // the rest is saved.
    TableData edited = table(reading);
    // The column and its cells are both removed, as the evidence screen would store them.
    std::erase_if(edited.columns, [](const auto& c) { return c.id == "col-findings"; });
    std::erase_if(edited.cells, [](const auto& c) { return c.column_id == "col-findings"; });
    ASSERT_TRUE(state::evidence::commands::save_table(reading, edited));
    // The reader still shows two fields here. After the save, Method holds the new text, no
    // Findings cell exists, and the form has shrunk to the one remaining column.
    s.set_evidence_text(1, "Readers reuse quotes");
    s.set_evidence_text(0, "Survey of 41 readers");
    ASSERT_TRUE(s.save_evidence());
    const TableData last = table(reading);
    EXPECT_EQ(cell(last, row.id, "col-method"), "Survey of 41 readers");
    EXPECT_EQ(cell(last, row.id, "col-findings"), std::nullopt);
    ASSERT_EQ(s.evidence_columns().size(), 1u);
    EXPECT_EQ(s.evidence_texts(), std::vector<std::string>{"Survey of 41 readers"});
    EXPECT_TRUE(s.evidence_badge(0));
    EXPECT_FALSE(s.evidence_changed());
}

TEST_F(Panels, AFailedEvidenceSaveShowsNoSavedBadgeAndKeepsTheEdit) {
    const std::string reading = folder();
    ReaderState& s = open(paper(reading));
    // The trigger aborts every insert into `evidence_cells`, so `save_table` fails and logs under
    // "evidence.save_table".
    db::lock()->execute("CREATE TRIGGER refuse_cells BEFORE INSERT ON evidence_cells "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    s.set_evidence_text(1, "Nothing stored");
    EXPECT_FALSE(s.save_evidence());
    EXPECT_FALSE(s.evidence_badge(1));
    EXPECT_TRUE(s.evidence_changed());
    EXPECT_NE(errors_log().find("evidence.save_table"), std::string::npos);
    // The failed save stored no Findings cell for the paper.
    EXPECT_EQ(cell(table(reading), s.paper().id, "col-findings"), std::nullopt);

    // Once the trigger is dropped, the edit kept from the failed attempt saves without retyping.
    db::lock()->execute("DROP TRIGGER refuse_cells");
    EXPECT_TRUE(s.save_evidence());
    EXPECT_TRUE(s.evidence_badge(1));
}

TEST_F(Panels, APaperOpenedFromAllFoldersHasNoEvidenceFormAndMakesNoTable) {
    int loads = 0;
    Services services;
    // Wraps the real loader to count calls, proving that a paper in the hidden folder never asks
    // for an evidence row.
    services.load_evidence = [&loads](const std::string& folder_id, const std::string& paper_id) {
        ++loads;
        return aw::loading::load_evidence_row(folder_id, paper_id);
    };
    const auto row = paper(std::nullopt);
    ASSERT_EQ(row.folder_id, domain::hidden_folder_id);
    ReaderState& s = open(row, services);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(s.evidence_folder(), std::nullopt);
    EXPECT_EQ(s.evidence_empty_text(), "File this paper into a folder to track its evidence.");
    EXPECT_FALSE(s.save_evidence());
    // No evidence table was created for the hidden folder by opening or saving.
    const auto hidden = state::evidence::queries::load_table(domain::hidden_folder_id);
    ASSERT_TRUE(hidden.ok());
    EXPECT_FALSE(hidden.value().has_value());

    // A folder whose table has no columns says so instead of showing a form.
    const std::string bare = folder("Bare");
    // An empty `TableData` stores a table that exists but has no columns.
    ASSERT_TRUE(state::evidence::commands::save_table(bare, TableData{}));
    reader.reset();
    ReaderState& other = open(paper(bare, "Second"));
    EXPECT_EQ(other.evidence_empty_text(), "This folder's evidence table has no columns yet. Add "
                                           "them in the Evidence Table.");
}

TEST_F(Panels, HighlightCardsFilterTagNoteAndCopyAsTheLibraryKeepsThem) {
    const auto row = paper(std::nullopt);
    namespace commands = state::annotations::commands;
    // Each highlight is given as page index, rectangles and quoted text. The call returns the new
    // highlight's id.
    const std::string first = commands::add_canvas_highlights(
        row.id, "yellow", {{0, {{54, 270, 290, 283}}, "Reading behaviour in large libraries"}});
    const std::string second =
        commands::add_canvas_highlights(row.id, "blue", {{1, {{54, 150, 288, 174}}, "Quotes"}});
    // Only the second highlight is tagged, so a query matching "Methods" can find it by its tag
    // alone.
    commands::replace_annotation_tags(second, {"Methods"});
    ReaderState& s = open(row);
    ASSERT_EQ(s.highlights().size(), 2u);

    // Collects the ids of the currently shown cards, in display order.
    const auto shown_ids = [&s] {
        std::vector<std::string> ids;
        for (const auto* h : s.shown_highlights()) {
            ids.push_back(h->id);
        }
        return ids;
    };
    // Queries are trimmed and matched without regard to case. " Reading " matches the first quote
    // only.
    s.set_highlight_query("  Reading ");
    EXPECT_EQ(shown_ids(), std::vector<std::string>{first});
    s.set_highlight_query("METHOD");
    EXPECT_EQ(shown_ids(), std::vector<std::string>{second}); // found by its tag alone
    s.set_highlight_query("  Nothing Here ");
    EXPECT_TRUE(shown_ids().empty());
    // The empty text quotes the trimmed, lower-cased query in curly quotes.
    EXPECT_EQ(s.highlights_empty_text(), "No highlights match \u201cnothing here\u201d.");
    s.set_highlight_query("");

    // Tags that differ only in case are one tag, as the library keeps them.
    s.save_highlight_tags(first, {"Method", "method", "Results", " "});
    // The blank tag is dropped, and "method" is dropped as a case-duplicate of "Method". The first
    // spelling is the one kept.
    EXPECT_EQ(s.highlights()[0].tags, (std::vector<std::string>{"Method", "Results"}));
    s.remove_highlight_tag(first, "Results");
    EXPECT_EQ(s.highlights()[0].tags, std::vector<std::string>{"Method"});
    // Reloading from the store confirms the tag removal was written, not only applied in memory.
    const auto reopened = aw::loading::load_annotation_bundle(row.id);
    EXPECT_EQ(reopened.highlights[0].tags, std::vector<std::string>{"Method"});

    // The note box: blank text cannot be saved, a saved note disables Save, the box stays.
    s.toggle_note_box(first);
    s.set_note_box_text(first, "  \n\t");
    EXPECT_FALSE(s.may_save_note(first));
    // The trailing newline is trimmed on save, as the stored note below shows.
    s.set_note_box_text(first, "Compare with the 2019 study\n");
    EXPECT_TRUE(s.may_save_note(first));
    s.save_highlight_note(first);
    EXPECT_EQ(s.highlights()[0].note, "Compare with the 2019 study");
    EXPECT_FALSE(s.may_save_note(first));
    // Saving leaves the note box open; `note_boxes` maps a highlight id to the text in its box.
    EXPECT_TRUE(s.note_boxes().contains(first));
    EXPECT_EQ(aw::loading::load_annotation_bundle(row.id).highlights[0].note,
              "Compare with the 2019 study");
    // Closing discards what was typed; opening again shows the saved note.
    s.set_note_box_text(first, "unsaved");
    s.toggle_note_box(first);
    s.toggle_note_box(first);
    EXPECT_EQ(s.note_boxes().at(first), "Compare with the 2019 study");
    s.delete_highlight_note(first);
    EXPECT_EQ(s.highlights()[0].note, std::nullopt);
    EXPECT_FALSE(s.note_boxes().contains(first));

    // Copying B while A shows its check: A's reset does not clear B.
    EXPECT_EQ(s.copy_card("hl", first), "Reading behaviour in large libraries");
    EXPECT_EQ(s.copy_card("hl", second), "Quotes");
    // The reset names the card it was started for. Since the copied card is now the second,
    // resetting the first leaves it alone.
    s.copy_reset(first);
    EXPECT_EQ(s.copied_card(), second);
    s.copy_reset(second);
    EXPECT_EQ(s.copied_card(), std::nullopt);

    // A quote edited to nothing keeps its card, now and after reopening, and can go back.
    s.update_highlight_quote(second, "  \n ");
    // A whitespace-only quote is stored as an empty string and the highlight is marked edited.
    EXPECT_EQ(s.highlights()[1].text, "");
    EXPECT_TRUE(s.highlights()[1].edited);
    const auto emptied = aw::loading::load_annotation_bundle(row.id);
    ASSERT_EQ(emptied.highlights.size(), 2u);
    EXPECT_EQ(emptied.highlights[1].text, "");
    EXPECT_TRUE(emptied.highlights[1].edited);
    // Reverting restores the original quote and clears the edited flag.
    s.revert_highlight_quote(second);
    EXPECT_EQ(s.highlights()[1].text, "Quotes");
    EXPECT_FALSE(s.highlights()[1].edited);

    // Deleting the copied card clears its copied state and its note box.
    s.copy_card("hl", first);
    s.toggle_note_box(first);
    // Deleting the highlight also drops its open note box and the copied state pointing at it.
    s.delete_highlight(first);
    EXPECT_EQ(s.copied_card(), std::nullopt);
    EXPECT_TRUE(s.note_boxes().empty());
    s.delete_highlight(second);
    // This text applies when no highlights exist and no query is set.
    EXPECT_EQ(s.highlights_empty_text(),
              "No highlights yet. Select text in the PDF and highlight it.");
}

TEST_F(Panels, NotesAreWrittenListedFirstEditedAndDeleted) {
    const auto row = paper(std::nullopt);
    // One note is stored before the reader opens, so the new note can be checked to come first.
    state::annotations::commands::add_paper_note(row.id, "An older note");
    ReaderState& s = open(row);
    ASSERT_EQ(s.notes().size(), 1u);
    // Note queries are trimmed and matched regardless of case, like highlight queries.
    s.set_note_query(" anything ");
    EXPECT_EQ(s.notes_empty_text(), "No notes match \u201canything\u201d.");
    s.set_note_query("");

    // A blank draft cannot be added, and `create_note` then does nothing.
    s.set_note_draft("  \n  ");
    EXPECT_FALSE(s.can_add_note());
    s.create_note();
    EXPECT_EQ(s.notes().size(), 1u);
    // Runs of whitespace and newlines collapse to single spaces, and the ends are trimmed. This
    // gives "First line second line".
    s.set_note_draft("First line\nsecond   line \n");
    ASSERT_TRUE(s.can_add_note());
    s.create_note();
    EXPECT_EQ(s.note_draft(), "");
    ASSERT_EQ(s.notes().size(), 2u);
    // The new note is listed at index 0, ahead of the older one.
    const std::string id = s.notes()[0].id;
    EXPECT_EQ(s.notes()[0].text, "First line second line");
    const auto stored = state::annotations::queries::list_paper_notes(row.id);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto& note) {
        return note.id == id && note.text == "First line second line";
    }));

    s.set_note_query("  SECOND ");
    ASSERT_EQ(s.shown_notes().size(), 1u);
    EXPECT_EQ(s.shown_notes()[0]->id, id);
    s.set_note_query("");

    // An update to empty text keeps the note, now with empty text.
    s.update_note(id, "");
    EXPECT_EQ(s.notes()[0].text, "");
    s.copy_card("nt", id);
    // Deleting the copied note clears the copied state. The store still holds the older note.
    s.delete_note(id);
    EXPECT_EQ(s.copied_card(), std::nullopt);
    EXPECT_EQ(s.notes().size(), 1u);
    EXPECT_EQ(state::annotations::queries::list_paper_notes(row.id).size(), 1u);
}

TEST_F(Panels, TheExportLeavesOutWhatThePdfCarriesAndEmptyNotes) {
    const auto row = paper(std::nullopt);
    ReaderState& s = open(row);
    // The bundle is built by hand to control which annotations the export sees.
    aw::loading::AnnotationBundle bundle;
    // The last flag is true only for "from-file", marking an annotation the PDF already carries.
    bundle.page_annos = {
        {"mine", WsPageAnno::Highlight{aw::records::HighlightColor::Green, {{72, 90, 200, 102}}}, 0,
         false, false},
        {"from-file", WsPageAnno::Highlight{{}, {{72, 300, 200, 312}}}, 0, false, true},
        {"blank", WsPageAnno::Sticky{100, 100, " \n "}, 0, false, false},
        {"note", WsPageAnno::Sticky{100, 50, "Check this"}, 1, false, false},
    };
    // `apply_loaded` installs the document and the hand-made bundle in place of what was loaded at
    // open.
    s.apply_loaded(aw::loading::load_document(std::filesystem::path(row.file->path)),
                   std::move(bundle));
    const auto marks = s.export_marks();
    // Two marks remain. "from-file" is left out because the PDF already carries it, and "blank"
    // because its text is only whitespace.
    ASSERT_EQ(marks.size(), 2u);
    const auto& highlight = std::get<pdf::annotated_copy::HighlightMark>(marks[0]);
    // Green exports as this RGB triple.
    EXPECT_EQ(highlight.color, (pdf::annotated_copy::Rgb{0x86, 0xef, 0xac}));
    EXPECT_EQ(std::get<pdf::annotated_copy::NoteMark>(marks[1]).text, "Check this");
}

TEST_F(Panels, AFetchedPaperExportsAtOnceAndTwoClicksMakeOneCopy) {
    // The copy is named after the fetched file, not the paper's title.
    const auto fetched = home() / "store" / "fetched.pdf";
    std::filesystem::create_directories(fetched.parent_path());
    test_support::pdf::write_sample_article(fetched, 2);
    domain::PaperSummary row;
    row.id = "zotero-paper";
    row.title = "From Zotero";
    row.from_zotero = true;
    Services services;
    // The fetch ignores the id and always returns the sample file.
    services.fetch_pdf = [fetched](const std::string&) {
        return util::Result<std::filesystem::path>(fetched);
    };
    services.load_annotations = [](const std::string&) {
        aw::loading::AnnotationBundle bundle;
        bundle.page_annos.push_back(
            {"h", WsPageAnno::Highlight{{}, {{72, 90, 200, 102}}}, 0, false, false});
        return bundle;
    };
    const auto downloads = home() / "Downloads";
    // This returns `nullopt` while the Downloads directory does not exist, which the first export
    // below hits.
    services.downloads_folder = [downloads]() -> std::optional<std::filesystem::path> {
        return std::filesystem::is_directory(downloads) ? std::optional(downloads) : std::nullopt;
    };
    ReaderState& s = open(row, services);
    ASSERT_EQ(s.load_error(), std::nullopt);
    EXPECT_EQ(s.file_name(), "fetched.pdf");

    // No Downloads folder yet.
    s.export_paper();
    ASSERT_TRUE(until([&s] { return !s.exporting(); }));
    EXPECT_EQ(s.export_status(),
              std::pair(false, std::string("The Downloads folder could not be found.")));

    std::filesystem::create_directories(downloads);
    // The second click, made while the first export runs, is ignored. Only one copy is written,
    // and no "(1)" variant appears.
    s.export_paper();
    s.export_paper();
    EXPECT_TRUE(s.exporting());
    ASSERT_TRUE(until([&s] { return !s.exporting(); }));
    EXPECT_EQ(s.export_status(), std::pair(true, std::string("Saved to Downloads")));
    EXPECT_TRUE(std::filesystem::exists(downloads / "fetched.pdf"));
    EXPECT_FALSE(std::filesystem::exists(downloads / "fetched (1).pdf"));
    // Poppler reopens the copy and counts highlight annotations on page 0. There is one, from the
    // loaded bundle.
    auto pdf =
        Poppler::Document::load(QString::fromStdString((downloads / "fetched.pdf").string()));
    ASSERT_TRUE(pdf);
    int highlights = 0;
    for (const auto& annotation : pdf->page(0)->annotations()) {
        highlights += annotation->subType() == Poppler::Annotation::AHighlight ? 1 : 0;
    }
    EXPECT_EQ(highlights, 1);
}

TEST_F(Panels, AnExportStatusIsClearedOnlyByItsOwnReset) {
    // A paper with no file fails the export at once, without starting background work, so
    // `exporting` is already false.
    domain::PaperSummary row;
    row.id = "no-file";
    ReaderState& s = open(row);
    s.export_paper();
    EXPECT_FALSE(s.exporting());
    // The status pairs a success flag with its message.
    const auto first = s.export_status();
    EXPECT_EQ(first, std::pair(false, std::string("This paper has no file on disk yet.")));
    // A second outcome 2 s later: the first reset leaves it, its own clears it.
    s.finish_export(true, "Saved to Downloads");
    const auto second = s.export_status();
    // `reset_export_status` clears only when given the status currently shown, so a stale reset
    // from the first outcome leaves the second in place.
    s.reset_export_status(first);
    EXPECT_EQ(s.export_status(), second);
    s.reset_export_status(second);
    EXPECT_EQ(s.export_status(), std::nullopt);
}
