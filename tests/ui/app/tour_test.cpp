// The guided tour: where its pieces go, how it steps and ends, and the anchors it reads.

#include "settle.h"
#include "ui/app/root_view.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/sidebar.h"
#include "ui/screens/onboarding.h"
#include "ui/tour/anchors.h"
#include "ui/tour/tour.h"

#include "library.h"
#include "manual_clock.h"
#include "state/user/commands.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using app::RootView;
using test_support::settle;
using tour::OverlayLayout;
namespace TourBounds = tour::TourBounds;
using tour::TourTarget;

TEST(TourLayout, PlacesCardArrowAndShadeAroundTheAnchor) {
    struct Case {
        const char* name;
        QSizeF window;
        std::optional<QRectF> anchor;
        QRectF card;
        std::optional<QRectF> arrow;
        bool arrow_up;
    };
    const double card_h = 150;
    const Case cases[] = {
        // The welcome step: one shade over everything and the card in the middle.
        {"welcome", {1024, 680}, std::nullopt, {362, 265, 300, 150}, std::nullopt, true},
        // A sidebar item near the top: the card goes below, centred on the hole.
        {"below",
         {1024, 680},
         QRectF(8, 100, 208, 36),
         {12, 158, 300, 150},
         QRectF(105, 151, 14, 7),
         true},
        // 100 px above the bottom edge: no room below, so above.
        {"above",
         {1024, 680},
         QRectF(400, 560, 100, 20),
         {300, 388, 300, 150},
         QRectF(443, 538, 14, 7),
         false},
        // A window narrower than the card and its margins keeps the card 12 px in.
        {"narrow",
         {300, 680},
         QRectF(200, 100, 50, 20),
         {12, 142, 300, 150},
         QRectF(218, 135, 14, 7),
         true},
        // The arrow stays over the card when the hole lies far to its right.
        {"arrow clamp",
         {1024, 680},
         QRectF(990, 100, 30, 20),
         {712, 142, 300, 150},
         QRectF(988, 135, 14, 7),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OverlayLayout layout = tour::overlay_layout(c.window, c.anchor, card_h);
        EXPECT_EQ(layout.card, c.card);
        EXPECT_EQ(layout.arrow, c.arrow);
        if (c.arrow) {
            EXPECT_EQ(layout.arrow_up, c.arrow_up);
        }
        if (!c.anchor) {
            ASSERT_EQ(layout.masks.size(), 1u);
            EXPECT_EQ(layout.masks[0], QRectF(QPointF(0, 0), c.window));
            EXPECT_FALSE(layout.hole);
        }
    }
}

TEST(TourLayout, AHoleAtTheWindowsEdgeStaysInsideItWithTheShadeAround) {
    // An anchor in the top left corner: grown by 8 px the hole would reach past the window's
    // edges, and its ring with it. It stops 1 px inside, so the ring shows whole.
    const OverlayLayout layout = tour::overlay_layout({1024, 680}, QRectF(0, 0, 40, 30), 150);
    ASSERT_TRUE(layout.hole);
    EXPECT_EQ(*layout.hole, QRectF(1, 1, 47, 37));
    const std::vector<QRectF> expected = {
        QRectF(0, 0, 1024, 1),    // top
        QRectF(0, 38, 1024, 642), // bottom
        QRectF(0, 1, 1, 37),      // left
        QRectF(48, 1, 976, 37),   // right
    };
    EXPECT_EQ(layout.masks, expected);

    // The version in the sidebar's footer, 8 px from the left and 10 px above the bottom of a
    // 680 px window (the tour's last step): the hole keeps 1 px of window on its left.
    const OverlayLayout footer = tour::overlay_layout({1024, 680}, QRectF(8, 655, 80, 15), 150);
    ASSERT_TRUE(footer.hole);
    EXPECT_EQ(footer.hole->left(), 1);
    EXPECT_EQ(footer.hole->bottom(), 678);
    EXPECT_GE(footer.masks[2].width(), 1);
    // The card stands above it, inside the window.
    EXPECT_FALSE(footer.arrow_up);
    EXPECT_GE(footer.card.left(), 12);
    EXPECT_LE(footer.card.bottom(), footer.hole->top());
}

TEST(TourCard, ShowsTheCounterDotsAndButtonsOfEachStep) {
    tour::TourCard card;
    int backs = 0;
    int nexts = 0;
    int closes = 0;
    const tour::TourActions actions{[&] { ++backs; }, [&] { ++nexts; }, [&] { ++closes; }};

    card.show_step(0, actions);
    EXPECT_EQ(card.findChild<QLabel*>("tour-counter")->text(), "1 of 10");
    EXPECT_EQ(card.findChild<QLabel*>("tour-title")->text(), "Welcome to Tavrel Research");
    EXPECT_FALSE(card.back_button()->isEnabled());
    EXPECT_EQ(card.next_button()->text(), "Next");
    QTest::keyClick(&card, Qt::Key_Left);
    QTest::keyClick(&card, Qt::Key_Right);
    EXPECT_EQ(backs, 1); // the state ignores it at step 0
    EXPECT_EQ(nexts, 1);

    card.show_step(4, actions);
    EXPECT_EQ(card.findChild<QLabel*>("tour-counter")->text(), "5 of 10");
    EXPECT_TRUE(card.findChild<QWidget*>("tour-dot-4")->styleSheet().contains("#2563eb"));
    EXPECT_FALSE(card.findChild<QWidget*>("tour-dot-3")->styleSheet().contains("#2563eb"));
    EXPECT_TRUE(card.back_button()->isEnabled());
    card.back_button()->click();
    EXPECT_EQ(backs, 2);

    card.show_step(9, actions);
    EXPECT_EQ(card.next_button()->text(), "Done");
    card.next_button()->click();
    QTest::keyClick(&card, Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(nexts, 1);
    // Steps with longer text make a taller card.
    EXPECT_GT(card.card_height(), 100);
}

TEST(TourAnchors, RecordWhereTheControlWasLastDrawn) {
    TourBounds::clear();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 30, 0, 0);
    auto* button = new QPushButton("Library");
    button->setFixedSize(100, 24);
    auto* target = new TourTarget("tour-nav-library", button);
    column->addWidget(target, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* empty = new QWidget;
    empty->setFixedSize(0, 0);
    column->addWidget(new TourTarget("tour-version", empty));
    window.resize(400, 300);
    EXPECT_FALSE(TourBounds::get("tour-nav-library")); // never drawn
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    const std::optional<QRectF> bounds = TourBounds::get("tour-nav-library");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(*bounds, QRectF(20, 30, 100, 24));
    // A control of no size still has its place.
    const std::optional<QRectF> dot = TourBounds::get("tour-version");
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), QSizeF(0, 0));

    // Hidden, it keeps the place where it was last seen.
    target->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(TourBounds::get("tour-nav-library"), bounds);
}

