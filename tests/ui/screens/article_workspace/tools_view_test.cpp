// The reader's tools with real widgets, a real library and real PDFs: the note input's keys, the
// tool group and its colour popup, a highlight dragged with the mouse and its delete button (a
// lock for a locked one), the sticky-note editor, the link question, the search row, and
// pictures of each at 900 x 600 and at the smallest size.
#include "ui/screens/article_workspace.h"

#include "event_waiting.h"
#include "library.h"
#include "pdf_files.h"
#include "screenshots.h"
#include "state/annotations/commands.h"
#include "store_rows.h"
#include "ui/assets/assets.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/link_confirm_dialog.h"
#include "ui/screens/article_workspace/canvas.h"
#include "ui/screens/article_workspace/note_editor.h"
#include "ui/screens/article_workspace/tool_group.h"
#include "ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace aw = screens::article_workspace;
using aw::ArticleWorkspaceView;
using aw::note_editor::NoteInput;
using aw::records::HighlightColor;
using aw::records::Tool;
using aw::records::WsPageAnno;
using test_support::rows_of;

namespace {

using test_support::until;

const QSize smallest(544, 340);

class ReaderToolsView : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        test_support::insert_resource("paper-1");
    }

    void TearDown() override {
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        qApp->setStyleSheet(QString());
        LibraryTest::TearDown();
    }

    // A page of text with a web link over its first line and a note of the PDF beside it.
    std::filesystem::path paper_pdf() const {
        const auto text = home() / "text.pdf";
        test_support::pdf::write_text_pdf(
            text, {{{72, 100, "Reading behaviour in large personal libraries"},
                    {72, 130, "has changed with the move from printed offprints"},
                    {72, 160, "to files that live beside the notes taken about them."}}});
        const auto path = home() / "paper.pdf";
        test_support::pdf::save_edited(text, path, [](Poppler::Document& document) {
            auto page = document.page(0);
            auto note = std::make_unique<Poppler::TextAnnotation>(Poppler::TextAnnotation::Linked);
            // Fractions of the page, top-left origin: about (470, 90) to (490, 110) in points.
            note->setBoundary(QRectF(470.0 / 612, 90.0 / 792, 20.0 / 612, 20.0 / 792));
            note->setContents("Check the sample size");
            note->setAuthor("Reviewer 2");
            page->addAnnotation(note.get());
        });
        return path;
    }

    ArticleWorkspaceView& show(QSize size, bool locked_highlight = false) {
        domain::PaperSummary paper;
        paper.id = "paper-1";
        paper.title = "Marks that stay";
        paper.file = domain::ResourceFile{"file-1", paper_pdf().string()};
        if (locked_highlight) {
            test_support::insert_folder("synced");
            test_support::file_into("paper-1", "synced");
            test_support::link_to_zotero("synced");
            test_support::AnnotationRow row;
            row.id = "pdf-hl";
            row.resource_id = "paper-1";
            row.source = "pdf";
            row.data = R"({"t":"highlight","rects":[[72,120,300,134]]})";
            row.text = "has changed";
            test_support::insert_annotation(row);
        }
        view = std::make_unique<ArticleWorkspaceView>(paper);
        view->set_url_opener([this](const QString& url) { opened.push_back(url); });
        view->resize(size);
        view->show();
        aw::reader_state::ReaderState& state = view->state();
        EXPECT_TRUE(until([&] { return !state.loading() && state.layers_read() == 1; }));
        EXPECT_TRUE(until([&] { return state.page_image(0) != nullptr; }));
        settle();
        return *view;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            view->render();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The canvas point of a page point.
    QPoint at(float x, float y) const {
        const auto box = view->state().page_box(0);
        const double s = aw::geometry::scale(view->state().zoom(), view->state().page_sizes(), 0);
        return QPoint(static_cast<int>(std::lround(box.x + x * s)),
                      static_cast<int>(std::lround(box.y + y * s)));
    }
    // Over character `c` of text line `l`.
    QPoint over(size_t l, size_t c) const {
        const auto& line = view->state().text_lines()[0][l];
        return at(line.chars[c].left + 1, (line.top + line.bottom) / 2);
    }

    void drag(QPoint from, QPoint to) {
        QWidget* canvas = view->canvas();
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
        settle();
    }
    void click_canvas(QPoint at_point) { drag(at_point, at_point); }

    template <class T = QAbstractButton>
    T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }

    std::unique_ptr<ArticleWorkspaceView> view;
    std::vector<QString> opened;
};

} // namespace

