// The library's rows: what each cell shows, what each control of a row does against a real
// library, and the side sheets a row opens (annotated bibliography, tags).

#include "ui/screens/library/row_cells.h"

#include "../app/settle.h"

#include "diagnostics/log.h"
#include "library_screen.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "store_rows.h"
#include "ui/components/add_tags_dialog.h"
#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/components/notifications.h"
#include "ui/components/row_sheet/bibliography_sheet.h"
#include "ui/components/row_sheet/row_sheet.h"
#include "ui/components/row_sheet/side_sheet.h"
#include "ui/components/row_sheet/tags_sheet.h"
#include "ui/screens/library/table_view.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <chrono>

namespace af = components::annotation_filter;
namespace cells = screens::library::cells;
namespace rs = components::row_sheet;
using cells::Part;
using screens::library::Col;
using screens::library::LibraryView;
using screens::library::TableView;
using namespace std::chrono_literals;

namespace {

domain::PaperSummary row_of(std::string kind, std::optional<std::string> file = std::nullopt,
                            std::optional<std::string> url = std::nullopt) {
    domain::PaperSummary row;
    row.id = "r";
    row.kind = std::move(kind);
    if (file) {
        row.file = domain::ResourceFile{};
        row.file->path = *file;
    }
    if (url) {
        row.metadata = domain::Metadata{{"url", *url}};
    }
    return row;
}

} // namespace

TEST(LibraryCells, TheWorkspaceSegmentsFaceFollowsKindFileAndAddress) {
    struct Case {
        domain::PaperSummary row;
        std::string icon;
        std::string label;
        bool menu;
    };
    const std::vector<Case> cases = {
        {row_of("dataset", "t.csv"), "icons/table-2.svg", "Table", false},
        {row_of("audio", "a.txt"), "icons/audio-lines.svg", "Play", false},
        {row_of("video"), "icons/video.svg", "Play", false},
        {row_of("presentation", "deck.KEY"), "icons/presentation.svg", "Slides", false},
        {row_of("presentation", "deck.pdf"), "icons/highlighter.svg", "Highlight", false},
        {row_of("website", "shot.png", "example.org"), "icons/globe.svg", "Open", true},
        {row_of("website", std::nullopt, "https://example.org"), "icons/globe.svg", "Open website",
         false},
        {row_of("website", "shot.png"), "icons/image.svg", "View image", false},
        // An address that is not on the web is no address at all.
        {row_of("website", std::nullopt, "javascript:alert(1)"), "icons/highlighter.svg",
         "Highlight", false},
        {row_of("website", "shot.png", "file:///etc/passwd"), "icons/image.svg", "View image",
         false},
        {row_of("paper"), "icons/highlighter.svg", "Highlight", false},
    };
    for (const auto& c : cases) {
        const auto face = cells::workspace_face(c.row);
        EXPECT_EQ(face.icon, c.icon) << c.label;
        EXPECT_EQ(face.label, c.label);
        EXPECT_EQ(cells::offers_workspace_menu(c.row), c.menu) << c.label;
    }
    // An audio row that cannot play still says "Play", greyed: it cannot open.
    EXPECT_FALSE(row_of("audio", "a.txt").has_openable_workspace());

    domain::PaperSummary nobody = row_of("paper");
    EXPECT_EQ(cells::authors_text(nobody), "Author unavailable");
    nobody.authors = {"Ada Lovelace", "Grace Hopper"};
    EXPECT_EQ(cells::authors_text(nobody), "Ada Lovelace, Grace Hopper");
    EXPECT_EQ(screens::library::kind_name("zine"), "zine");
}

TEST(LibraryCells, TheTagsCellFitsItsChipsAfterTheAddButton) {
    QWidget window;
    const QRect cell(100, 0, 300, 52);
    const auto none = cells::tag_boxes(&window, cell, {}, 300);
    EXPECT_EQ(none.add, QRect(108, 16, 20, 20));
    EXPECT_TRUE(none.chips.empty());
    EXPECT_TRUE(none.plus.isNull());

    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
    const auto wide = cells::tag_boxes(&window, QRect(0, 0, 2000, 52), six, 2000);
    ASSERT_EQ(wide.chips.size(), 5U);
    EXPECT_EQ(wide.plus_text, "+1");
    EXPECT_EQ(wide.chips[0].box.left(), 8 + 20 + 6);
    EXPECT_EQ(wide.chips[1].box.left(), wide.chips[0].box.right() + 1 + 4);
    EXPECT_EQ(cells::hidden_tags(six, wide.chips.size()), std::vector<std::string>{"f"});

    // A 200-character tag is one chip, its label cut to 64 px with "…".
    const std::string long_tag(200, 'x');
    const auto cut = cells::tag_boxes(&window, cell, {long_tag, "ökologie"}, 120);
    ASSERT_EQ(cut.chips.size(), 1U);
    EXPECT_TRUE(cut.chips[0].text.endsWith(QChar(0x2026)));
    EXPECT_LE(cut.chips[0].label.width(), 64 + 11);
    EXPECT_EQ(cut.plus_text, "+1");
    EXPECT_EQ(cells::hidden_tags({long_tag, "ökologie"}, 1), std::vector<std::string>{"ökologie"});
    // The "+N" chip stays inside the cell; the chip before it is cut instead.
    EXPECT_LE(cut.plus.right(), cell.left() + 8 + 20 + 6 + (120 - 42));
    EXPECT_EQ(cut.chips_area.right(), cut.plus.left() - 4 - 1);
}

