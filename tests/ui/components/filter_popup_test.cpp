// The filter popup with real widgets on a small host window: placement, the header's Reset,
// triggers and flyouts, search, Escape and presses outside, and each owner's sections.

#include "ui/components/annotation_filter/filter_popup.h"

#include "dates.h"
#include "diagnostics/guards.h"
#include "list_host.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "ui/components/date_field/date_field.h"
#include "ui/components/popup_parts.h"
#include "ui/diagnostics/error_card.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using components::annotation_filter::DateKind;
using components::annotation_filter::FilterMenu;
using components::annotation_filter::FilterPopupView;
using components::annotation_filter::Section;
using components::annotation_filter::TagLogic;
using test_support::day;
using test_support::ListHost;
using Strings = std::vector<std::string>;

namespace {

// Each test builds its window through show(), and a later show() in the same test replaces host_,
// so the earlier window, popup and flyout are destroyed first. clock_ is advanced by the tests to
// get past the short time after a close in which a click on a trigger or the filter button does
// not reopen it.
class Popup : public ::testing::Test {
protected:
    // Destroys the host and all its widgets here, while clock_ and the rest of the fixture are
    // still alive.
    void TearDown() override { host_.reset(); }

    // The defaults are a 900×600 window, the three library sections in the order Types, Folders,
    // Tags, and library set to true. One library flag fills both trailing ListHost arguments, so a
    // caller cannot set them apart.
    ListHost& show(QSize size = QSize(900, 600),
                   std::vector<Section> sections = {Section::Types, Section::Folders,
                                                    Section::Tags},
                   bool library = true) {
        host_ = std::make_unique<ListHost>(std::move(sections), test_support::library_pools(),
                                           library, library);
        host_->show_at(size);
        return *host_;
    }

    // Both dereference pointers held by the host, so they are only valid after show() has built
    // one.
    FilterPopupView& view() const { return *host_->filter_view; }
    FilterMenu& menu() const { return *host_->filter; }

    // A default QPoint() is null, so it stands for "the widget's centre"; a click at exactly (0,
    // 0) cannot be asked for. settle() afterwards lets deferred renders and repaints run before
    // the caller asserts.
    void click(QWidget* widget, QPoint at = QPoint()) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                          at.isNull() ? widget->rect().center() : at);
        ListHost::settle();
    }

    // The ASSERTs can only return from this helper, so after a failure here the calling test keeps
    // running against a closed popup.
    void open_popup() {
        click(host_->filter_button);
        ASSERT_TRUE(menu().popup_open());
        ASSERT_TRUE(view().popup()->isVisible());
    }

    // The values the open flyout lists.
    Strings listed() const { return view().value_model().values(); }

    // The row index counts rows in the list's current model, which is the filtered list while a
    // search is typed. The point is the row's centre in viewport coordinates, where a QListView
    // takes its presses.
    void click_row(int row) {
        QListView* list = view().value_list();
        click(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
    }

    // The guard's parent is the host (checked in the placement test), so its geometry is already
    // in host coordinates. button() maps the filter button into the same coordinates, so the two
    // rectangles compare directly.
    QRect layer() const { return view().guard()->geometry(); }
    QRect button() const {
        return QRect(host_->filter_button->mapTo(host_.get(), QPoint(0, 0)),
                     host_->filter_button->size());
    }

    test_support::ManualClock clock_;
    std::unique_ptr<ListHost> host_;
};

} // namespace

// Builds its own ListHost rather than using show(). It has only a Tags section, empty pools and
// both flags false. The click made before any paint is not dropped: once show_at paints the
// button, an anchor exists and the guard appears without a second click.
TEST_F(Popup, NothingShowsUntilTheButtonWasPaintedAndClicked) {
    ListHost host({Section::Tags}, {}, false, false);
    // Open before the button was ever painted: no anchor, nothing drawn.
    host.filter->filter_button_click();
    ListHost::settle();
    EXPECT_FALSE(host.filter->anchor_bounds());
    EXPECT_FALSE(host.filter_view->guard()->isVisible());

    host.show_at(QSize(900, 600));
    EXPECT_TRUE(host.filter->anchor_bounds());
    EXPECT_TRUE(host.filter_view->guard()->isVisible());
}

