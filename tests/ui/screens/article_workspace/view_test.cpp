// The article reader with real widgets, a real library and real PDFs: its controls follow the
// reader's state and act on it, it opens from the main window in place of the screens, and it
// is drawn as the user sees it (pictures at 900 x 600 and 1600 x 1000 in the screenshot
// folder).
#include "ui/screens/article_workspace.h"

#include "domain/folder.h"
#include "event_waiting.h"
#include "library.h"
#include "sample_article.h"
#include "screenshots.h"
#include "state/annotations/commands.h"
#include "state/annotations/queries.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/app/navigation.h"
#include "ui/app/root_view.h"
#include "ui/components/edit_value_dialog.h"
#include "ui/diagnostics/error_card.h"
#include "ui/screens/article_workspace/canvas.h"
#include "ui/screens/article_workspace/controls.h"
#include "ui/screens/article_workspace/panels.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace aw = screens::article_workspace;
using aw::ArticleWorkspaceView;
using aw::records::Panel;
using aw::records::Tool;

namespace {

using test_support::until;

// Fixture for the reader tests, built on LibraryTest for home() and the library. It keeps the view
// in a unique_ptr so each test, or a loop inside one, can drop the view and start over with a new
// one.
class ReaderView : public test_support::LibraryTest {
protected:
    // Order matters: the view is destroyed first, then the fixture waits for the global pool's
    // jobs, flushes deferred deletes and processes events. This way work the view started has
    // ended before the library fixture is torn down.
    void TearDown() override {
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        LibraryTest::TearDown();
    }

    // A paper in the library with its PDF stored, a highlight on page 1 and a sticky note.
    domain::PaperSummary stored_paper(const std::string& title = "Marks that stay: how "
                                                                 "researchers read and reuse "
                                                                 "their papers",
                                      int pages = test_support::pdf::sample_article_pages) {
        // The sample PDF is written under home() and handed to add_resource as the source. `pages`
        // controls its length, and by default it gives the six pages the tests expect.
        const auto source = home() / "source.pdf";
        test_support::pdf::write_sample_article(source, pages);
        state::library::commands::NewResource resource;
        resource.title = title;
        resource.kind = "paper";
        resource.source = source;
        const auto added = state::library::commands::add_resource(resource);
        // If add_resource fails, id stays null. EXPECT_NE records the failure but does not stop
        // the helper, so `row` stays default-built and the file check below fails too.
        const std::string* id = added ? &*added : nullptr;
        EXPECT_NE(id, nullptr);
        domain::PaperSummary row;
        // Lists papers with no folder filter and keeps the row whose id matches the new resource,
        // so the caller gets the summary as the library filled it in, including its file.
        for (const domain::PaperSummary& listed :
             state::library::queries::list_papers(std::nullopt)) {
            if (id != nullptr && listed.id == *id) {
                row = listed;
            }
        }
        EXPECT_TRUE(row.file.has_value());
        // Two highlights with one rectangle each: yellow on page index 0 and blue on page index 1.
        // Tests rely on exactly these two, and on the first one's text when they check the
        // clipboard.
        state::annotations::commands::add_canvas_highlights(
            row.id, "yellow",
            {{0, {{54, 270, 290, 283}}, "Reading behaviour in large personal libraries"}});
        state::annotations::commands::add_canvas_highlights(
            row.id, "blue", {{1, {{54, 150, 288, 174}}, "participants"}});
        // The sticky note lives on the first page. The reader does not count it among highlights:
        // the tests expect two highlights after these three additions.
        state::annotations::commands::add_canvas_sticky(row.id, 0, 560, 96);
        return row;
    }

    // Assigning to `view` destroys any earlier view before the new one is sized and shown. The
    // returned reference is valid only until `view` is reset or replaced.
    ArticleWorkspaceView& show(const domain::PaperSummary& row, QSize size) {
        view = std::make_unique<ArticleWorkspaceView>(row);
        view->resize(size);
        view->show();
        return *view;
    }

