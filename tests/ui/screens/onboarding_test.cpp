// The first-run screen with real widgets and a real library, on a clock that moves only when
// told.

#include "ui/screens/onboarding.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "state/user/queries.h"
#include "ui/app/root_view.h"
#include "ui/components/notifications.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using screens::onboarding::OnboardingView;

namespace {

class Onboarding : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The callback only counts hand-overs in done. One test replaces the view with a callback
        // that also destroys it.
        view = std::make_unique<OnboardingView>([this] { ++done; });
        view->resize(1024, 640);
        view->show();
        view->render();
    }
    void TearDown() override {
        // The view is destroyed before LibraryTest tears down, so the screen goes away while the
        // library it writes to still exists.
        view.reset();
        LibraryTest::TearDown();
    }

    // Counts profiles in the user table. A query that returns no value gives -1, so a failure is
    // never mistaken for zero profiles.
    static int64_t profiles() {
        return db::lock()->query_int64("SELECT count(*) FROM user").value_or(-1);
    }

    // Moves the clock and lets the screen draw one frame.
    void after(std::chrono::milliseconds step) {
        clock.advance(step);
        // Tests may call after() once the view is gone, whether a callback reset it or the test
        // did. The clock still moves.
        if (view) {
            view->frame();
        }
    }

    test_support::ManualClock clock;
    int done = 0;
    std::unique_ptr<OnboardingView> view;
};

// Lets deferred renders and deletions run, then renders the window once more.
void settle(app::RootView& root) {
    // Several rounds let events posted while earlier ones run, including the deletions they
    // schedule, finish before the last refresh.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    root.refresh();
}

} // namespace

TEST(OnboardingEntrance, ElementsWaitThenEaseInFromNinetyFourPercent) {
    using screens::onboarding::enter_in;
    struct Case {
        double elapsed_ms;
        float opacity;
        float scale;
    };
    // The card: 1000 ms of waiting, then 900 ms of easing out.
    const Case cases[] = {
        {0, 0.0f, 0.94f},   {1000, 0.0f, 0.94f}, {1450, 0.875f, 0.9925f},
        {1900, 1.0f, 1.0f}, {5000, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const auto e = enter_in(1000, 900, c.elapsed_ms);
        EXPECT_NEAR(e.opacity, c.opacity, 1e-5f) << c.elapsed_ms;
        EXPECT_NEAR(e.scale, c.scale, 1e-5f) << c.elapsed_ms;
    }
    // These check the timing constants directly: the mark starts 1350 ms in, and the continue
    // button's entrance ends at 2250 ms.
    EXPECT_EQ(screens::onboarding::mark_entrance.delay_ms, 1350);
    EXPECT_EQ(screens::onboarding::continue_entrance.delay_ms +
                  screens::onboarding::continue_entrance.duration_ms,
              2250);
}

// Checks the placeholders, then types answers with whitespace at both ends. Tab, newline, U+3000
// and no-break space are trimmed, while the double space inside the name stays. An answer of only
// spaces becomes empty. The colour is stored as hex digits without '#'.
TEST_F(Onboarding, TheAnswersAreStoredTrimmedWithTheBlueColour) {
    EXPECT_EQ(view->name_input()->placeholderText(), "Marie Curie");
    EXPECT_EQ(view->field_input()->placeholderText(), "machine learning");
    EXPECT_EQ(view->institution_input()->placeholderText(), "MIT");
    QTest::keyClicks(view->name_input(), "  Ada  Lovelace \t");
    view->field_input()->setText(QString::fromUtf8("\u3000Number theory\u00a0\n"));
    QTest::keyClicks(view->institution_input(), "   ");
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);

    const auto profile = state::user::queries::current_user();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "Ada  Lovelace");
    EXPECT_EQ(profile->field, "Number theory");
    EXPECT_EQ(profile->institution, "");
    EXPECT_EQ(profile->color, "2563eb");
}

// Blank answers are not refused: the click still creates a profile, with empty strings and the
// default colour.
TEST_F(Onboarding, EmptyAnswersAreStoredAsTheyAre) {
    for (QLineEdit* input : {view->name_input(), view->field_input(), view->institution_input()}) {
        input->setText(" \t ");
    }
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);
    const auto profile = state::user::queries::current_user();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name, "");
    EXPECT_EQ(profile->field, "");
    EXPECT_EQ(profile->institution, "");
    EXPECT_EQ(profile->color, "2563eb");
}

// Return in the first field and Enter in the second commit nothing. Return in the last field
// commits even with Ctrl held, which both stores the row and marks the state committed.
TEST_F(Onboarding, OnlyEnterInTheLastQuestionCommits) {
    QTest::keyClick(view->name_input(), Qt::Key_Return);
    QTest::keyClick(view->field_input(), Qt::Key_Enter);
    EXPECT_EQ(profiles(), 0);
    EXPECT_FALSE(view->state().committed());
    QTest::keyClick(view->institution_input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(profiles(), 1);
    EXPECT_TRUE(view->state().committed());
}

// A second click 100 ms later and a Return after it still leave one row, so only the first commit
// writes.
TEST_F(Onboarding, ContinueTwiceOrThenEnterStoresOneProfile) {
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);
    after(100ms);
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);
    QTest::keyClick(view->institution_input(), Qt::Key_Return);
    EXPECT_EQ(profiles(), 1);
}