namespace {

class GuidedTour : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        TourBounds::clear();
    }

    // Onboarding answered and faded out; the shell is up and the tour due 1.1 s later.
    std::unique_ptr<RootView> onboarded_window() {
        auto root = std::make_unique<RootView>();
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        settle(*root);
        screens::onboarding::OnboardingView* onboarding = root->onboarding();
        EXPECT_NE(onboarding, nullptr);
        if (onboarding != nullptr) {
            QTest::mouseClick(onboarding->continue_button(), Qt::LeftButton);
            clock.advance(750ms);
        }
        settle(*root);
        return root;
    }

    static std::optional<int> step(const RootView& root) { return root.state().tour_step(); }

    // The tour started and stepped to its last step, the version in the sidebar's footer.
    static void to_last_step(RootView& root) {
        root.state().start_tour();
        settle(root);
        for (int k = 0; k < 9; ++k) {
            QTest::keyClick(root.tour()->card(), Qt::Key_Right);
        }
        settle(root);
        ASSERT_EQ(step(root), 9);
    }
    static QString counter(const RootView& root) {
        return root.tour()->card()->findChild<QLabel*>("tour-counter")->text();
    }

    test_support::ManualClock clock;
};

} // namespace

TEST_F(GuidedTour, StartsAfterOnboardingAndWalksTheTenSteps) {
    auto root = onboarded_window();
    EXPECT_EQ(step(*root), std::nullopt);
    // The tour waits 1.1 s for the shell to fade in.
    clock.advance(1099ms);
    EXPECT_EQ(step(*root), std::nullopt);
    clock.advance(1ms);
    settle(*root);
    EXPECT_EQ(step(*root), 0);
    EXPECT_TRUE(root->tour()->visible());
    EXPECT_EQ(counter(*root), "1 of 10");
    EXPECT_EQ(QApplication::focusWidget(), root->tour()->card());
    ASSERT_NE(root->tour()->fade(), nullptr);
    EXPECT_EQ(root->tour()->fade()->objectName(), "tour-fade-in");

    // The keys go to the card wherever the tour is.
    QTest::keyClick(root->tour()->card(), Qt::Key_Left);
    EXPECT_EQ(step(*root), 0);
    for (int k = 1; k < 10; ++k) {
        QTest::keyClick(root->tour()->card(), Qt::Key_Right);
        settle(*root);
        // Every anchor was drawn by then: the sidebar, the switcher, the library's header.
        ASSERT_EQ(step(*root), k);
        EXPECT_TRUE(root->tour()->visible()) << k;
        EXPECT_EQ(counter(*root), tour::counter_text(k));
        EXPECT_TRUE(root->tour()->shade()->layout().hole) << k;
        // The card is as tall as this step's text needs, not the last one's.
        tour::TourCard* card = root->tour()->card();
        EXPECT_EQ(card->height(), card->layout()->totalHeightForWidth(300)) << k;
        EXPECT_TRUE(root->rect().contains(card->geometry())) << k;
    }
    QTest::keyClick(root->tour()->card(), Qt::Key_Left);
    EXPECT_EQ(step(*root), 8);
    QTest::keyClick(root->tour()->card(), Qt::Key_Right);
    EXPECT_EQ(root->tour()->card()->next_button()->text(), "Done");

    // Done ends it: a fade-out, the step stays until it is over, and nothing moves meanwhile.
    root->tour()->card()->next_button()->click();
    settle(*root);
    EXPECT_TRUE(root->state().tour_closing());
    ASSERT_NE(root->tour()->fade(), nullptr);
    EXPECT_EQ(root->tour()->fade()->objectName(), "tour-fade-out");
    EXPECT_NE(QApplication::focusWidget(), root->tour()->card());
    QTest::keyClick(root->tour()->card(), Qt::Key_Left);
    EXPECT_EQ(step(*root), 9);
    clock.advance(209ms);
    EXPECT_EQ(step(*root), 9);
    clock.advance(1ms);
    EXPECT_EQ(step(*root), std::nullopt);
    settle(*root);
    EXPECT_FALSE(root->tour()->visible());
    EXPECT_FALSE(root->state().tour_closing());
}