// Against a real library ------------------------------------------------------------------------

namespace {

class LibraryRowControls : public test_support::LibraryScreen {
protected:
    void SetUp() override {
        LibraryScreen::SetUp();
        hooks_.open_resource = [this](const domain::PaperSummary& row) {
            opened_.push_back(row.id + ":auto");
        };
        hooks_.open_resource_as = [this](const domain::PaperSummary& row,
                                         navigation::WorkspaceTarget target) {
            opened_.push_back(
                row.id + (target == navigation::WorkspaceTarget::Website ? ":website" : ":image"));
        };
        diagnostics::take_pending_errors();
    }

    static void set_kind(const std::string& id, const std::string& kind,
                         const std::optional<std::string>& metadata = std::nullopt) {
        db::lock()->execute("UPDATE resources SET kind = ?1, metadata = ?2 WHERE id = ?3", kind,
                            metadata, id);
    }
    static void set_file(const std::string& id, const std::string& path) {
        db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                            "VALUES (?1, ?2, ?3, 0)",
                            "file-" + id, id, path);
    }

    // The shown row whose resource is `id`.
    static int row_index(const LibraryView& view, const std::string& id) {
        for (std::size_t i = 0; i < view.state().row_count(); ++i) {
            if (view.state().row(i).id == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    static QRect cell_of(const LibraryView& view, int row, Col col) {
        const auto& cols = view.state().columns();
        const auto at = std::find(cols.begin(), cols.end(), col);
        EXPECT_NE(at, cols.end());
        const auto column = static_cast<int>(at - cols.begin());
        return view.table()->visualRect(view.table()->model()->index(row, column));
    }
    // The box of a control of the row of `id`.
    static QRect box_of(const LibraryView& view, const std::string& id, Part part, int chip = -1) {
        const int row = row_index(view, id);
        EXPECT_GE(row, 0) << id;
        switch (part) {
        case Part::Title:
            return cells::title_boxes(cell_of(view, row, Col::Title)).title.adjusted(0, 0, -300, 0);
        case Part::SegMetadata:
        case Part::SegBibliography:
        case Part::SegWorkspace:
            return cells::action_boxes(cell_of(view, row, Col::Action))
                .segment[static_cast<std::size_t>(static_cast<int>(part) -
                                                  static_cast<int>(Part::SegMetadata))];
        case Part::CiteLabel:
            return cells::action_boxes(cell_of(view, row, Col::Action)).cite_label;
        case Part::Kebab:
            return cells::action_boxes(cell_of(view, row, Col::Action)).kebab;
        default: {
            const auto boxes = cells::tag_boxes(
                view.table(), cell_of(view, row, Col::Tags),
                view.state().row(static_cast<std::size_t>(row)).tags, view.state().tags_width());
            if (part == Part::TagAdd) {
                return boxes.add;
            }
            if (part == Part::TagPlus) {
                return boxes.plus;
            }
            const auto& c = boxes.chips.at(static_cast<std::size_t>(chip));
            return part == Part::TagLabel ? c.label : c.remove;
        }
        }
    }
    void click(LibraryView& view, const std::string& id, Part part, int chip = -1) {
        const QPoint at = box_of(view, id, part, chip).center();
        EXPECT_EQ(view.table()->hit_at(at).part, part) << id;
        QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, at);
        settle();
    }
    static QWidget* top_of(const Shown& shown) {
        return components::dialog_layer::top_dialog(&shown.window);
    }
    static void choose(QMenu* menu, const char* name) {
        ASSERT_NE(menu, nullptr);
        auto* row = menu->findChild<QPushButton*>(name);
        ASSERT_NE(row, nullptr) << name;
        QTest::mouseClick(row, Qt::LeftButton);
    }
    static std::vector<std::string> stored_tags(const std::string& id) {
        for (const auto& row : state::library::queries::list_papers(std::nullopt)) {
            if (row.id == id) {
                return row.tags;
            }
        }
        return {};
    }

    std::vector<std::string> opened_;
};

} // namespace

TEST_F(LibraryRowControls, TheActionCellOpensSheetsWorkspacesAndTheRowMenu) {
    const std::string moss = folder("Moss");
    add("pdf", "A paper with its PDF", {moss}, {"Ada"});
    set_file("pdf", "/store/pdf.pdf");
    add("web", "A website with a picture", {moss});
    set_kind("web", "website", R"({"url":"example.org/moss"})");
    set_file("web", "/store/web.png");
    add("bare", "Nothing to open", {moss});
    set_kind("bare", "website", R"j({"url":"javascript:alert(1)"})j");
    auto shown = show({1200, 600});
    LibraryView& view = *shown->view;

    // The title and the workspace segment open the workspace the shell chooses.
    click(view, "pdf", Part::Title);
    click(view, "pdf", Part::SegWorkspace);
    EXPECT_EQ(opened_, (std::vector<std::string>{"pdf:auto", "pdf:auto"}));
    EXPECT_EQ(view.table()->tooltip(
                  view.table()->hit_at(box_of(view, "pdf", Part::SegWorkspace).center())),
              "Highlight");

    // A website with an image offers both in a menu.
    click(view, "web", Part::SegWorkspace);
    EXPECT_EQ(view.table()->tooltip(
                  view.table()->hit_at(box_of(view, "web", Part::SegWorkspace).center())),
              "Open");
    choose(view.table()->open_menu(), "workspace-menu-website");
    click(view, "web", Part::SegWorkspace);
    choose(view.table()->open_menu(), "workspace-menu-image");
    EXPECT_EQ(opened_,
              (std::vector<std::string>{"pdf:auto", "pdf:auto", "web:website", "web:image"}));

    // A row that cannot open: neither its title nor its greyed segment answers.
    const QPoint title = box_of(view, "bare", Part::Title).center();
    EXPECT_EQ(view.table()->hit_at(title).part, Part::None);
    const QPoint segment = box_of(view, "bare", Part::SegWorkspace).center();
    EXPECT_EQ(view.table()->hit_at(segment).part, Part::None);
    QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, segment);
    EXPECT_EQ(opened_.size(), 4U);

