// The folder switcher with real widgets in a shown window, over a real library.

#include "ui/components/layout/folder_switcher.h"

#include "db/db.h"
#include "library.h"
#include "manual_clock.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/add_folder_dialog.h"
#include "ui/diagnostics/error_card.h"
#include "ui/tour/anchors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using components::add_folder_dialog::AddFolderDialog;
using components::layout::folder_switcher::FolderRowEntry;
using components::layout::folder_switcher::FolderSwitcher;
using components::layout::folder_switcher::Outcome;

namespace {

// Works over a real library from LibraryTest. TearDown destroys the window before the library's
// teardown runs, so no widget outlives the library it reads.
class Switcher : public test_support::LibraryTest {
protected:
    void TearDown() override {
        window_.reset();
        LibraryTest::TearDown();
    }

    // Creates a "topic" folder. On failure it records a test failure and returns a default
    // summary, so the test can go on.
    static domain::FolderSummary add(const char* name) {
        auto folder = state::library::commands::add_folder(name, "topic", std::nullopt);
        EXPECT_TRUE(folder) << name;
        return folder.value_or(domain::FolderSummary{});
    }

    // A window with the switcher atop a 224 px sidebar and a button beside it.
    FolderSwitcher& show(bool collapsed = false) {
        // The switcher sits at the top of a 224 px sidebar, with a stretch under it. The
        // "Elsewhere" button beside it gives presses a target outside the popup. collapsed must be
        // set before render() for the first render to use it. The callback only counts how often
        // the settings were asked for. Waiting for exposure and settling lets the first paint run
        // before the test reads the widgets.
        window_ = std::make_unique<QWidget>();
        window_->resize(1024, 680);
        auto* row = new QHBoxLayout(window_.get());
        row->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(224);
        auto* column = new QVBoxLayout(sidebar);
        column->setContentsMargins(0, 0, 0, 0);
        switcher_ = new FolderSwitcher([this] { ++settings_opened_; });
        switcher_->collapsed = collapsed;
        switcher_->render();
        column->addWidget(switcher_);
        column->addStretch(1);
        row->addWidget(sidebar);
        elsewhere_ = new QPushButton("Elsewhere");
        row->addWidget(elsewhere_);
        window_->show();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        settle();
        return *switcher_;
    }

    // Runs deferred renders and paints.
    void settle() {
        // Three passes, because work posted while one pass runs only gets its turn in the next.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    void click_trigger() {
        QTest::mouseClick(switcher_->trigger(), Qt::LeftButton);
        settle();
    }

    // Names of the rows the popup currently lists, so they follow the search; list_model().all()
    // holds every folder.
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const FolderRowEntry& entry : switcher_->list_model().matches()) {
            names.push_back(entry.folder.name);
        }
        return names;
    }

    bool popup_shown() const { return switcher_->popup()->isVisible(); }
    QWidget* focused() const { return window_->focusWidget(); }

    // Grabs the widget as drawn and reads one pixel in the widget's own coordinates.
    QColor pixel(QWidget* widget, QPoint at) const {
        return widget->grab().toImage().pixelColor(at);
    }

    test_support::ManualClock clock_;
    std::unique_ptr<QWidget> window_;
    FolderSwitcher* switcher_ = nullptr;
    QPushButton* elsewhere_ = nullptr;
    int settings_opened_ = 0;
};

// The chrome can be built before, or without, an open library.
class SwitcherWithoutLibrary : public Switcher {
protected:
    // Runs only TempHome's setup and none of LibraryTest's, so no library is open;
    // ThePopupOpensEmpty asserts this.
    void SetUp() override { TempHome::SetUp(); }
};

// Pre-increment numbers the ids from "id-1", in the order of the names. Each label is the name
// itself.
std::vector<FolderRowEntry> entries_of(std::initializer_list<const char*> names) {
    std::vector<FolderRowEntry> entries;
    int id = 0;
    for (const char* name : names) {
        entries.push_back({{"id-" + std::to_string(++id), name}, QString::fromUtf8(name)});
    }
    return entries;
}

} // namespace