TEST_F(GuidedTour, ADialogOpenedDuringTheTourKeepsTheKeyboardAndLiesAboveIt) {
    auto root = onboarded_window();
    ASSERT_NO_FATAL_FAILURE(to_last_step(*root));
    ASSERT_EQ(QApplication::focusWidget(), root->tour()->card());

    // The last step shows the version; the shade lets the click through to it.
    QTest::mouseClick(root->sidebar()->version_button(), Qt::LeftButton);
    settle(*root);
    auto* dialog = components::dialog_layer::top_dialog(root.get());
    ASSERT_NE(dialog, nullptr);
    // Above the tour's shade and card, and the renders leave its focus alone.
    const QList<QObject*> order = root->children();
    EXPECT_GT(order.indexOf(dialog->backdrop()), order.indexOf(root->tour()->card()));
    EXPECT_GT(order.indexOf(dialog->backdrop()), order.indexOf(root->tour()->shade()));
    root->refresh();
    settle(*root);
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));

    // Escape closes the dialog, not the tour; then the card has the keys again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle(*root);
    EXPECT_EQ(components::dialog_layer::top_dialog(root.get()), nullptr);
    EXPECT_EQ(step(*root), 9);
    EXPECT_FALSE(root->state().tour_closing());
    EXPECT_EQ(QApplication::focusWidget(), root->tour()->card());
}

TEST_F(GuidedTour, TheShadeAndCardFollowTheWindowAsItIsResized) {
    auto root = onboarded_window();
    ASSERT_NO_FATAL_FAILURE(to_last_step(*root));

    // Taller and wider: the version moves down with the sidebar's footer; the hole, the shade
    // and the card follow without anything else asking for a render.
    root->resize(1300, 900);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    QWidget* version = root->sidebar()->version_button();
    const QRect at(version->mapTo(root.get(), QPoint()), version->size());
    const auto hole = root->tour()->shade()->layout().hole;
    ASSERT_TRUE(hole);
    EXPECT_TRUE(hole->contains(QRectF(at))) << at.y();
    EXPECT_EQ(root->tour()->shade()->geometry(), root->rect());
    EXPECT_TRUE(root->rect().contains(root->tour()->card()->geometry()));
    EXPECT_LT(root->tour()->card()->geometry().bottom(), at.top());
}