    // Waits in two stages. First loading must end. Then the visible page range and the page sizes
    // must be known, and every page in that range needs a rendered image. Because the ASSERTs sit
    // in a void helper, a failure returns only from this helper, not from the calling test.
    void wait_for_pages() {
        aw::reader_state::ReaderState& state = view->state();
        ASSERT_TRUE(until([&] { return !state.loading(); }));
        ASSERT_TRUE(until([&] {
            const auto pages = state.visible_pages();
            if (!pages || !state.sizes_read()) {
                return false;
            }
            // The range is inclusive: a visible range of (0, 1) checks pages 0 and 1.
            for (uint32_t p = pages->first; p <= pages->second; ++p) {
                if (state.page_image(p) == nullptr) {
                    return false;
                }
            }
            return true;
        }));
        // render and processEvents let the widgets catch up with the state before the forced
        // repaint. The canvas is then polled until it reports settled, so screenshots never catch
        // half-scaled pages.
        view->render();
        QCoreApplication::processEvents();
        // Pages are scaled to their boxes on workers; pictures show them finished.
        view->canvas()->repaint();
        ASSERT_TRUE(until([&] { return view->canvas()->settled(); }));
    }

    // findChild searches the whole widget tree by object name. It returns null when no child has
    // that name or the child is not a T, and label_text and several ASSERT_NE checks use that
    // null.
    template <class T = QAbstractButton>
    T* find(const char* name) const {
        return view->findChild<T*>(name);
    }

    // "(none)" stands for a missing label, which lets tests assert with a plain string that a
    // label is absent.
    QString label_text(const char* name) const {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString("(none)");
    }