    // The two sheet segments work on every row; a new sheet replaces the open one.
    click(view, "bare", Part::SegMetadata);
    auto* sheet = rs::open_sheet(&shown->window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), "metadata-sheet");
    EXPECT_EQ(sheet->title()->text(), "Metadata");
    rs::open_row_sheet(&shown->window, true, view.state().row(0), {});
    settle();
    ASSERT_EQ(components::dialog_layer::open_dialogs(&shown->window).size(), 1U);
    EXPECT_EQ(rs::open_sheet(&shown->window)->objectName(), "bibliography-sheet");
    rs::open_sheet(&shown->window)->close_sheet();
    settle();

    // The Cite face is there and does nothing of its own yet.
    click(view, "pdf", Part::CiteLabel);
    EXPECT_EQ(top_of(*shown), nullptr);

    // The kebab's "Delete" asks before removing the row from its folder.
    click(view, "bare", Part::Kebab);
    choose(view.table()->open_menu(), "row-menu-delete");
    settle();
    auto* dialog = shown->window.findChild<components::delete_confirm_dialog::ConfirmDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(view.state().highlighted(static_cast<std::size_t>(row_index(view, "bare"))));
    dialog->confirm();
    settle();
    // Out of its only folder, it stays in the library under "All folders".
    ASSERT_GE(row_index(view, "bare"), 0);
    EXPECT_FALSE(view.state().row(static_cast<std::size_t>(row_index(view, "bare"))).folder_id ==
                 moss);
}

TEST_F(LibraryRowControls, TheTagsCellFiltersRemovesAndAddsTags) {
    const std::string moss = folder("Moss");
    add("r1", "Tagged", {moss}, {"Ada"}, {"ML", "ökologie", "生态"});
    add("r2", "Other", {moss}, {}, {"ecology"});
    auto shown = show({1600, 800});
    LibraryView& view = *shown->view;

    // A chip's label filters by its tag.
    click(view, "r1", Part::TagLabel, 0);
    EXPECT_TRUE(view.filter()->is_selected(af::Section::Tags, "ML"));
    EXPECT_EQ(view.state().row_count(), 1U);
    click(view, "r1", Part::TagLabel, 0);
    EXPECT_EQ(view.state().row_count(), 2U);

    // Its x takes the tag off the resource; the reload shows what is stored.
    click(view, "r1", Part::TagRemove, 1);
    EXPECT_EQ(stored_tags("r1"), (std::vector<std::string>{"ML", "生态"}));
    EXPECT_EQ(view.state().row(static_cast<std::size_t>(row_index(view, "r1"))).tags,
              stored_tags("r1"));

    // Every entry of the removed text goes, and only that exact text.
    auto twice = view.state().row(static_cast<std::size_t>(row_index(view, "r1")));
    twice.tags = {"ML", "生态", "ML", "ml"};
    view.table()->actions.remove_tag(twice, "ML");
    settle();
    // The store keeps one spelling of a name whatever its ASCII case.
    ASSERT_EQ(stored_tags("r1").size(), 2U);
    EXPECT_EQ(stored_tags("r1").front(), "生态");

    // The add button opens the picker; what it confirms is stored.
    click(view, "r2", Part::TagAdd);
    auto* picker = shown->window.findChild<components::add_tags_dialog::AddTagsDialog*>();
    ASSERT_NE(picker, nullptr);
    const std::string long_tag(200, 'x');
    picker->search_input()->setText(QString::fromStdString(long_tag));
    picker->add_query_as_tag();
    picker->confirm();
    settle();
    EXPECT_EQ(stored_tags("r2"), (std::vector<std::string>{"ecology", long_tag}));
    EXPECT_EQ(view.state().row(static_cast<std::size_t>(row_index(view, "r2"))).tags,
              stored_tags("r2"));
}