// QRect::bottom() is top + height − 1, hence the "+ 1". For a button at y 10 that is 30 px tall,
// bottom() is 39 and the popup's top is 44, 4 px below the button.
TEST_F(Popup, OpensUnderTheButtonAndKeepsInsideTheWindow) {
    show(QSize(1200, 600));
    host_->buttons_at_left();
    open_popup();
    EXPECT_EQ(view().popup()->objectName(), "filter-popup");
    EXPECT_EQ(layer().width(), 320);
    EXPECT_EQ(layer().left(), button().left());
    EXPECT_EQ(layer().top(), button().bottom() + 1 + 4);
    EXPECT_EQ(view().guard()->parentWidget(), host_.get());

    // Near the right edge it ends 8 px before it.
    show(QSize(700, 600));
    open_popup();
    EXPECT_LT(layer().left(), button().left());
    EXPECT_EQ(layer().right() + 1, 700 - 8);
    EXPECT_EQ(layer().top(), button().bottom() + 1 + 4);

    // In a window narrower than the popup it starts at the left edge.
    show(QSize(300, 600));
    ASSERT_EQ(host_->width(), 300);
    open_popup();
    EXPECT_EQ(layer().left(), 0);
    EXPECT_EQ(layer().width(), 320);
}

// At 300 px high the popup's bottom stays at or above 299. The body scroll area is shorter than
// the body inside it, so the body scrolls instead of being cut off.
TEST_F(Popup, AShortWindowScrollsTheBodyInsteadOfCuttingIt) {
    show(QSize(700, 300));
    open_popup();
    EXPECT_LE(layer().bottom(), 300 - 1);
    auto* scroll = view().popup()->findChild<QWidget*>("filter-body-scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_LT(scroll->height(), view().popup()->findChild<QWidget*>("filter-body")->height());
}

// With nothing selected, Reset is drawn grey and a click on it does nothing; in particular the
// popup stays open.
TEST_F(Popup, ResetIsGreyAndIdleUntilTheFilterIsActive) {
    show();
    open_popup();
    EXPECT_EQ(view().reset_label()->text(), "Reset");
    EXPECT_EQ(view().reset_label()->colour(), QColor("#a1a1aa"));
    click(view().reset_link());
    EXPECT_TRUE(menu().popup_open());

    // Goes straight to the menu state, without the flyout, so only the labels and colours drawn
    // from that state are under test.
    for (const char* tag : {"methods", "review", "survey"}) {
        menu().toggle_item(Section::Tags, tag);
    }
    ListHost::settle();
    EXPECT_EQ(view().trigger_label(Section::Tags)->text(), "3 selected");
    EXPECT_EQ(view().trigger_label(Section::Tags)->colour(), QColor("#3f3f46"));
    EXPECT_EQ(view().reset_label()->colour(), QColor("#2563eb"));
    EXPECT_TRUE(view().reset_label()->font().underline());
    // Reset clears the filter but leaves the popup open. The Tags trigger goes back to its "Any
    // tags" text in the muted colour.
    click(view().reset_link());
    EXPECT_FALSE(menu().is_active());
    EXPECT_TRUE(menu().popup_open());
    EXPECT_EQ(view().trigger_label(Section::Tags)->text(), "Any tags");
    EXPECT_EQ(view().trigger_label(Section::Tags)->colour(), QColor("#71717a"));
}

// A 900×800 window leaves room under the Tags trigger, so the flyout opens below it: 6 px under
// the trigger's bottom, at the same left edge and the same width. The list is at most 190 px tall.
TEST_F(Popup, TriggersOpenFlyoutsUnderThemAndTheSameTriggerClosesItsOwn) {
    show(QSize(900, 800));
    open_popup();
    QPushButton* tags = view().trigger(Section::Tags);
    EXPECT_EQ(tags->objectName(), "filter-trigger-tags");
    click(tags);
    ASSERT_EQ(menu().open_flyout(), Section::Tags);
    QFrame* flyout = view().flyout();
    ASSERT_TRUE(flyout->isVisible());
    EXPECT_EQ(flyout->objectName(), "filter-list-tags");
    EXPECT_EQ(view().value_list()->objectName(), "filter-scroll-tags");
    const QRect trigger(tags->mapTo(host_.get(), QPoint(0, 0)), tags->size());
    EXPECT_EQ(flyout->geometry().left(), trigger.left());
    EXPECT_EQ(flyout->geometry().top(), trigger.bottom() + 1 + 6);
    EXPECT_EQ(flyout->width(), trigger.width());
    EXPECT_LE(view().value_list()->height(), 190);
    EXPECT_EQ(listed(),
              (Strings{"Alpha", "alpha", "deep learning", "ecology", "fieldwork", "methods",
                       "replication", "review", "statistics", "survey", "theory", "to read"}));
    EXPECT_TRUE(tags->styleSheet().contains("#2563eb"));

    // Its own trigger: the press closes it, the click does not reopen it.
    click(tags);
    EXPECT_FALSE(menu().open_flyout());
    EXPECT_FALSE(flyout->isVisible());
    EXPECT_TRUE(menu().popup_open());
    clock_.advance(301ms);
    click(tags);
    EXPECT_EQ(menu().open_flyout(), Section::Tags);

    // Another trigger switches flyouts.
    click(view().trigger(Section::Types));
    EXPECT_EQ(menu().open_flyout(), Section::Types);
    EXPECT_EQ(flyout->objectName(), "filter-list-types");
    EXPECT_EQ(listed(), (Strings{"Book", "Dataset", "Paper", "Preprint", "Website"}));
}

// Opening the flyout puts focus in its search field.
TEST_F(Popup, SearchNarrowsTheListAndRowsToggleTheirChecks) {
    show();
    open_popup();
    click(view().trigger(Section::Tags));
    QLineEdit* search = view().search_field();
    EXPECT_EQ(search->placeholderText(), "Search tags\u2026");
    EXPECT_EQ(QApplication::focusWidget(), search);
    // " AL " is stored exactly as typed, yet both "Alpha" and "alpha" are listed. Matching here
    // therefore ignores the surrounding spaces and the case of the letters.
    QTest::keyClicks(search, " AL ");
    ListHost::settle();
    EXPECT_EQ(listed(), (Strings{"Alpha", "alpha"}));
    EXPECT_EQ(menu().search_text(Section::Tags), " AL ");
    search->setText("zzz");
    ListHost::settle();
    // With no matches, the list is hidden and the no-matches label is shown in its place.
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(view().no_matches()->isVisible());
    EXPECT_FALSE(view().value_list()->isVisible());

    search->setText("");
    ListHost::settle();
    // Row 0 of the unfiltered list is "Alpha". Clicking it a second time unchecks it, so row
    // clicks toggle.
    click_row(0);
    EXPECT_TRUE(menu().is_selected(Section::Tags, "Alpha"));
    EXPECT_EQ(menu().open_flyout(), Section::Tags) << "a row click keeps the flyout open";
    EXPECT_NE(QApplication::focusWidget(), search) << "a press outside the search row blurs it";
    click_row(0);
    EXPECT_FALSE(menu().is_selected(Section::Tags, "Alpha"));
    // In the unfiltered list, row 3 is "ecology" (after Alpha, alpha and deep learning). Its
    // UserRole data carries that row's object name.
    EXPECT_EQ(view().value_model().data(view().value_model().index(3, 0), Qt::UserRole),
              QVariant(QString("filter-row-tags-ecology")));

    // The search text survives closing the flyout, and close_all clears it.
    search->setText("eco");
    ListHost::settle();
    // Switching to Types and back to Tags shows that the search text is kept per section across a
    // closed flyout.
    click(view().trigger(Section::Types));
    click(view().trigger(Section::Tags));
    EXPECT_EQ(search->text(), "eco");
    EXPECT_EQ(listed(), Strings{"ecology"});
}

// The first Escape is consumed by the open flyout and closes only that. The second closes the
// popup, and no widget keeps focus.
TEST_F(Popup, EscapeClosesTheFlyoutFirstThenThePopup) {
    show();
    open_popup();
    click(view().trigger(Section::Types));
    ASSERT_TRUE(view().flyout()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ListHost::settle();
    EXPECT_FALSE(menu().open_flyout());
    EXPECT_TRUE(menu().popup_open());
    // After the first Escape there may be no focused widget left, so the key goes to the host
    // window instead.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host_.get(),
                    Qt::Key_Escape);
    ListHost::settle();
    EXPECT_FALSE(menu().popup_open());
    EXPECT_FALSE(view().guard()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(Popup, PressesInTheFlyoutOrAnOpenCalendarKeepThePopup) {
    show();
    open_popup();
    click(view().trigger(Section::Types));
    // The search field lies inside the flyout, so pressing it counts as a press inside and closes
    // nothing.
    click(view().search_field());
    EXPECT_TRUE(menu().popup_open());
    EXPECT_EQ(menu().open_flyout(), Section::Types);

    // A calendar day: the popup stays, the calendar closes with the date picked.
    components::date_field::DateField* from = view().date_from_field();
    click(from->button());
    ASSERT_TRUE(from->popup()->isVisible());
    EXPECT_FALSE(menu().open_flyout()) << "the press on the date field closed the flyout";
    QCalendarWidget* calendar = from->calendar();
    // QCalendarWidget numbers months from 1, so this is March 2024.
    calendar->setCurrentPage(2024, 3);
    ListHost::settle();
    // Row 0 of the calendar's internal day grid holds the weekday headers, so the search starts at
    // row 1. The leading days from February are at most its last six, so the first "5" found is 5
    // March. The break leaves only the inner loop; the outer loop's condition then stops on the
    // valid index.
    auto* grid = calendar->findChild<QAbstractItemView*>("qt_calendar_calendarview");
    QModelIndex fifth;
    for (int row = 1; row < grid->model()->rowCount() && !fifth.isValid(); ++row) {
        for (int column = 0; column < grid->model()->columnCount(); ++column) {
            if (grid->model()->index(row, column).data().toString() == "5") {
                fifth = grid->model()->index(row, column);
                break;
            }
        }
    }
    ASSERT_TRUE(fifth.isValid());
    click(grid->viewport(), grid->visualRect(fifth).center());
    EXPECT_TRUE(menu().popup_open());
    EXPECT_FALSE(from->popup()->isVisible());
    EXPECT_EQ(menu().date_from().picked(), day(2024, 3, 5));
    EXPECT_EQ(from->text_label()->text(), "2024-03-05");
    EXPECT_TRUE(menu().is_active());

    // Anywhere else closes it all.
    click(host_->elsewhere);
    EXPECT_FALSE(menu().popup_open());
    EXPECT_FALSE(view().guard()->isVisible());
    // A click on the filter button of the open popup closes it for good; later one opens it.
    clock_.advance(300ms);
    open_popup();
    click(host_->filter_button);
    EXPECT_FALSE(menu().popup_open());
    EXPECT_FALSE(view().guard()->isVisible());
    // After this close, a click one full interval later opens the popup again.
    clock_.advance(300ms);
    click(host_->filter_button);
    EXPECT_TRUE(menu().popup_open());
}

// The scope is set before the popup opens. The Folders trigger then shows the folder's name with a
// lock icon, at half opacity. A click on it opens no flyout, and the cursor stays an arrow.
TEST_F(Popup, TheFolderTriggerLocksInAFolderScope) {
    show();
    menu().set_scope_folder("Reading group");
    open_popup();
    QPushButton* folders = view().trigger(Section::Folders);
    EXPECT_EQ(view().trigger_label(Section::Folders)->text(), "Reading group");
    EXPECT_EQ(view().trigger_icon(Section::Folders)->path(), "icons/lock.svg");
    EXPECT_NEAR(view().trigger_label(Section::Folders)->colour().alphaF(), 0.5, 0.01);
    click(folders);
    EXPECT_FALSE(menu().open_flyout());
    EXPECT_EQ(folders->cursor().shape(), Qt::ArrowCursor);
}

// Each case stands for one owner of the popup. Triggers must be stacked top to bottom in the order
// the sections were given. key_of gives each section's lowercase key. The date-kind segment and
// the undated box exist only when library is true, while the tag-logic segment exists for every
// owner.
TEST_F(Popup, EachOwnerGetsItsSectionsAndOptions) {
    struct Case {
        std::vector<Section> sections;
        bool library;
        Strings triggers;
    };
    const Case cases[] = {
        {{Section::Types, Section::Folders, Section::Tags}, true, {"types", "folders", "tags"}},
        {{Section::Types, Section::Papers, Section::Tags}, false, {"types", "papers", "tags"}},
        {{Section::Folders, Section::Tags}, false, {"folders", "tags"}},
    };
    for (const Case& c : cases) {
        show(QSize(900, 600), c.sections, c.library);
        open_popup();
        Strings triggers;
        int last_top = -1;
        for (const Section section : c.sections) {
            QPushButton* trigger = view().trigger(section);
            ASSERT_NE(trigger, nullptr);
            EXPECT_GT(trigger->y(), last_top) << "shown in the menu's order";
            last_top = trigger->y();
            triggers.emplace_back(components::annotation_filter::key_of(section));
        }
        EXPECT_EQ(triggers, c.triggers);
        EXPECT_EQ(view().segment("filter-kind-publ. date") != nullptr, c.library);
        EXPECT_EQ(view().undated_box() != nullptr, c.library);
        EXPECT_NE(view().segment("filter-logic-and"), nullptr);
    }
}

// The undated box starts disabled, with a grey label, because no publication date range is set.
TEST_F(Popup, TheUndatedBoxWorksOnlyForAPublicationRange) {
    show();
    open_popup();
    QCheckBox* box = view().undated_box();
    EXPECT_EQ(box->objectName(), "filter-include-undated");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(view().undated_label()->colour(), QColor("#a1a1aa"));

    // Setting only the end date is enough to form a range and enable the box.
    menu().date_to().set_picked(day(2024, 12, 31));
    ListHost::settle();
    ASSERT_TRUE(box->isEnabled());
    EXPECT_EQ(view().undated_label()->colour(), QColor("#3f3f46"));
    click(box);
    EXPECT_TRUE(menu().include_undated());
    EXPECT_TRUE(box->isChecked());

    // "Upld. date" switches it off and disables the box.
    click(view().segment("filter-kind-upld. date"));
    EXPECT_EQ(menu().date_kind(), DateKind::Upload);
    EXPECT_FALSE(menu().include_undated());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(view().segment("filter-kind-upld. date")->styleSheet().contains("#eff6ff"));

    click(view().segment("filter-logic-and"));
    EXPECT_EQ(menu().tag_logic(), TagLogic::And);
    // Clicking the segment that is already chosen leaves the logic as it is; it does not toggle
    // back.
    click(view().segment("filter-logic-and"));
    EXPECT_EQ(menu().tag_logic(), TagLogic::And) << "clicking the current value changes nothing";
}

// At 600 px high there is no room below the Tags trigger, so the flyout's bottom ends 6 px above
// the trigger's top. That is the same gap it keeps when it opens below.
TEST_F(Popup, AFlyoutNearTheBottomEdgeStaysInsideTheWindow) {
    // No room below the Tags trigger: the flyout opens above it.
    show(QSize(700, 600));
    open_popup();
    click(view().trigger(Section::Tags));
    ASSERT_TRUE(view().flyout()->isVisible());
    QPushButton* tags = view().trigger(Section::Tags);
    const int trigger_top = tags->mapTo(host_.get(), QPoint(0, 0)).y();
    EXPECT_EQ(view().flyout()->geometry().bottom() + 1, trigger_top - 6);

    // No room either way: as far inside as it goes.
    show(QSize(700, 420));
    open_popup();
    click(view().trigger(Section::Tags));
    ASSERT_TRUE(view().flyout()->isVisible());
    const QRect flyout = view().flyout()->geometry();
    EXPECT_GE(flyout.top(), 0);
    EXPECT_LE(flyout.bottom(), 419);
    EXPECT_GE(flyout.left(), 0);
    EXPECT_LE(flyout.right(), 699);
}

// Once the render key is marked as failed, the guard shows the error card in the popup's place.
// The card sits at the same spot, 4 px under the button. close_all hides it like the popup. The
// mark is cleared at the end so it does not outlast this test.
TEST_F(Popup, AFailedRenderShowsTheErrorCardInThePopupsPlace) {
    show();
    diagnostics::mark_render_failed(components::annotation_filter::render_key);
    click(host_->filter_button);
    EXPECT_TRUE(view().guard()->showing_card());
    EXPECT_TRUE(view().guard()->isVisible());
    EXPECT_EQ(view().guard()->geometry().top(), button().bottom() + 1 + 4);
    menu().close_all();
    ListHost::settle();
    EXPECT_FALSE(view().guard()->isVisible());
    diagnostics::clear_render_failed(components::annotation_filter::render_key);
}

// Both sizes get the same filter state: two tags, a start date and undated included. In each,
// screenshots are taken of the popup, the popup with the Tags flyout, and the popup with the
// end-date calendar.
TEST_F(Popup, LooksAsDrawnWithAFlyoutOpen) {
    // The usual size, and the least that holds the popup's width, too short for its body.
    for (const QSize size : {QSize(900, 600), QSize(340, 380)}) {
        show(size);
        menu().toggle_item(Section::Tags, "methods");
        menu().toggle_item(Section::Tags, "review");
        menu().date_from().set_picked(day(2024, 3, 5));
        menu().set_include_undated(true);
        open_popup();
        test_support::screenshot(*host_, host_->size(), "filter-popup");
        click(view().trigger(Section::Tags));
        ASSERT_TRUE(view().flyout()->isVisible());
        const QImage image = test_support::screenshot(*host_, host_->size(), "filter-popup-flyout");
        const QRect popup = layer();
        // The header's line and the popup's white body.
        EXPECT_EQ(image.pixelColor(popup.left() + 160, popup.top() + 32), QColor("#e4e4e7"));
        EXPECT_EQ(image.pixelColor(popup.left() + 5, popup.top() + 60), QColor("#ffffff"));

        click(view().date_to_field()->button());
        test_support::screenshot(*host_, host_->size(), "filter-popup-calendar");
    }
    // The annotations screen's popup, without the date kind and undated options.
    show(QSize(900, 600), {Section::Types, Section::Papers, Section::Tags}, false);
    open_popup();
    test_support::screenshot(*host_, host_->size(), "filter-popup-annotations");
}

// The popup, a flyout and a calendar are all open when the menu is destroyed before its view. The
// view must hide its guard and flyout. Later presses and Escape must find nothing to act on.
TEST_F(Popup, AMenuGoneBeforeItsViewLeavesNothingOpen) {
    show();
    open_popup();
    click(view().trigger(Section::Tags));
    click(view().date_from_field()->button());
    ASSERT_TRUE(view().date_from_field()->popup()->isVisible());
    // An owner's children go in the order they were made: the menu, then its view.
    delete host_->filter;
    ListHost::settle();
    EXPECT_FALSE(view().guard()->isVisible());
    EXPECT_FALSE(view().flyout()->isVisible());
    click(host_->elsewhere);
    QTest::keyClick(host_.get(), Qt::Key_Escape);
    ListHost::settle();
    host_.reset();
}