    // The button's name is streamed into the assertion message so a missing control is named in
    // the failure. render after the click pushes the resulting state change into the widgets.
    void click(const char* name) {
        QAbstractButton* button = find(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        view->render();
    }

    std::unique_ptr<ArticleWorkspaceView> view;
};

} // namespace

TEST_F(ReaderView, TheToolbarFollowsTheReaderAndActsOnIt) {
    ArticleWorkspaceView& reader = show(stored_paper(), {1600, 1000});
    aw::reader_state::ReaderState& state = reader.state();
    // While loading: one page, nothing to move to, no export.
    EXPECT_TRUE(state.loading());
    EXPECT_FALSE(find("ws-page-prev")->isEnabled());
    EXPECT_FALSE(find("ws-page-next")->isEnabled());
    EXPECT_FALSE(find("ws-download")->isEnabled());
    EXPECT_FALSE(find("ws-zoom-reset")->isEnabled());
    wait_for_pages();

    // The label is 1-based while current_page is 0-based: after one Next, current_page is 1 and
    // the label reads "2 / 6".
    EXPECT_EQ(label_text("ws-page-label"), "1 / 6");
    EXPECT_TRUE(find("ws-page-next")->isEnabled());
    click("ws-page-next");
    EXPECT_EQ(state.current_page(), 1u);
    EXPECT_EQ(label_text("ws-page-label"), "2 / 6");
    EXPECT_TRUE(find("ws-page-prev")->isEnabled());

    // Two zoom-ins from 100% give 120%, so each step is 10 points. Reset returns to exactly 1.0
    // and disables itself again.
    click("ws-zoom-in");
    click("ws-zoom-in");
    EXPECT_EQ(label_text("ws-zoom-label"), "120%");
    EXPECT_TRUE(find("ws-zoom-reset")->isEnabled());
    click("ws-zoom-reset");
    EXPECT_EQ(state.zoom(), 1.0f);
    EXPECT_FALSE(find("ws-zoom-reset")->isEnabled());
    // Five steps down from 1.0 reach 0.5, where zoom-out becomes disabled, so 0.5 is the lower
    // limit.
    for (int i = 0; i < 5; ++i) {
        click("ws-zoom-out");
    }
    EXPECT_EQ(state.zoom(), 0.5f);
    EXPECT_FALSE(find("ws-zoom-out")->isEnabled());

    // The cast to ReaderButton exposes active(), which the plain QAbstractButton from find does
    // not have.
    auto* pan = dynamic_cast<aw::controls::ReaderButton*>(find("ws-pan"));
    ASSERT_NE(pan, nullptr);
    click("ws-pan");
    EXPECT_EQ(state.tool(), Tool::Pan);
    EXPECT_TRUE(pan->active());
    // Choosing a tool moves keyboard focus to the canvas and sets a cursor for that tool.
    EXPECT_TRUE(reader.canvas()->hasFocus());
    EXPECT_EQ(reader.canvas()->cursor().shape(), Qt::OpenHandCursor);
    click("ws-sticky");
    EXPECT_EQ(state.tool(), Tool::Sticky);
    EXPECT_FALSE(pan->active());
    EXPECT_EQ(reader.canvas()->cursor().shape(), Qt::CrossCursor);
    // Clicking the active sticky tool again returns to Select rather than staying on Sticky.
    click("ws-sticky");
    EXPECT_EQ(state.tool(), Tool::Select);

    // The search row opens with its field, its count and its disabled arrows.
    EXPECT_FALSE(find<QWidget>("ws-search-row")->isVisible());
    // The search row stays hidden until its toggle is pressed. With no query, the count reads "0
    // of 0" and both match arrows are disabled.
    click("ws-search-toggle");
    EXPECT_TRUE(find<QWidget>("ws-search-row")->isVisible());
    EXPECT_EQ(find<QLineEdit>("ws-search-input")->placeholderText(), "Search in document\u2026");
    EXPECT_EQ(label_text("ws-match-label"), "0 of 0");
    EXPECT_FALSE(find("ws-match-prev")->isEnabled());
    EXPECT_FALSE(find("ws-match-next")->isEnabled());
    // wait_for_pages runs again because the zoom changes above altered the layout. The screenshot
    // then shows search, pan and 50% zoom together.
    click("ws-pan");
    wait_for_pages();
    test_support::screenshot(reader, {1600, 1000}, "reader-search-pan-half-zoom");
    click("ws-pan");

    // The tabs: the shown panel's tab does nothing, another switches.
    auto* highlights = dynamic_cast<aw::controls::ReaderButton*>(find("ws-panel2"));
    ASSERT_NE(highlights, nullptr);
    EXPECT_TRUE(highlights->active());
    EXPECT_FALSE(highlights->clickable());
    click("ws-panel0");
    EXPECT_EQ(state.panel(), Panel::Evidence);
    EXPECT_FALSE(highlights->active());

    // Once the document is open the download button exports it; it is disabled while the
    // export runs and back when it ends.
    std::filesystem::create_directories(home() / "Downloads");
    EXPECT_TRUE(find("ws-download")->isEnabled());
    click("ws-download");
    // exporting() turns true as soon as the button is clicked. The test polls until it ends, then
    // renders so the button and status label reflect the finished export.
    EXPECT_TRUE(state.exporting());
    EXPECT_FALSE(find("ws-download")->isEnabled());
    ASSERT_TRUE(until([&] { return !state.exporting(); }));
    view->render();
    EXPECT_TRUE(find("ws-download")->isEnabled());
    EXPECT_EQ(label_text("ws-export-status"), "Saved to Downloads");
}

// 900 x 600 is the window size for this test.
TEST_F(ReaderView, APanDragOnTheCanvasScrollsThePages) {
    ArticleWorkspaceView& reader = show(stored_paper(), {900, 600});
    wait_for_pages();
    aw::reader_state::ReaderState& state = reader.state();
    click("ws-pan");
    QWidget* canvas = reader.canvas();
    // Pressing with the pan tool changes the cursor to the closed hand.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 400));
    EXPECT_EQ(canvas->cursor().shape(), Qt::ClosedHandCursor);
    // The move event is built by hand so it carries the held left button. Dragging from y 400 to y
    // 150 moves the pages by 250, and scroll_y ends at 250.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), canvas->mapToGlobal(QPointF(200, 150)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &move);
    EXPECT_EQ(state.scroll_y(), 250);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 150));
    // Releasing the button ends the pan.
    EXPECT_FALSE(state.panning());
    // The wheel scrolls too.
    QWheelEvent wheel(QPointF(200, 200), canvas->mapToGlobal(QPointF(200, 200)), QPoint(0, 0),
                      QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    EXPECT_EQ(state.scroll_y(), 250 + QApplication::wheelScrollLines() * 20);
}