TEST_F(LibraryRowControls, AFailedTagSaveSaysSoAndTheRowShowsWhatIsStored) {
    const std::string moss = folder("Moss");
    add("r1", "Tagged", {moss}, {}, {"kept", "also"});
    auto shown = show({1600, 800});
    LibraryView& view = *shown->view;
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON tags_resource "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db::lock()->execute_batch("CREATE TRIGGER refuse_add BEFORE INSERT ON tags_resource "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    click(view, "r1", Part::TagRemove, 0);
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the tags."});
    EXPECT_EQ(view.state().row(0).tags, (std::vector<std::string>{"kept", "also"}));
}

TEST_F(LibraryRowControls, ACallbackThatOutlivesTheViewDoesNothing) {
    const std::string moss = folder("Moss");
    add("r1", "Tagged", {moss}, {}, {"kept"});
    auto shown = show({1200, 600});
    LibraryView* view = shown->view;
    click(*view, "r1", Part::TagAdd);
    auto* picker = shown->window.findChild<components::add_tags_dialog::AddTagsDialog*>();
    ASSERT_NE(picker, nullptr);
    picker->search_input()->setText("new");
    picker->add_query_as_tag();
    const auto actions = view->table()->actions;
    const auto row = view->state().row(0);
    delete view;
    picker->confirm();
    actions.remove_tag(row, "kept");
    actions.open_sheet(row, true);
    actions.toggle_tag("kept");
    settle();
    EXPECT_EQ(stored_tags("r1"), std::vector<std::string>{"kept"});
    EXPECT_EQ(rs::open_sheet(&shown->window), nullptr);
}

TEST_F(LibraryRowControls, ThePlusChipListsTheHiddenTagsThatToggleTheFilter) {
    const std::string moss = folder("Moss");
    std::vector<std::string> tags = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"};
    add("r1", "Many tags", {moss}, {"Ada Lovelace", "Grace Hopper"}, tags);
    auto shown = show({1600, 800});
    LibraryView& view = *shown->view;
    const auto boxes = cells::tag_boxes(view.table(), cell_of(view, 0, Col::Tags), tags,
                                        view.state().tags_width());
    ASSERT_FALSE(boxes.plus.isNull());
    const auto hidden = cells::hidden_tags(tags, boxes.chips.size());
    ASSERT_FALSE(hidden.empty());
    click(view, "r1", Part::TagPlus);
    auto* sheet = rs::open_sheet(&shown->window);
    ASSERT_NE(sheet, nullptr);
    auto* body = qobject_cast<rs::TagsSheet*>(sheet->content());
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->chip_count(), hidden.size());
    EXPECT_EQ(sheet->findChild<components::TextLine*>("sheet-subject-second")->text(),
              "Ada Lovelace, Grace Hopper");
    test_support::screenshot(shown->window, {1600, 800}, "library-tags-sheet");

    // A chip filters the library at once and turns blue; a second click clears it.
    QTest::mouseClick(body->chip(0), Qt::LeftButton);
    EXPECT_TRUE(view.filter()->is_selected(af::Section::Tags, hidden[0]));
    EXPECT_EQ(view.table()->actions.tag_active(hidden[0]), true);
    QTest::mouseClick(body->chip(0), Qt::LeftButton);
    EXPECT_FALSE(view.filter()->is_active());
}

// The Tags sheet on its own ---------------------------------------------------------------------