TEST(NoteInputKeys, EnterSavesTheTextAsTypedAndShiftEnterBreaksTheLine) {
    NoteInput input("two words");
    int saved = 0;
    QString text_at_save;
    input.on_save = [&] {
        ++saved;
        text_at_save = input.toPlainText();
    };
    input.show();
    // The cursor in the middle of the text: Enter saves it whole, with no break where it stood.
    QTextCursor cursor = input.textCursor();
    cursor.setPosition(3);
    input.setTextCursor(cursor);
    QTest::keyClick(&input, Qt::Key_Return);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(text_at_save, "two words");
    // Saving ends the input's part: a second Enter or losing the focus saves nothing more.
    QTest::keyClick(&input, Qt::Key_Enter);
    EXPECT_EQ(saved, 1);

    NoteInput second("first");
    int second_saves = 0;
    second.on_save = [&] { ++second_saves; };
    second.show();
    second.moveCursor(QTextCursor::End);
    QTest::keyClick(&second, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&second, "second");
    EXPECT_EQ(second.toPlainText(), "first\nsecond");
    EXPECT_EQ(second_saves, 0);
    QTest::keyClick(&second, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(second_saves, 1);
    EXPECT_EQ(second.toPlainText(), "first\nsecond");
}

TEST_F(ReaderToolsView, AHighlightDraggedWithTheMouseShowsItsDeleteButtonWhenClicked) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    auto* chip = reader.tool_group()->chip();
    QTest::mouseClick(chip, Qt::LeftButton);
    settle();
    auto* popup = reader.colors_popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(reader.state().tool(), Tool::Highlight);
    test_support::screenshot(reader, QSize(900, 600), "reader-colors");
    QTest::mouseClick(popup->entry(HighlightColor::Green), Qt::LeftButton);
    settle();
    EXPECT_FALSE(popup->isVisible());

    drag(over(0, 0), over(1, 10));
    ASSERT_EQ(reader.state().highlights().size(), 1u);
    const std::string id = reader.state().highlights()[0].id;
    EXPECT_EQ(rows_of("SELECT color, COUNT(*) FROM annotations GROUP BY color"),
              std::vector<std::string>{"green|1"});
    const QImage picture = test_support::screenshot(reader, QSize(900, 600), "reader-highlight");
    // The highlight is drawn in green over the white page.
    const QPoint inside = reader.canvas()->mapTo(&reader, over(0, 2) + QPoint(0, -4));
    const QColor drawn = picture.pixelColor(inside);
    EXPECT_GT(drawn.green(), drawn.red());
    EXPECT_GT(drawn.green(), drawn.blue());

    // A click on it with the Select tool shows its delete button, which deletes it.
    QTest::mouseClick(reader.tool_group()->highlight_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(reader.state().tool(), Tool::Select);
    click_canvas(over(0, 3));
    auto* remove = find("ws-hl-delete-" + QString::fromStdString(id));
    ASSERT_NE(remove, nullptr);
    test_support::screenshot(reader, QSize(900, 600), "reader-highlight-active");
    QTest::mouseClick(remove, Qt::LeftButton);
    settle();
    EXPECT_TRUE(reader.state().highlights().empty());
    EXPECT_EQ(reader.canvas()->highlight_popover(), nullptr);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM annotations"), std::vector<std::string>{"0"});
}

TEST_F(ReaderToolsView, ALockedHighlightShowsALockAndNoDeleteButton) {
    ArticleWorkspaceView& reader = show(QSize(900, 600), /*locked_highlight=*/true);
    ASSERT_EQ(reader.state().page_annos().size(), 1u);
    ASSERT_TRUE(reader.state().page_annos()[0].locked);
    click_canvas(at(150, 127));
    EXPECT_EQ(reader.state().active_highlight(), "pdf-hl");
    EXPECT_NE(find<QWidget>("ws-hl-lock-pdf-hl"), nullptr);
    EXPECT_EQ(find("ws-hl-delete-pdf-hl"), nullptr);
}

TEST_F(ReaderToolsView, AStickyNoteIsTypedAndSavedWithEnterOrDroppedByAPressElsewhere) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    QTest::mouseClick(find("ws-sticky"), Qt::LeftButton);
    settle();
    click_canvas(at(420, 300));
    NoteInput* input = reader.canvas()->sticky_input();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->hasFocus());
    const std::string id = reader.state().sticky_editor()->id;
    QTest::keyClicks(input, "two words");
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input, "third   ");
    test_support::screenshot(reader, QSize(900, 600), "reader-sticky-editor");
    test_support::screenshot(reader, smallest, "reader-sticky-editor");
    // Enter with the cursor inside the first line: the text as typed, trailing spaces dropped.
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(3);
    input->setTextCursor(cursor);
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    EXPECT_EQ(reader.canvas()->sticky_editor(), nullptr);
    EXPECT_EQ(rows_of("SELECT text FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"two words\nthird"});

    // Opened again by a click on its tile; what is typed then is dropped by a press elsewhere.
    click_canvas(at(420, 300));
    input = reader.canvas()->sticky_input();
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input, " more");
    click_canvas(at(200, 500));
    EXPECT_EQ(reader.canvas()->sticky_editor(), nullptr);
    EXPECT_EQ(rows_of("SELECT text FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"two words\nthird"});

    // Deleted from its editor.
    click_canvas(at(420, 300));
    QTest::mouseClick(find("ws-sticky-delete-" + QString::fromStdString(id)), Qt::LeftButton);
    settle();
    EXPECT_EQ(reader.canvas()->sticky_editor(), nullptr);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM annotations"), std::vector<std::string>{"0"});
}

TEST_F(ReaderToolsView, ANoteOfThePdfOpensWithItsAuthorAndSavesIntoTheOpenDocument) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    ASSERT_EQ(reader.state().pdf_notes()[0].size(), 1u);
    click_canvas(at(480, 100));
    NoteInput* input = reader.canvas()->pdf_note_input();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->toPlainText(), "Check the sample size");
    auto* header = find<QLabel>("ws-pdf-note-header");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->text().startsWith("Reviewer 2 \u00b7 D:"));
    test_support::screenshot(reader, QSize(900, 600), "reader-pdf-note");
    input->selectAll();
    QTest::keyClicks(input, "Sample size checked");
    QTest::keyClick(input, Qt::Key_Escape);
    settle();
    EXPECT_EQ(reader.canvas()->pdf_note_editor(), nullptr);
    EXPECT_EQ(reader.state().pdf_notes()[0][0].contents, "Sample size checked");
}