TEST_F(ReaderView, ALongTitleIsCutAt64CharactersAndABadFileShowsWhy) {
    // A hand-built row whose file path does not exist, with a 70-character title, covers both the
    // title cap and the load error.
    const std::string title(70, 'T');
    domain::PaperSummary row;
    row.id = "missing";
    row.title = title;
    row.file = domain::ResourceFile{"f", (home() / "gone.pdf").string()};
    ArticleWorkspaceView& reader = show(row, {900, 600});
    auto* title_label = find<QLabel>("ws-title");
    ASSERT_NE(title_label, nullptr);
    // 70 characters are cut to the first 64 followed by an ellipsis.
    EXPECT_EQ(title_label->text(), QString::fromStdString(std::string(64, 'T')) + "\u2026");
    ASSERT_TRUE(until([&] { return !reader.state().loading(); }));
    // The error names the path that could not be read, and export stays disabled because no
    // document opened.
    EXPECT_EQ(reader.state().load_error(),
              "The file could not be read from disk: " + (home() / "gone.pdf").string());
    EXPECT_FALSE(find("ws-download")->isEnabled());
    test_support::screenshot(reader, {900, 600}, "reader-error");
    // A string of exactly the cap is left untouched. cap_chars counts characters, not bytes: "été"
    // capped at 2 keeps "ét" plus the ellipsis even though é takes two bytes in UTF-8.
    EXPECT_EQ(aw::controls::cap_chars(std::string(64, 'x'), 64), std::string(64, 'x'));
    EXPECT_EQ(aw::controls::cap_chars("\u00e9t\u00e9", 2), "\u00e9t\u2026");
    // eid joins its parts with a hyphen, which is how control names such as "hl-<id>-note" are
    // formed.
    EXPECT_EQ(aw::controls::eid("nt", "abc-edit"), "nt-abc-edit");
}