TEST_F(GuidedTour, EscapeTwiceEndsTheTourOnce) {
    auto root = onboarded_window();
    root->state().start_tour();
    settle(*root);
    root->tour_end();
    // While it fades out, further ends (another press, Escape) start no clearing of their own.
    clock.advance(100ms);
    root->tour_end();
    QTest::keyClick(root->tour()->card(), Qt::Key_Escape);
    EXPECT_TRUE(root->state().tour_closing());
    clock.advance(110ms);
    EXPECT_EQ(step(*root), std::nullopt);
    EXPECT_FALSE(root->state().tour_closing());

    // A second clearing, due 100 ms after the first, would end a tour started in between.
    root->state().start_tour();
    clock.advance(1000ms);
    EXPECT_EQ(step(*root), 0);
}

TEST_F(GuidedTour, AWindowGoneBeforeTheTourIsDueStartsNothing) {
    auto root = onboarded_window();
    // Onboarding is over and the tour's start is due in 1.1 s.
    ASSERT_GT(clock.pending_timers(), 0u);
    const size_t fired = clock.fired_timers();
    root.reset();
    // The delayed start is bound to the window: with the window gone it never runs (bound to
    // anything else, it would run on a freed window).
    clock.advance(1100ms);
    EXPECT_EQ(clock.fired_timers(), fired);
    EXPECT_EQ(clock.pending_timers(), 0u);
    EXPECT_EQ(errors_log(), "");
}

namespace {

// A window with a profile, built while TAVREL_DEBUG_OPEN says "add-folder".
class DebugOpen : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
        qputenv("TAVREL_DEBUG_OPEN", "add-folder");
    }
    void TearDown() override {
        qunsetenv("TAVREL_DEBUG_OPEN");
        LibraryTest::TearDown();
    }

    static QWidget* dialog(const RootView& root) {
        return root.findChild<QWidget*>("add-folder-dialog");
    }

    test_support::ManualClock clock;
};

} // namespace

TEST_F(DebugOpen, OpensTheAddFolderDialogOnceShortlyAfterStart) {
    RootView root;
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    clock.advance(799ms);
    EXPECT_EQ(dialog(root), nullptr);
    clock.advance(1ms);
    ASSERT_NE(dialog(root), nullptr);
    EXPECT_TRUE(dialog(root)->isVisible());
    // One attempt only.
    clock.advance(5000ms);
    EXPECT_EQ(root.findChildren<QWidget*>("add-folder-dialog").size(), 1);
}

TEST_F(DebugOpen, AWindowClosedBeforeItIsDueOpensNothing) {
    RootView root;
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    root.close();
    clock.advance(1200ms);
    EXPECT_EQ(dialog(root), nullptr);

    qputenv("TAVREL_DEBUG_OPEN", "add-folder ");
    RootView other;
    other.show();
    clock.advance(1200ms);
    EXPECT_EQ(dialog(other), nullptr); // only the exact value counts
}

TEST_F(GuidedTour, ATourEndedBeforeItsStepCouldBeDrawnComesUpFadingOutWithoutTheFocus) {
    state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    auto root = std::make_unique<RootView>();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    settle(*root);
    root->state().start_tour();
    ASSERT_FALSE(root->state().tour_next());
    // The step's control has not been drawn yet: nothing shows.
    TourBounds::clear();
    root->refresh();
    ASSERT_FALSE(root->tour()->visible());

    root->tour_end();
    // The control is drawn while the tour fades out.
    root->QWidget::repaint();
    ASSERT_TRUE(TourBounds::get(*tour::tour_steps[1].anchor));
    settle(*root);
    ASSERT_TRUE(root->tour()->visible());
    ASSERT_NE(root->tour()->fade(), nullptr);
    EXPECT_EQ(root->tour()->fade()->objectName(), "tour-fade-out");
    EXPECT_NE(QApplication::focusWidget(), root->tour()->card());
}

TEST_F(GuidedTour, TheFolderPopupOpenedDuringTheTourLiesAboveIt) {
    state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    RootView root;
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    settle(root);
    root.state().start_tour();
    ASSERT_FALSE(root.state().tour_next());
    ASSERT_FALSE(root.state().tour_next());
    settle(root);
    ASSERT_TRUE(root.tour()->visible());

    // The step points at the switcher; the shade lets the click through.
    QTest::mouseClick(root.folder_switcher()->trigger(), Qt::LeftButton);
    settle(root);
    settle(root);
    QWidget* popup = root.folder_switcher()->popup();
    ASSERT_TRUE(popup->isVisible());
    const QObjectList stack = root.children();
    EXPECT_GT(stack.indexOf(popup), stack.indexOf(root.tour()->shade()));
    EXPECT_GT(stack.indexOf(popup), stack.indexOf(root.tour()->card()));
}