TEST_F(LibraryRowControls, TheTagsSheetShowsEveryTagInFull) {
    QWidget window;
    window.resize(900, 600);
    window.show();
    std::set<std::string> active = {"twice"};
    std::vector<std::string> clicked;
    const std::string wide(200, 'w');
    auto* sheet = rs::open_tags_sheet(
        &window, {.first_line = "A title",
                  .second_line = "",
                  .tags = {"twice", "Twice", "twice", wide},
                  .active_tags = [&] { return active; },
                  .on_tag = [&](const std::string& tag) { clicked.push_back(tag); }});
    settle();
    auto* body = qobject_cast<rs::TagsSheet*>(sheet->content());
    ASSERT_EQ(body->chip_count(), 4U);
    const auto selected = [&](std::size_t i) {
        return body->chip(i)->grab().toImage().pixelColor(3, 10) == QColor("#eff6ff");
    };
    // Two equal names are two chips, chosen together; case counts.
    EXPECT_EQ(body->chip(0)->objectName(), "sheet-tag-0");
    EXPECT_EQ(body->chip(2)->objectName(), "sheet-tag-2");
    EXPECT_TRUE(selected(0));
    EXPECT_FALSE(selected(1));
    EXPECT_TRUE(selected(2));
    // A name wider than the sheet is neither shortened nor squeezed.
    EXPECT_EQ(body->chip(3)->text(), QString::fromStdString(wide));
    EXPECT_GT(body->chip(3)->width(), 420);
    QTest::mouseClick(body->chip(1), Qt::LeftButton);
    EXPECT_EQ(clicked, std::vector<std::string>{"Twice"});
    test_support::screenshot(window, {900, 600}, "tags-sheet");

    // No tags: the header alone.
    auto* empty = rs::open_tags_sheet(&window, {.first_line = "Nothing", .second_line = "x"});
    settle();
    EXPECT_EQ(qobject_cast<rs::TagsSheet*>(empty->content())->chip_count(), 0U);
}

// The annotated bibliography sheet --------------------------------------------------------------

namespace {

class Bibliography : public LibraryRowControls {
protected:
    void SetUp() override {
        LibraryRowControls::SetUp();
        moss_ = folder("Moss");
        add("r1", "Mosses", {moss_});
        state::library::commands::save_annotated_bibliography("r1", moss_, "Old summary", "", "");
        window_.resize(900, 600);
        toasts_ = new components::NotificationArea(&window_);
        window_.show();
    }
    rs::BibliographySheet* open(const domain::PaperSummary& row) {
        auto* sheet = rs::open_row_sheet(&window_, true, row, {});
        settle();
        return qobject_cast<rs::BibliographySheet*>(sheet->content());
    }
    domain::PaperSummary row() const {
        return state::library::queries::list_papers(std::nullopt).front();
    }
    static void type(rs::BibliographySheet* sheet, std::size_t field, const QString& text) {
        sheet->field(field)->setPlainText(text);
    }

    test_support::ManualClock clock_;
    std::string moss_;
    QWidget window_;
    components::NotificationArea* toasts_ = nullptr;
};

} // namespace

TEST_F(Bibliography, SaveIsEnabledOnlyForAChangeAndMarksWhatChanged) {
    auto* sheet = open(row());
    EXPECT_EQ(sheet->field(0)->toPlainText(), "Old summary");
    EXPECT_FALSE(sheet->save_button()->isEnabled());
    type(sheet, 0, "Old summary ");
    EXPECT_TRUE(sheet->save_button()->isEnabled());
    type(sheet, 0, "Old summary");
    EXPECT_FALSE(sheet->save_button()->isEnabled());

    // Only Assess changed: only Assess says "Saved".
    type(sheet, 1, "Reliable.");
    QTest::mouseClick(sheet->save_button(), Qt::LeftButton);
    EXPECT_FALSE(sheet->save_button()->isEnabled());
    EXPECT_FALSE(sheet->shows_saved(0));
    EXPECT_TRUE(sheet->shows_saved(1));
    test_support::screenshot(window_, {900, 600}, "bibliography-sheet-saved");

    // A second save two seconds later marks Summarize too; each goes 3 s after its own save.
    clock_.advance(2s);
    type(sheet, 0, "");
    sheet->save();
    EXPECT_TRUE(sheet->shows_saved(0));
    EXPECT_TRUE(sheet->shows_saved(1));
    clock_.advance(1s);
    sheet->refresh();
    EXPECT_TRUE(sheet->shows_saved(0));
    EXPECT_FALSE(sheet->shows_saved(1));
    EXPECT_FALSE(sheet->findChild<QWidget*>("bib-saved-1")->isVisible());
    EXPECT_EQ(state::library::queries::annotated_bibliography("r1", moss_),
              (state::library::queries::AnnotatedBibliography{"", "Reliable.", ""}));
    // Empty fields are stored as empty texts, never as missing values.
    EXPECT_EQ(test_support::count_rows("SELECT COUNT(*) FROM resource_folders WHERE summarize = '' "
                                       "AND reflect = ''"),
              1);
    EXPECT_TRUE(toasts_->messages().isEmpty());
}