TEST_F(ReaderView, ClosingTheReaderWhileItLoadsLeavesNothingBehind) {
    // The view is created with raw new and tracked by a QPointer, so the test can see whether it
    // was deleted without owning it.
    QPointer<ArticleWorkspaceView> reader = new ArticleWorkspaceView(stored_paper());
    reader->show();
    reader->close();
    reader->release();
    // After close, release and a flush of deferred deletes, the null QPointer shows the view is
    // gone while its load may still be running. The pool wait and event pass then let any late
    // result arrive within the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(reader.isNull());
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

TEST_F(ReaderView, APaperOpensInTheReaderFromTheMainWindow) {
    // Here the reader is reached through the main window and navigation rather than being built
    // directly.
    const domain::PaperSummary row = stored_paper();
    app::RootView root;
    root.resize(1280, 800);
    root.show();
    // With WorkspaceTarget::Auto, a paper opens in the article reader. The later dynamic_cast
    // confirms that, and processEvents plus refresh let the root pick up the new workspace.
    app::open_resource(row, navigation::WorkspaceTarget::Auto, &root);
    QCoreApplication::processEvents();
    root.refresh();
    const auto& open = root.state().workspace();
    ASSERT_TRUE(open.has_value());
    auto* reader = dynamic_cast<ArticleWorkspaceView*>(open->view.get());
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(root.workspace_guard(), nullptr);
    // While the reader is open, the root holds a guard keyed to this screen.
    EXPECT_EQ(root.workspace_guard()->key(), "screen.article_workspace");
    ASSERT_TRUE(until([&] { return !reader->state().loading(); }));
    // The loaded reader sees the six pages and the two highlights; the sticky note is not among
    // them.
    EXPECT_EQ(reader->state().page_count(), 6u);
    EXPECT_EQ(reader->state().highlights().size(), 2u);
    // Back drops it; its late results find nothing.
    root.state().close_article();
    root.refresh();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(root.state().workspace().has_value());
}

TEST_F(ReaderView, PicturesOfTheReaderShowPagesOnTheGreyCanvas) {
    const domain::PaperSummary row = stored_paper();
    for (const QSize size : {QSize(900, 600), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        ArticleWorkspaceView& reader = show(row, size);
        // The loading picture is taken before waiting, so it shows the reader still loading.
        test_support::screenshot(reader, size, "reader-loading");
        wait_for_pages();
        const QImage picture = test_support::screenshot(reader, size, "reader");
        QWidget* canvas = reader.canvas();
        // page_box is in canvas coordinates. Adding the canvas's offset inside the reader gives
        // the picture coordinates for the pixel checks.
        const QPoint canvas_at = canvas->mapTo(&reader, QPoint(0, 0));
        // The canvas is grey around the page; the page white at its margin; the header white.
        EXPECT_EQ(picture.pixel(canvas_at + QPoint(4, 4)), qRgb(0xe4, 0xe4, 0xe7));
        const auto box = reader.state().page_box(0);
        const QPoint page_at = canvas_at + QPoint(static_cast<int>(box.x), static_cast<int>(box.y));
        // Twelve pixels into the first page box lies in the page margin and must be white. (5, 20)
        // is in the header, also white.
        EXPECT_EQ(picture.pixel(page_at + QPoint(12, 12)), qRgb(255, 255, 255));
        EXPECT_EQ(picture.pixel(5, 20), qRgb(255, 255, 255));
        // Text was drawn on the page.
        const QRect page_area(page_at,
                              QSize(static_cast<int>(box.width), static_cast<int>(box.height)));
        const QColor ink =
            test_support::ink(picture, page_area.intersected(picture.rect()), Qt::white);
        ASSERT_TRUE(ink.isValid());
        // A gray value under 100 means the ink found on the page is dark, i.e. text was actually
        // drawn.
        EXPECT_LT(qGray(ink.rgb()), 100);
        // Pages at 150 % for a closer picture.
        for (int i = 0; i < 5; ++i) {
            reader.state().zoom_in();
        }
        wait_for_pages();
        test_support::screenshot(reader, size, "reader-150");
        // The view is dropped and the pool drained before the next size, so that size starts from
        // a fresh load.
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

TEST_F(ReaderView, TheSidePanelsListHighlightsNotesAndTheEvidenceRow) {
    // The paper is filed into a folder and its row is re-read from that folder's listing, so
    // folder_id is set and the Evidence form has the folder's columns.
    const auto folder =
        state::library::commands::add_folder("Reading group", "topic", std::nullopt);
    ASSERT_TRUE(folder.has_value());
    domain::PaperSummary row = stored_paper();
    ASSERT_EQ(state::library::commands::attach_resources({row.id}, folder->id), 1u);
    for (const domain::PaperSummary& listed : state::library::queries::list_papers(folder->id)) {
        if (listed.id == row.id) {
            row = listed;
        }
    }
    ASSERT_EQ(row.folder_id, folder->id);
    const auto highlights = state::annotations::queries::load_canvas_annos(row.id);
    ASSERT_FALSE(highlights.empty());
    // Seven tags, a highlight note and two paper notes give the cards enough content to show
    // wrapping at the small 544 x 340 size.
    state::annotations::commands::replace_annotation_tags(
        highlights[0].id,
        {"Methods", "Reading", "Libraries", "Reuse", "Survey", "Quotes", "Notes"});
    state::annotations::commands::save_highlight_note(highlights[0].id, "Compare with 2019");
    state::annotations::commands::add_paper_note(row.id, "The survey covers 40 researchers.");
    state::annotations::commands::add_paper_note(
        row.id, "Ask the authors whether the interview protocol is published anywhere.");

    for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
        SCOPED_TRACE(size.width());
        ArticleWorkspaceView& reader = show(row, size);
        aw::reader_state::ReaderState& state = reader.state();
        wait_for_pages();
        const std::string name = std::to_string(size.width());

        // Highlights: two cards, the first with its tags and its open note box.
        ASSERT_EQ(state.highlights().size(), 2u);
        const std::string first = state.highlights()[0].id;
        // No label is named plainly "hl-<id>"; the card itself is reached through the panel.
        EXPECT_EQ(label_text(("hl-" + first).c_str()), "(none)");
        ASSERT_NE(reader.highlights_panel()->card(first), nullptr);
        ASSERT_NE(find(("hl-" + first + "-note").c_str()), nullptr);
        click(("hl-" + first + "-note").c_str());
        QCoreApplication::processEvents();
        view->render();
        auto* save = find<QPushButton>(("hl-" + first + "-note-save").c_str());
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(save->isVisible());
        // The note box opens holding the saved note, so Save stays disabled until the text
        // changes.
        EXPECT_FALSE(save->isEnabled()); // the box holds the saved note
        test_support::screenshot(reader, size, "reader-highlights-" + name);
        click(("hl-" + first + "-copy").c_str());
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  "Reading behaviour in large personal libraries");
        auto* copy = dynamic_cast<aw::panels::CardButton*>(find(("hl-" + first + "-copy").c_str()));
        ASSERT_NE(copy, nullptr);
        // After copying, the card's copy button shows a check icon.
        EXPECT_EQ(copy->icon(), "icons/check.svg");
        // A filter that matches nothing.
        reader.highlights_panel()->search()->setText("  Zebra ");
        view->render();
        auto* empty = reader.highlights_panel()->findChild<QLabel*>("ws-empty-panel");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->text(), "No highlights match \u201czebra\u201d.");
        EXPECT_TRUE(empty->isVisible());
        reader.highlights_panel()->search()->clear();

        // Notes: the composer's button follows what is typed.
        click("ws-panel1");
        auto* add = find<QPushButton>("ws-add-note");
        ASSERT_NE(add, nullptr);
        // The add button stays disabled for empty or whitespace-only text.
        EXPECT_FALSE(add->isEnabled());
        reader.notes_panel()->composer()->setPlainText("  ");
        EXPECT_FALSE(add->isEnabled());
        reader.notes_panel()->composer()->setPlainText("Read the appendix");
        EXPECT_TRUE(add->isEnabled());
        const size_t notes = state.notes().size();
        QTest::mouseClick(add, Qt::LeftButton);
        view->render();
        // Adding clears the composer and puts the new note first in the list.
        EXPECT_EQ(reader.notes_panel()->composer()->toPlainText(), "");
        ASSERT_EQ(state.notes().size(), notes + 1);
        EXPECT_EQ(state.notes()[0].text, "Read the appendix");
        EXPECT_NE(reader.notes_panel()->card(state.notes()[0].id), nullptr);
        test_support::screenshot(reader, size, "reader-notes-" + name);

        // Evidence: the folder's two columns; typing enables Save, saving shows "Saved".
        click("ws-panel0");
        auto* ev_save = find<QPushButton>("ev-save");
        ASSERT_NE(ev_save, nullptr);
        const auto& inputs = reader.evidence_panel()->inputs();
        ASSERT_EQ(inputs.size(), 2u);
        EXPECT_FALSE(ev_save->isEnabled());
        // The size's width is appended so each loop pass types text that differs from what the
        // previous pass saved. Identical text would leave Save disabled on the second pass.
        inputs[0]->setPlainText("Survey and interviews" + QString::fromStdString(name));
        view->render();
        EXPECT_TRUE(ev_save->isEnabled());
        QTest::mouseClick(ev_save, Qt::LeftButton);
        view->render();
        // After saving, Save is disabled again because the fields match what is stored, and the
        // first column's badge turns on.
        EXPECT_FALSE(ev_save->isEnabled());
        EXPECT_TRUE(state.evidence_badge(0));
        test_support::screenshot(reader, size, "reader-evidence-" + name);
        click("ws-panel2");
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The same paper opened from "All folders" has no form.
    domain::PaperSummary unfiled = row;
    // hidden_folder_id marks a paper opened from "All folders". There the Evidence tab shows a
    // prompt to file the paper instead of the form.
    unfiled.folder_id = domain::Text(domain::hidden_folder_id);
    for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
        ArticleWorkspaceView& reader = show(unfiled, size);
        wait_for_pages();
        click("ws-panel0");
        auto* empty = reader.evidence_panel()->findChild<QLabel*>("ws-empty-panel");
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(empty->text(), "File this paper into a folder to track its evidence.");
        test_support::screenshot(reader, size,
                                 "reader-evidence-all-folders-" + std::to_string(size.width()));
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

TEST_F(ReaderView, CardsAreEditedAndDeletedThroughTheirDialogsAndALockedCardOffersNeither) {
    const domain::PaperSummary row = stored_paper();
    ArticleWorkspaceView& reader = show(row, {900, 600});
    wait_for_pages();
    aw::reader_state::ReaderState& state = reader.state();
    // The second highlight as one taken from the file of a paper kept in two-way sync.
    aw::loading::AnnotationBundle bundle = aw::loading::load_annotation_bundle(row.id);
    ASSERT_EQ(bundle.highlights.size(), 2u);
    bundle.highlights[1].locked = true;
    bundle.highlights[1].tags = {"From the file"};
    state.apply_loaded(
        aw::loading::load_document(std::filesystem::path(std::string(row.file->path))),
        std::move(bundle));
    wait_for_pages();
    const std::string first = state.highlights()[0].id;
    const std::string locked = state.highlights()[1].id;
    // A locked card shows only a lock label and none of the note, edit, copy, delete or tag
    // controls. The unlocked first card keeps its tag control.
    EXPECT_NE(find<QLabel>(("hl-" + locked + "-lock").c_str()), nullptr);
    for (const char* control : {"-note", "-edit", "-copy", "-del", "-tags"}) {
        EXPECT_EQ(find(("hl-" + locked + control).c_str()), nullptr) << control;
    }
    EXPECT_NE(find(("hl-" + first + "-tags").c_str()), nullptr);
    test_support::screenshot(reader, {900, 600}, "reader-highlights-locked");

    // Edit: the dialog hands the text back; the card shows it normalised and as edited.
    click(("hl-" + first + "-edit").c_str());
    auto* edit = reader.findChild<components::edit_value_dialog::EditValueDialog*>();
    ASSERT_NE(edit, nullptr);
    // The dialog is found as a child of the reader. update_value hands the text back, and the
    // newline and doubled spaces collapse into single spaces.
    edit->input()->setPlainText("Reading behaviour\n in  libraries");
    edit->update_value();
    view->render();
    EXPECT_EQ(state.highlights()[0].text, "Reading behaviour in libraries");
    auto* pencil = dynamic_cast<aw::panels::CardButton*>(find(("hl-" + first + "-edit").c_str()));
    ASSERT_NE(pencil, nullptr);
    // After the edit, the card's edit button shows the pencil-line icon to mark the highlight as
    // edited.
    EXPECT_EQ(pencil->icon(), "icons/pencil-line.svg");

    // Delete asks first.
    click(("hl-" + first + "-del").c_str());
    auto* confirm = reader.findChild<QAbstractButton*>("confirm-button");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    QCoreApplication::processEvents();
    view->render();
    ASSERT_EQ(state.highlights().size(), 1u);
    EXPECT_EQ(state.highlights()[0].id, locked);
    // Reloading the bundle from the library shows one highlight left, so the deletion was stored
    // and not just removed from the reader's state.
    EXPECT_EQ(aw::loading::load_annotation_bundle(row.id).highlights.size(), 1u);
}