// After 2000 ms the entrance has finished and the page is fully opaque. The click starts a 750 ms
// fade that is at 0.5 halfway, 375 ms in. The hand-over fires on the frame at exactly 750 ms, not
// at 749. More time and more events never fire it again.
TEST_F(Onboarding, TheScreenFadesOutAndHandsOverOnce750msAfterTheCommit) {
    after(2000ms);
    EXPECT_FLOAT_EQ(view->page_opacity(), 1.0f);
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);
    after(375ms);
    EXPECT_NEAR(view->page_opacity(), 0.5f, 1e-4f);
    after(374ms);
    EXPECT_EQ(done, 0);
    after(1ms);
    EXPECT_EQ(done, 1);
    after(1000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 1);
}

// The callback destroys the screen from inside its own call. The test passes only if nothing
// touches the view after the callback returns; after() sees the null and skips the frame.
TEST_F(Onboarding, AHandOverThatReleasesTheScreenAtOnceIsSafe) {
    view = std::make_unique<OnboardingView>([this] {
        ++done;
        view.reset();
    });
    // commit() starts the same 750 ms countdown that a click on continue does.
    view->commit();
    after(750ms);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(done, 1);
}

TEST_F(Onboarding, FocusStartsInTheNameAndItsUnderlineTurnsBlue) {
    // hasFocus() is true only for a widget in the active window, so the window is activated and
    // awaited before the first focus check.
    view->activateWindow();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    EXPECT_TRUE(view->name_input()->hasFocus());
    const auto colour = [&](QLineEdit* input) {
        return view->underline(input)->styleSheet().toStdString();
    };
    EXPECT_EQ(colour(view->name_input()), "background: #2563eb;");
    EXPECT_EQ(colour(view->field_input()), "background: #d4d4d8;");
    view->field_input()->setFocus();
    EXPECT_EQ(colour(view->name_input()), "background: #d4d4d8;");
    EXPECT_EQ(colour(view->field_input()), "background: #2563eb;");
}

// The art comes from a fixed seed, so every run starts from the same image. A 1000 ms step changes
// it, and its bottom-right pixel is the blue #2563eb.
TEST_F(Onboarding, TheArtMovesWithTheClockFromTheFixedSeed) {
    EXPECT_EQ(view->state().art_seed(), 0x1B00ACCA120FE8E0ULL);
    EXPECT_EQ(view->art().size(), QSize(768, 768));
    const QImage first = view->art();
    after(1000ms);
    EXPECT_NE(view->art(), first);
    EXPECT_EQ(view->art().pixelColor(767, 767), QColor(0x25, 0x63, 0xeb));
}

TEST_F(Onboarding, AScreenClosedBeforeTheHandOverNeverHandsOver) {
    // The profile row is written at the click. The hand-over is what the closed screen must never
    // reach.
    QTest::mouseClick(view->continue_button(), Qt::LeftButton);
    after(300ms);
    view.reset();
    // The clock is advanced directly because after() would do nothing without a view. 1000 ms
    // passes the 750 ms mark.
    clock.advance(1000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(profiles(), 1);
}

namespace {

// The screen inside the main window, on a first start.
class FirstRun : public test_support::LibraryTest {
protected:
    // Has no view of its own: the RootView under test shows the onboarding screen on a first
    // start. The clock member drives its fade.
    test_support::ManualClock clock;
};

} // namespace

// A failed save is shown as the notification "Couldn't save your profile." and logged under
// [user.create]. The fade still runs, so after 750 ms the shell replaces the onboarding screen
// with no user stored.
TEST_F(FirstRun, AProfileThatCannotBeSavedIsReportedAndTheShellStillComes) {
    app::RootView root;
    root.show();
    settle(root);
    ASSERT_NE(root.onboarding(), nullptr);
    db::lock()->execute_batch("PRAGMA query_only = ON;");
    QTest::keyClicks(root.onboarding()->name_input(), "Ada");
    QTest::mouseClick(root.onboarding()->continue_button(), Qt::LeftButton);
    db::lock()->execute_batch("PRAGMA query_only = OFF;");
    settle(root);
    EXPECT_EQ(root.notifications()->messages(), QStringList{"Couldn't save your profile."});
    EXPECT_NE(errors_log().find("[user.create]"), std::string::npos);

    clock.advance(750ms);
    settle(root);
    EXPECT_EQ(root.onboarding(), nullptr);
    EXPECT_EQ(root.shown_body(), navigation::Body::Screens);
    EXPECT_FALSE(state::user::queries::current_user());
}

// The window is closed and destroyed 400 ms into the 750 ms fade. Later time and pending deletions
// must log no error, and the profile saved at the click stays.
TEST_F(FirstRun, AWindowClosedDuringTheFadeEndsQuietly) {
    auto root = std::make_unique<app::RootView>();
    root->show();
    settle(*root);
    QTest::mouseClick(root->onboarding()->continue_button(), Qt::LeftButton);
    settle(*root);
    clock.advance(400ms);
    root->close();
    root.reset();
    clock.advance(2000ms);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(db::lock()->query_int64("SELECT count(*) FROM user"), std::optional<int64_t>(1));
    EXPECT_EQ(errors_log(), "");
}