TEST_F(Bibliography, AFailedOrVanishedSaveKeepsTheTextsToSaveAgain) {
    auto* sheet = open(row());
    // The resource leaves the folder while the sheet is open.
    state::library::commands::detach_resource("r1", moss_);
    type(sheet, 2, "Shaped my argument.");
    sheet->save();
    EXPECT_TRUE(sheet->save_button()->isEnabled());
    EXPECT_FALSE(sheet->shows_saved(2));
    EXPECT_EQ(sheet->field(2)->toPlainText(), "Shaped my argument.");
    EXPECT_EQ(toasts_->messages(), QStringList{"Couldn't save the bibliography."});
    test_support::screenshot(window_, {900, 600}, "bibliography-sheet-vanished");
}

TEST_F(Bibliography, AFailedWriteIsReportedAndNothingIsMarked) {
    auto* sheet = open(row());
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON resource_folders "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    type(sheet, 0, "New");
    sheet->save();
    EXPECT_TRUE(sheet->save_button()->isEnabled());
    EXPECT_FALSE(sheet->shows_saved(0));
    EXPECT_EQ(diagnostics::take_pending_errors(),
              std::vector<std::string>{"Couldn't save the bibliography."});
    EXPECT_EQ(state::library::queries::annotated_bibliography("r1", moss_).summarize,
              "Old summary");
}

TEST_F(Bibliography, ARowWithoutAFolderNeverSaves) {
    auto folderless = row();
    folderless.folder_id.reset();
    auto* sheet = open(folderless);
    EXPECT_EQ(sheet->field(0)->toPlainText(), "");
    type(sheet, 0, "Typed");
    EXPECT_FALSE(sheet->save_button()->isEnabled());
    sheet->save();
    EXPECT_EQ(state::library::queries::annotated_bibliography("r1", moss_).summarize,
              "Old summary");
}

// Pictures of the rows and their sheets at the usual size and the smallest.
TEST_F(LibraryRowControls, Pictures) {
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns and other plants of the shade");
    add("r1", "Mosses of the northern hemisphere: a field guide", {moss, ferns},
        {"Ada Lovelace", "Grace Hopper"}, {"field", "guide", "bryophytes", "north", "ökologie"});
    set_file("r1", "/store/r1.pdf");
    add("r2", "", {moss});
    add("r3", "Shade tolerance in ferns", {ferns}, {"Mary Anning"}, {"ecology"});
    set_kind("r3", "website", R"({"url":"example.org"})");
    add("r4", "A dataset of moss heights", {moss}, {}, {std::string(200, 't')});
    set_kind("r4", "dataset");
    for (const QSize size : {QSize(900, 600), QSize(560, 400)}) {
        auto shown = show(size);
        LibraryView& view = *shown->view;
        view.filter()->toggle_item(af::Section::Tags, "guide");
        const auto name = [&](const char* what) { return std::string(what); };
        test_support::screenshot(shown->window, size, name("library-rows"));
        // The pointer over the first row's bibliography segment and a tag chip.
        QTest::mouseMove(view.table()->viewport(),
                         box_of(view, "r1", Part::SegBibliography).center());
        settle();
        test_support::screenshot(shown->window, size, name("library-rows-hover"));
        click(view, "r1", Part::SegBibliography);
        test_support::screenshot(shown->window, size, name("library-bibliography-sheet"));
        rs::open_row_sheet(&shown->window, false, view.state().row(0), {});
        settle();
        test_support::screenshot(shown->window, size, name("library-metadata-frame"));
    }
}

// The row under the pointer is lit across all its cells, and stays the row under the pointer
// when the rows scroll beneath a still pointer. A tag too long for its cell stops short of the
// cell's padding.
TEST_F(LibraryRowControls, TheRowUnderThePointerIsLitAcrossItsCells) {
    const std::string moss = folder("Moss");
    for (int i = 0; i < 30; ++i) {
        add("r" + std::to_string(i), "Row " + std::to_string(i), {moss}, {"Ada"},
            {i == 1 ? std::string(200, 't') : std::string("t")});
    }
    auto shown = show({900, 600});
    LibraryView& view = *shown->view;
    TableView& table = *view.table();
    const QColor hover(theme::library::row_hover);
    const QColor surface(theme::library::surface);
    // A corner of each cell, where only the row's background is painted.
    const auto corners = [&](const std::string& id) {
        const QImage image = table.viewport()->grab().toImage();
        std::vector<QColor> out;
        for (const Col col : view.state().columns()) {
            const QRect cell = cell_of(view, row_index(view, id), col);
            out.push_back(image.pixelColor(cell.left() + 2, cell.top() + 3));
        }
        return out;
    };
    const auto all = [&](const QColor& colour) {
        return std::vector<QColor>(view.state().column_count(), colour);
    };
    EXPECT_EQ(corners("r0"), all(surface));

    QTest::mouseMove(table.viewport(), box_of(view, "r0", Part::Title).center());
    settle();
    EXPECT_EQ(table.hovered_row(), 0);
    EXPECT_EQ(corners("r0"), all(hover));
    EXPECT_EQ(corners("r1"), all(surface));

    // One row down under the same pointer: the next row is the lit one.
    table.verticalScrollBar()->setValue(theme::library::row_height_px);
    settle();
    EXPECT_EQ(table.hovered_row(), 1);
    EXPECT_EQ(corners("r1"), all(hover));
    EXPECT_EQ(corners("r2"), all(surface));

    // The long tag's chip is cut before the cell's right padding.
    const QRect tags = cell_of(view, row_index(view, "r1"), Col::Tags);
    const QImage image = table.viewport()->grab().toImage();
    for (int x = tags.right() - cells::tags_padding_px + 1; x <= tags.right(); ++x) {
        EXPECT_EQ(image.pixelColor(x, tags.center().y()), hover) << x;
    }
}