TEST_F(ReaderToolsView, AWebLinkAsksFirstAndOpensOnlyWhenConfirmed) {
    const auto path = home() / "linked.pdf";
    test_support::write_file(
        path, test_support::pdf::raw_pdf(
                  {{612,
                    792,
                    {"<< /Type /Annot /Subtype /Link /Rect [72 600 300 700] /A << /S /URI /URI "
                     "(https://example.org/a/very/long/address/that/goes/on/and/on/until/it/must/"
                     "wrap/inside/its/box?with=query&and=more) >> >>"}}}));
    domain::PaperSummary paper;
    paper.id = "paper-1";
    paper.file = domain::ResourceFile{"file-1", path.string()};
    view = std::make_unique<ArticleWorkspaceView>(paper);
    view->set_url_opener([this](const QString& url) { opened.push_back(url); });
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(until([&] { return view->state().layers_read() == 1; }));
    settle();

    for (const char* answer : {"cancel-link", "confirm-link"}) {
        click_canvas(at(150, 150));
        auto* dialog = components::dialog_layer::top_dialog(view.get());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "link-confirm-dialog");
        if (std::string(answer) == "cancel-link") {
            test_support::screenshot(*view, QSize(900, 600), "reader-link-dialog");
            test_support::screenshot(*view, smallest, "reader-link-dialog");
        }
        QTest::mouseClick(dialog->findChild<QPushButton*>(answer), Qt::LeftButton);
        settle();
        EXPECT_EQ(components::dialog_layer::top_dialog(view.get()), nullptr);
    }
    EXPECT_EQ(opened, (std::vector<QString>{"https://example.org/a/very/long/address/that/goes/"
                                            "on/and/on/until/it/must/wrap/inside/its/box?with="
                                            "query&and=more"}));
}