// "res " finds nothing because both "Research" and "resources" continue after "res" with a letter,
// not a space. The "ä" and "ÄRZTE" cases show that non-ASCII capitals are lowered as well. The
// "id-1" case shows that only names are searched.
TEST(FolderFilter, MatchesLowerCasedSubstringsOfTheWholeNameInStoreOrder) {
    const auto all =
        entries_of({"Research notes", "Old resources", "Theses", "Ärzte", "ÄRZTE", "Alte Ärzte"});
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"RES", {"Research notes", "Old resources"}},
        // Spaces count: only a name with a space before "res" passes.
        {" res", {"Old resources"}},
        {"res ", {}},
        {"", {"Research notes", "Old resources", "Theses", "Ärzte", "ÄRZTE", "Alte Ärzte"}},
        {"ä", {"Ärzte", "ÄRZTE", "Alte Ärzte"}},
        {"ÄRZTE", {"Ärzte", "ÄRZTE", "Alte Ärzte"}},
        // Ids are not searched.
        {"id-1", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const auto& entry :
             components::layout::folder_switcher::matching_entries(all, c.query)) {
            names.push_back(entry.folder.name);
        }
        EXPECT_EQ(names, c.names) << '"' << c.query << '"';
    }
}

TEST_F(Switcher, TypingFiltersAndEnterChoosesTheFirstMatchLeavingNoFocus) {
    add("Research notes");
    const auto old = add("Old resources");
    add("Theses");
    FolderSwitcher& switcher = show();
    QSignalSpy notified(&switcher, &FolderSwitcher::notified);

    // Opening puts focus in the search field and lists every folder in store order.
    click_trigger();
    ASSERT_TRUE(switcher.is_open());
    EXPECT_TRUE(popup_shown());
    EXPECT_EQ(focused(), switcher.search_field());
    EXPECT_EQ(listed(), (std::vector<std::string>{"Research notes", "Old resources", "Theses"}));

    // Nothing matches: Enter does nothing and the popup stays.
    QTest::keyClicks(switcher.search_field(), "zzz");
    settle();
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(switcher.no_match_label()->isVisible());
    EXPECT_FALSE(switcher.add_first_button()->isVisible());
    // With no matches Enter has no row to choose, so the popup stays open and nothing is selected.
    QTest::keyClick(switcher.search_field(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(switcher.is_open());
    EXPECT_EQ(switcher.selected(), std::nullopt);

    switcher.search_field()->clear();
    // Only "Old resources" has a space before "res", and " RES" matches it, so the space counts
    // while the case does not.
    QTest::keyClicks(switcher.search_field(), " RES");
    settle();
    EXPECT_EQ(listed(), std::vector<std::string>{"Old resources"});
    switcher.search_field()->setText("res");
    settle();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Research notes", "Old resources"}));
    // Every repaint request reaches the root's scope observer.
    EXPECT_GT(notified.count(), 0);

    // Ctrl+Enter on the keypad's Enter still chooses the first listed row, "Research notes".
    // Choosing closes the popup and leaves no focused widget.
    QTest::keyClick(switcher.search_field(), Qt::Key_Enter, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(switcher.is_open());
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(switcher.selected()->name, "Research notes");
    EXPECT_EQ(switcher.trigger_label()->text(), "Research notes");
    EXPECT_EQ(focused(), nullptr);

    // A click on a row chooses it; "All folders" goes back to no folder.
    click_trigger();
    QListView* list = switcher.list();
    // Row 1 is "Old resources", both in the full list and under the "res" search.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    settle();
    EXPECT_EQ(switcher.selected(), old);
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(focused(), nullptr);
    click_trigger();
    QTest::mouseClick(switcher.all_folders_row(), Qt::LeftButton);
    settle();
    EXPECT_EQ(switcher.selected(), std::nullopt);
    EXPECT_EQ(switcher.trigger_label()->text(), "All folders");
}

// The first click opens the popup. In the second, the press on the trigger closes it, and its own
// click comes within the guard time and is dropped.
TEST_F(Switcher, APressThatClosedThePopupDoesNotReopenIt) {
    add("Theses");
    FolderSwitcher& switcher = show();

    // The press on the trigger closes; its click comes within the guard and is swallowed.
    click_trigger();
    ASSERT_TRUE(popup_shown());
    click_trigger();
    EXPECT_FALSE(switcher.is_open());
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(focused(), nullptr);
    clock_.advance(301ms);
    click_trigger();
    EXPECT_TRUE(popup_shown());

    // Escape, then a click within 300 ms: swallowed; the next click opens.
    QTest::keyClick(switcher.search_field(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(focused(), nullptr);
    // Within the same 300 ms the second click opens the popup, so the guard takes only the one
    // click that follows a close.
    clock_.advance(299ms);
    click_trigger();
    EXPECT_FALSE(switcher.is_open());
    click_trigger();
    EXPECT_TRUE(switcher.is_open());

    // A press anywhere else closes and still reaches what it was on.
    QSignalSpy pressed(elsewhere_, &QPushButton::clicked);
    QTest::mouseClick(elsewhere_, Qt::LeftButton);
    settle();
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(pressed.count(), 1);
    // A press inside the popup leaves it open.
    clock_.advance(301ms);
    click_trigger();
    QTest::mouseClick(switcher.search_field(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(popup_shown());
    // Escape with the popup closed changes nothing.
    switcher.close_popup();
    EXPECT_EQ(switcher.close_popup(), Outcome::Unchanged);
}

// The search "the" is typed and the popup closed with Escape. Then both folders are renamed and
// "Theory" added through the store alone, while the popup stays closed.
TEST_F(Switcher, ReopeningKeepsTheSearchAndShowsTheFoldersAsTheyAreNow) {
    add("Theses");
    const auto methods = add("Methods");
    FolderSwitcher& switcher = show();
    switcher.choose(methods);
    click_trigger();
    QTest::keyClicks(switcher.search_field(), "the");
    QTest::keyClick(switcher.search_field(), Qt::Key_Escape);

    // Renamed and added elsewhere while the popup was closed.
    const auto theses = state::library::queries::list_folders().front();
    ASSERT_TRUE(state::library::commands::update_folder(theses.id, "Thesis drafts", std::nullopt));
    ASSERT_TRUE(state::library::commands::update_folder(methods.id, "Method theory", std::nullopt));
    add("Theory");
    // The folder settings screen renames the chosen folder: the trigger follows at once.
    switcher.rename_selected(methods.id, "Method theory");
    settle();
    EXPECT_EQ(switcher.trigger_label()->text(), "Method theory");
    EXPECT_EQ(switcher.selected()->id, methods.id);

    clock_.advance(301ms);
    // Reopening keeps "the", reads the folders afresh in store order, focuses the search and
    // scrolls the list to the top. All three names now contain "the".
    click_trigger();
    EXPECT_EQ(switcher.search_field()->text(), "the");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Thesis drafts", "Method theory", "Theory"}));
    EXPECT_EQ(focused(), switcher.search_field());
    EXPECT_EQ(switcher.list()->verticalScrollBar()->value(), 0);

    // Another folder's id, or the same name, changes nothing.
    switcher.rename_selected(theses.id, "Other");
    EXPECT_EQ(switcher.selected()->name, "Method theory");
}

// The chosen folder is "Theses", and the search "zzz" matches nothing.
TEST_F(Switcher, AFolderCreatedFromThePopupIsChosenWhateverTheSearch) {
    add("Theses");
    const auto theses = state::library::queries::list_folders().front();
    FolderSwitcher& switcher = show();
    switcher.choose(theses);
    click_trigger();
    QTest::keyClicks(switcher.search_field(), "zzz");

    // Cancelled: the popup is closed and nothing else changed.
    QTest::mouseClick(switcher.new_folder_button(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(popup_shown());
    auto* dialog = window_->findChild<AddFolderDialog*>("add-folder-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(switcher.selected(), theses);
    EXPECT_FALSE(switcher.is_open());

    clock_.advance(301ms);
    click_trigger();
    // The clock is moved past the guard so the trigger opens again after the close caused by the
    // dialog.
    QTest::mouseClick(switcher.new_folder_button(), Qt::LeftButton);
    dialog = window_->findChild<AddFolderDialog*>("add-folder-dialog");
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->name_input(), "Methods");
    QTest::mouseClick(dialog->create_button(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(switcher.selected());
    EXPECT_EQ(switcher.selected()->name, "Methods");
    EXPECT_EQ(switcher.trigger_label()->text(), "Methods");
    EXPECT_FALSE(switcher.is_open());
    // The fresh list has it, still filtered by the search.
    EXPECT_EQ(switcher.list_model().all().size(), 2u);
    EXPECT_TRUE(listed().empty());
}

TEST_F(Switcher, WithoutFoldersThePopupOffersToAddTheFirst) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool logged;
    };
    // The second case renames the folders table, so listing folders fails for the rest of the
    // test. It therefore has to run last. Each case calls show(), which replaces the window.
    const Case cases[] = {
        {"no folders", [] {}, false},
        {"unreadable folders",
         [] { db::lock()->execute_batch("ALTER TABLE folders RENAME TO folders_gone"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        FolderSwitcher& switcher = show();
        click_trigger();
        ASSERT_TRUE(popup_shown());
        // With no folders at all, even a search shows the add-first button rather than the
        // no-match label. The error log names the listing only when it actually failed.
        QTest::keyClicks(switcher.search_field(), "x");
        settle();
        EXPECT_FALSE(switcher.list()->isVisible());
        EXPECT_TRUE(switcher.add_first_button()->isVisible());
        EXPECT_FALSE(switcher.no_match_label()->isVisible());
        EXPECT_EQ(errors_log().find("[library.list_folders]") != std::string::npos, c.logged);

        // The add-first button also closes the popup before its dialog opens.
        QTest::mouseClick(switcher.add_first_button(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(popup_shown());
        auto* dialog = window_->findChild<AddFolderDialog*>("add-folder-dialog");
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
        settle();
    }
}

// Without a library the popup still opens, with an empty list and the add-first button.
TEST_F(SwitcherWithoutLibrary, ThePopupOpensEmpty) {
    ASSERT_FALSE(db::db_cell.is_set());
    FolderSwitcher& switcher = show();
    click_trigger();
    EXPECT_TRUE(popup_shown());
    EXPECT_TRUE(switcher.list_model().all().empty());
    EXPECT_TRUE(switcher.add_first_button()->isVisible());
}

TEST_F(Switcher, AConfirmationForARowNoLongerListedIsIgnored) {
    add("Theses");
    add("Methods");
    FolderSwitcher& switcher = show();
    click_trigger();
    // With two folders listed, the valid rows are 0 and 1, so 2, 7 and −1 are ignored. The popup
    // stays open and nothing is chosen.
    for (int index : {2, 7, -1}) {
        switcher.confirm_row(index);
        EXPECT_TRUE(switcher.is_open()) << index;
        EXPECT_EQ(switcher.selected(), std::nullopt) << index;
    }
    switcher.confirm_row(1);
    EXPECT_EQ(switcher.selected()->name, "Methods");
}

TEST_F(Switcher, LongNamesAreShortenedWithAnEllipsisAndShortOnesShownWhole) {
    const std::string long_name(300, 'W');
    add(long_name.c_str());
    add("Theses");
    FolderSwitcher& switcher = show();

    // Measures a label with the window's font at the given pixel size, against a width in pixels.
    const auto fits = [&](const QString& label, qreal width, int px) {
        QFont font = switcher.window()->font();
        font.setPixelSize(px);
        return QFontMetricsF(font).horizontalAdvance(label) <= width;
    };
    const auto& entries = switcher.list_model().all();
    ASSERT_EQ(entries.size(), 2u);
    const QString row = entries[0].label;
    // The row label is the longest prefix that still fits 188 px at 13 px with "…" added. Adding
    // one more W no longer fits, and more than one W is kept.
    EXPECT_TRUE(row.endsWith(QChar(0x2026)));
    EXPECT_TRUE(QString::fromStdString(long_name).startsWith(row.chopped(1)));
    EXPECT_GT(row.size(), 2);
    EXPECT_TRUE(fits(row, 188, 13));
    EXPECT_FALSE(fits(row.chopped(1) + "W" + QChar(0x2026), 188, 13));
    EXPECT_EQ(entries[1].label, "Theses");

    switcher.choose(entries[0].folder);
    settle();
    // The trigger's text is shortened for the room its label actually has beside the chevrons
    // (not for more), so the "…" is always seen and no letter is cut.
    const QString trigger = switcher.trigger_label()->text();
    const int room = switcher.trigger_label()->contentsRect().width();
    EXPECT_GT(room, 100);
    EXPECT_LT(room, 156);
    EXPECT_TRUE(trigger.endsWith(QChar(0x2026)));
    EXPECT_TRUE(fits(trigger, room, 14));
    EXPECT_FALSE(fits(trigger.chopped(1) + "W" + QChar(0x2026), room, 14));
    EXPECT_EQ(switcher.trigger_label()->shown_text(), trigger);
    EXPECT_EQ(switcher.label(), trigger);
    // The full name stays the selection's.
    EXPECT_EQ(switcher.selected()->name, long_name);
}

TEST_F(Switcher, RowsAndTheCogShowWhatIsChosenAndUnderThePointer) {
    const auto theses = add("Theses");
    const auto methods = add("Methods");
    FolderSwitcher& switcher = show();
    QPushButton* cog = switcher.settings_cog();

    // "All folders": the cog is faded and inert, the "All folders" row is light blue.
    EXPECT_FALSE(cog->isEnabled());
    // Faded to 40 %: the frame drawn lighter than its #e4e4e7, the icon at 40 % alpha.
    const QColor faded_frame = pixel(cog, {0, 18});
    EXPECT_GT(faded_frame.lightness(), QColor("#e4e4e7").lightness());
    EXPECT_LT(faded_frame.lightness(), 255);
    EXPECT_EQ(cog->property("icon-colour").toString(), "#66a1a1aa");
    // The cog is disabled, so the click never reaches the settings callback.
    QTest::mouseClick(cog, Qt::LeftButton);
    EXPECT_EQ(settings_opened_, 0);
    click_trigger();
    // With no folder chosen, "All folders" counts as chosen and takes the light blue.
    EXPECT_EQ(pixel(switcher.all_folders_row(), {4, 16}), QColor("#eff6ff"));

    // A chosen folder's row is light blue, the row under the pointer light grey.
    switcher.choose(theses);
    click_trigger();
    // hover_row sets the pointer row directly, without a mouse. Row 0 (Theses, chosen) is light
    // blue, row 1 (Methods) light grey. "All folders" is now plain white.
    switcher.hover_row(methods.id);
    settle();
    QListView* list = switcher.list();
    const auto row_colour = [&](int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return pixel(list->viewport(), {rect.left() + 6, rect.center().y()});
    };
    EXPECT_EQ(row_colour(0), QColor("#eff6ff"));
    EXPECT_EQ(row_colour(1), QColor("#f4f4f5"));
    EXPECT_EQ(pixel(switcher.all_folders_row(), {4, 16}), QColor("#ffffff"));
    // The enter and leave events are sent straight to the widgets, which is enough to drive the
    // hover state.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(switcher.all_folders_row(), &enter);
    EXPECT_EQ(switcher.hovered(), "all");
    QApplication::sendEvent(switcher.new_folder_button(), &enter);
    EXPECT_TRUE(switcher.plus_hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(switcher.new_folder_button(), &leave);
    EXPECT_FALSE(switcher.plus_hovered());
    switcher.close_popup();
    settle();

    // With a folder chosen the cog opens the settings; while they show it is light blue and
    // still answers.
    EXPECT_TRUE(cog->isEnabled());
    EXPECT_EQ(pixel(cog, {0, 18}), QColor("#e4e4e7"));
    EXPECT_EQ(cog->property("icon-colour").toString(), "#ff71717a");
    EXPECT_EQ(cog->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(cog, Qt::LeftButton);
    EXPECT_EQ(settings_opened_, 1);
    // settings_active is set by hand here, as the settings screen's owner would. The cog turns
    // light blue with an arrow cursor, yet the click still calls the callback.
    switcher.settings_active = true;
    switcher.repaint();
    settle();
    EXPECT_EQ(pixel(cog, {4, 18}), QColor("#eff6ff"));
    EXPECT_EQ(cog->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(cog, Qt::LeftButton);
    EXPECT_EQ(settings_opened_, 2);
}

TEST_F(Switcher, OnlyTheExpandedFormCarriesTheTourAnchors) {
    add("Theses");
    // Stored anchors are cleared first, so any anchor read below was recorded by this switcher.
    tour::TourBounds::clear();
    FolderSwitcher& switcher = show(true);
    window_->repaint();
    EXPECT_EQ(switcher.guard()->key(), "screen.folder_switcher");

    // Compact: a 32 px folder button, no cog, no anchors; the popup still 208 px wide.
    QPushButton* compact = switcher.trigger();
    EXPECT_TRUE(compact->isVisible());
    EXPECT_EQ(compact->size(), QSize(32, 32));
    EXPECT_FALSE(switcher.settings_cog()->isVisible());
    EXPECT_EQ(tour::TourBounds::get("tour-folder-dropdown"), std::nullopt);
    EXPECT_EQ(tour::TourBounds::get("tour-folder-cog"), std::nullopt);
    click_trigger();
    const QPoint content = switcher.mapTo(window_.get(), QPoint(8, 8));
    // Offsets 38 and 42 are the trigger's height plus 6 in both forms (32 + 6 and 36 + 6),
    // measured from the switcher's (8, 8) point.
    EXPECT_EQ(switcher.popup()->geometry().topLeft(), content + QPoint(0, 38));
    EXPECT_EQ(switcher.popup()->width(), 208);
    // Over everything in the window.
    EXPECT_TRUE(
        switcher.popup()->isAncestorOf(window_->childAt(switcher.popup()->geometry().center())));
    switcher.close_popup();

    // Switching to the expanded form and repainting makes the paint record both anchors. The
    // dropdown anchor is the trigger's rectangle in window coordinates; the cog's is 36×36.
    switcher.collapsed = false;
    switcher.repaint();
    settle();
    window_->repaint();
    QPushButton* trigger = switcher.trigger();
    EXPECT_EQ(trigger->height(), 36);
    const auto dropdown = tour::TourBounds::get("tour-folder-dropdown");
    const auto cog = tour::TourBounds::get("tour-folder-cog");
    ASSERT_TRUE(dropdown && cog);
    EXPECT_EQ(*dropdown, QRectF(trigger->mapTo(window_.get(), QPoint(0, 0)), trigger->size()));
    EXPECT_EQ(cog->size(), QSizeF(36, 36));
    // Moves past the guard left by close_popup before opening the popup again.
    clock_.advance(301ms);
    click_trigger();
    EXPECT_EQ(switcher.popup()->geometry().topLeft(), content + QPoint(0, 42));
}