TEST_F(LibraryRowControls, InTheNarrowLayoutTheActionColumnKeepsToTheRightEdge) {
    const std::string moss = folder("Moss");
    for (int i = 0; i < 40; ++i) {
        add("r" + std::to_string(i), "Row " + std::to_string(i), {moss}, {}, {"t"});
    }
    auto shown = show({900, 600});
    LibraryView& view = *shown->view;
    ASSERT_TRUE(view.state().compact());
    TableView& table = *view.table();
    const auto right_edge = [&] {
        const int last = table.model()->columnCount() - 1;
        return table.horizontalHeader()->sectionViewportPosition(last) +
               table.horizontalHeader()->sectionSize(last);
    };
    // Forty rows scroll: the bar takes its width from the columns, not the action column.
    ASSERT_TRUE(table.verticalScrollBar()->isVisible());
    EXPECT_EQ(right_edge(), table.viewport()->width());
    // Without the Tags column the title takes the room it leaves.
    view.state().set_visible(Col::Tags, false);
    table.reset_all();
    settle();
    EXPECT_EQ(view.state().columns().back(), Col::Action);
    EXPECT_EQ(right_edge(), table.viewport()->width());
    test_support::screenshot(shown->window, {900, 600}, "library-narrow-pinned");
}

TEST_F(LibraryRowControls, TheLockedFolderFollowsTheFolderInScope) {
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns");
    add("r1", "Moss", {moss}, {}, {"t"});
    add("r2", "Ferns", {ferns}, {}, {"t"});
    auto shown = show({1200, 600}, moss, std::string("Moss"));
    LibraryView& view = *shown->view;
    EXPECT_EQ(view.filter()->trigger_label(af::Section::Folders), "Moss");
    view.filter()->toggle_item(af::Section::Tags, "t");
    view.folder_id = ferns;
    view.reload_rows();
    view.set_folder_scope(std::string("Ferns"));
    EXPECT_EQ(view.filter()->trigger_label(af::Section::Folders), "Ferns");
    // Between two folders the filter keeps its choices; to the whole library it resets.
    EXPECT_TRUE(view.filter()->is_selected(af::Section::Tags, "t"));
    view.set_folder_scope(std::nullopt);
    EXPECT_FALSE(view.filter()->is_active());
}