TEST_F(ReaderToolsView, TheSearchRowCountsHitsAndMarksThemOnThePage) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    QTest::mouseClick(find("ws-search-toggle"), Qt::LeftButton);
    settle();
    QTest::keyClicks(reader.search_input(), "THE");
    settle();
    EXPECT_EQ(find<QLabel>("ws-match-label")->text(), "1 of 3");
    QTest::mouseClick(find("ws-match-prev"), Qt::LeftButton);
    settle();
    EXPECT_EQ(find<QLabel>("ws-match-label")->text(), "3 of 3");
    const QImage picture = test_support::screenshot(reader, QSize(900, 600), "reader-search");
    test_support::screenshot(reader, smallest, "reader-search");
    // The current hit is drawn orange.
    const auto& match = reader.state().matches()[2];
    const auto rect = reader.state().search_rects(match).at(0);
    const QPoint inside = reader.canvas()->mapTo(&reader, at((rect[0] + rect[2]) / 2, rect[1] + 2));
    const QColor drawn = picture.pixelColor(inside);
    EXPECT_GT(drawn.red(), 200);
    EXPECT_LT(drawn.blue(), 170);
}

// At 900 pixels and less the page column is wider than the canvas (and at the smallest size the
// canvas is lower than a page): what opens over a page near the canvas's right or bottom edge
// is moved inside the canvas rather than cut off or left out of sight.
TEST_F(ReaderToolsView, EditorsAndTheDeleteButtonStayInsideTheCanvasAtSmallSizes) {
    for (const QSize size : {QSize(900, 600), QSize(720, 480), smallest}) {
        SCOPED_TRACE(size.width());
        ArticleWorkspaceView& reader = show(size);
        aw::canvas::CanvasElement* canvas = reader.canvas();
        // The box within the canvas, or where it went when it is not.
        const auto inside_canvas = [&](const QWidget* box) -> testing::AssertionResult {
            const QRect at = box->geometry();
            if (canvas->rect().contains(at)) {
                return testing::AssertionSuccess();
            }
            return testing::AssertionFailure()
                   << "at (" << at.x() << ", " << at.y() << ") " << at.width() << " x "
                   << at.height() << " in a canvas " << canvas->width() << " x "
                   << canvas->height();
        };

        // A sticky note placed near the canvas's bottom right corner.
        QTest::mouseClick(find("ws-sticky"), Qt::LeftButton);
        settle();
        click_canvas(QPoint(canvas->width() - 30, canvas->height() - 30));
        ASSERT_NE(canvas->sticky_editor(), nullptr);
        EXPECT_TRUE(inside_canvas(canvas->sticky_editor()));
        test_support::screenshot(reader, size, "reader-small-sticky-editor");
        QTest::keyClick(canvas->sticky_input(), Qt::Key_Escape);
        settle();

        // The PDF's note, scrolled to the canvas's right edge where the page allows.
        const double marker_x = reader.state().page_box(0).x +
                                480 * aw::geometry::scale(1.0f, reader.state().page_sizes(), 0);
        reader.state().scroll_to(std::max(0.0, marker_x - (canvas->width() - 30)), 0);
        settle();
        click_canvas(at(480, 100));
        ASSERT_NE(canvas->pdf_note_editor(), nullptr);
        EXPECT_TRUE(inside_canvas(canvas->pdf_note_editor()));
        test_support::screenshot(reader, size, "reader-small-pdf-note-editor");
        QTest::keyClick(canvas->pdf_note_input(), Qt::Key_Escape);
        reader.state().scroll_to(0, 0);
        settle();

        // A highlight over the longest line, whose right end lies beyond the smaller canvases:
        // its delete button still shows.
        QTest::mouseClick(reader.tool_group()->highlight_button(), Qt::LeftButton);
        settle();
        const size_t last = reader.state().text_lines()[0][2].chars.size() - 1;
        drag(over(2, 0), over(2, last));
        QTest::mouseClick(reader.tool_group()->highlight_button(), Qt::LeftButton);
        settle();
        click_canvas(over(2, 2));
        ASSERT_NE(canvas->highlight_popover(), nullptr);
        EXPECT_TRUE(inside_canvas(canvas->highlight_popover()));
        test_support::screenshot(reader, size, "reader-small-highlight-delete");
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The colour popup floats over the reader on the popups' shadow: the canvas just below it is
// darker while it is open than once it closed.
TEST_F(ReaderToolsView, TheColourPopupCastsAShadowBelowIt) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    QTest::mouseClick(reader.tool_group()->chip(), Qt::LeftButton);
    settle();
    auto* popup = reader.colors_popup();
    ASSERT_TRUE(popup->isVisible());
    const QImage open = test_support::screenshot(reader, QSize(900, 600), "reader-colors");
    const QPoint below = popup->mapTo(&reader, QPoint(popup->width() / 2, popup->height() + 6));
    QTest::mouseClick(reader.tool_group()->chip(), Qt::LeftButton);
    settle();
    ASSERT_FALSE(popup->isVisible());
    const QImage closed = test_support::render_png(
        reader, QSize(900, 600), test_support::screenshot_folder() / "reader-colors-closed.png");
    EXPECT_LT(open.pixelColor(below).lightness() + 4, closed.pixelColor(below).lightness())
        << "open " << open.pixelColor(below).name().toStdString() << ", closed "
        << closed.pixelColor(below).name().toStdString();
}

// The window never gets this small, but a canvas narrower than 236 pixels and lower than 136
// (a reader hosted in a smaller place) gets a sticky editor narrower than its 220 pixels with a
// lower input, still whole inside it; with room again the editor takes its full size back.
TEST_F(ReaderToolsView, TheStickyEditorShrinksToACanvasTooSmallForIt) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    aw::canvas::CanvasElement canvas(reader.state());
    canvas.resize(200, 120);
    canvas.show();
    settle();
    QTest::mouseClick(find("ws-sticky"), Qt::LeftButton);
    settle();
    QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
    settle();
    canvas.refresh();
    ASSERT_NE(canvas.sticky_editor(), nullptr);
    const QRect editor = canvas.sticky_editor()->geometry();
    EXPECT_TRUE(canvas.rect().adjusted(8, 8, -8, -8).contains(editor))
        << editor.x() << ", " << editor.y() << ", " << editor.width() << " x " << editor.height();
    EXPECT_EQ(editor.width(), 184);
    EXPECT_LT(canvas.sticky_input()->height(), 72);
    EXPECT_GE(canvas.sticky_input()->height(), 36);
    const auto picture = test_support::screenshot_folder() / "reader-sticky-editor-200x120.png";
    test_support::render_png(canvas, QSize(200, 120), picture);

    canvas.resize(630, 520);
    settle();
    canvas.refresh();
    ASSERT_NE(canvas.sticky_editor(), nullptr);
    EXPECT_EQ(canvas.sticky_editor()->width(), 220);
    EXPECT_EQ(canvas.sticky_input()->height(), 72);
}

// The sticky editor floats over the white page on its own shadow.
TEST_F(ReaderToolsView, TheStickyEditorCastsAShadowOnThePage) {
    ArticleWorkspaceView& reader = show(QSize(900, 600));
    QTest::mouseClick(find("ws-sticky"), Qt::LeftButton);
    settle();
    click_canvas(at(200, 350));
    QWidget* editor = reader.canvas()->sticky_editor();
    ASSERT_NE(editor, nullptr);
    const QImage picture =
        test_support::screenshot(reader, QSize(900, 600), "reader-sticky-shadow");
    const QColor below = picture.pixelColor(
        editor->mapTo(&reader, QPoint(editor->width() / 2, editor->height() + 4)));
    const QColor page = picture.pixelColor(reader.canvas()->mapTo(&reader, at(60, 450)));
    EXPECT_EQ(page, QColor(Qt::white));
    EXPECT_LT(below.lightness() + 4, page.lightness()) << below.name().toStdString();
}