// Rows are laid out ahead of their paint between events once the table has been still for a
// moment, and paint exactly as rows laid out as they are painted: awkward texts (cut, right to
// left, in a fallback font, blank), many tags, a tag too long for its cell, a tag chosen in the
// filter, a selected row, at both layouts. At most the limit's rows are laid out, from the first
// in sight downwards, then upwards from the one above it; the rest paint as before. The work
// stops once that many are, and starts again for new widths.
TEST_F(LibraryRowControls, RowsLaidOutAheadPaintAsRowsLaidOutWhenPainted) {
    test_support::ManualClock clock;
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns and other plants of the shade");
    const std::vector<std::string> titles = {
        "Mosses of the northern hemisphere: a field guide to every species there is and was",
        "שלום עולם: טחבים בצל", "苔藓植物的分布 🌿 and ferns", "", "Short"};
    // Forty of them have the tag chosen in the filter below.
    for (std::size_t i = 0; i < 60; ++i) {
        std::vector<std::string> tags = {"field", "guide"};
        if (i % 3 == 0) {
            tags = {"field", "guide", "bryophytes", "north", "ökologie", "shade", "sixth"};
        } else if (i % 3 == 1) {
            tags = {std::string(200, 't'), "after"};
        }
        add("r" + std::to_string(i), titles[i % titles.size()], {i % 2 == 0 ? moss : ferns},
            {"Ada Lovelace", "Grace Hopper"}, tags);
    }
    // The first row in sight, the limit, and the rows laid out ahead: [from, to).
    struct Case {
        int scrolled;
        std::size_t limit;
        int from;
        int to;
    };
    const std::vector<Case> cases = {
        {0, screens::library::RowPainter::default_prelay_limit, 0, 40},
        {7, 12, 7, 19},
        {7, 36, 4, 40},
    };
    for (const QSize size : {QSize(1600, 1000), QSize(560, 400)}) {
        auto shown = show(size);
        LibraryView& view = *shown->view;
        TableView& table = *view.table();
        view.filter()->toggle_item(af::Section::Tags, "guide");
        settle();
        view.state().toggle_row(screens::library::row_key(view.state().row(1)), true);
        ASSERT_EQ(view.state().row_count(), 40U);
        const auto run_out = [&] {
            clock.advance(TableView::prelay_quiet);
            for (int i = 0; i < 1000 && table.prelaying(); ++i) {
                QCoreApplication::processEvents();
            }
        };
        for (const Case& c : cases) {
            table.set_prelay_limit(c.limit);
            table.verticalScrollBar()->setValue(c.scrolled * theme::library::row_height_px);
            // Painted, then events: no row is laid out ahead before the table has been still.
            table.reset_all();
            const QImage painted = table.viewport()->grab().toImage();
            settle();
            clock.advance(TableView::prelay_quiet - 1ms);
            settle();
            ASSERT_TRUE(table.prelaying()) << size.width();
            EXPECT_EQ(table.prelaid_rows(), 0U);
            run_out();
            EXPECT_FALSE(table.prelaying());
            EXPECT_EQ(table.prelaid_rows(), static_cast<std::size_t>(c.to - c.from))
                << size.width() << " scrolled " << c.scrolled;
            for (int r = 0; r < 40; ++r) {
                EXPECT_EQ(table.laid_out_ahead(r), r >= c.from && r < c.to)
                    << size.width() << " scrolled " << c.scrolled << " row " << r;
            }
            const QImage ahead = table.viewport()->grab().toImage();
            ASSERT_EQ(ahead.size(), painted.size());
            int differ = 0;
            for (int y = 0; y < ahead.height(); ++y) {
                for (int x = 0; x < ahead.width(); ++x) {
                    differ += ahead.pixel(x, y) != painted.pixel(x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(differ, 0) << size.width() << " scrolled " << c.scrolled;
            // Painting again at the same widths starts nothing, nor does scrolling over rows
            // beyond the limit, which paint as before.
            table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
            table.viewport()->repaint();
            EXPECT_FALSE(table.prelaying());
        }
        // Other widths: the rows are laid out again for them, once the table is still.
        table.set_prelay_limit(screens::library::RowPainter::default_prelay_limit);
        shown->window.resize(size + QSize(120, 0));
        settle();
        table.viewport()->repaint();
        EXPECT_TRUE(table.prelaying());
        run_out();
        EXPECT_EQ(table.prelaid_rows(), view.state().row_count());
    }
}

// A search typed a key at a time changes the rows at every key: the rows are laid out ahead
// only once the typing has paused, for the rows it found.
TEST_F(LibraryRowControls, RowsAreLaidOutAheadOnlyOnceTypingPauses) {
    test_support::ManualClock clock;
    const std::string moss = folder("Moss");
    for (int i = 0; i < 30; ++i) {
        add("r" + std::to_string(i), (i % 2 == 0 ? "Moss " : "Fern ") + std::to_string(i), {moss});
    }
    auto shown = show({1200, 600});
    TableView& table = *shown->view->table();
    QLineEdit* search = shown->view->header()->search();
    // Searches 200 ms apart, each finding other rows: each one starts the wait over.
    for (const auto& [typed, found] : std::vector<std::pair<QString, std::size_t>>{
             {"Moss", 15}, {"Moss 1", 5}, {"Moss 2", 6}, {"Moss", 15}}) {
        search->setText(typed);
        ASSERT_EQ(shown->view->state().row_count(), found) << typed.toStdString();
        table.viewport()->repaint();
        settle();
        clock.advance(200ms);
        settle();
        EXPECT_TRUE(table.prelaying()) << typed.toStdString();
        EXPECT_EQ(table.prelaid_rows(), 0U) << typed.toStdString();
    }
    clock.advance(TableView::prelay_quiet - 200ms - 1ms);
    settle();
    EXPECT_EQ(table.prelaid_rows(), 0U);
    clock.advance(1ms);
    for (int i = 0; i < 100 && table.prelaying(); ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(table.prelaying());
    EXPECT_EQ(table.prelaid_rows(), 15U);
    // Nothing more is waited for once they are.
    EXPECT_EQ(clock.pending_timers(), 0U);
}
