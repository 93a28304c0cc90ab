/*
 * Tests for GuardedView, which wraps a child view and its render callback: when the callback or
 * one of the child's event handlers throws, the host shows an error card with a "Try again" button
 * and logs "[key] message" to errors.log. The tests also cover the root view turning queued write
 * failures into toasts and the notification area's plain text and timed expiry. A repeated message
 * shows once, in first-seen order. Toast expiry is driven by a hand-advanced clock.
 */
#include "ui/diagnostics/error_card.h"

#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "manual_clock.h"
#include "temp_home.h"
#include "ui/app/root_view.h"
#include "ui/components/notifications.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

using test_support::read_file;

namespace {

class GuardUi : public test_support::TempHome {
protected:
    // Log lines are checked by searching this text for "[key] message\n".
    std::string log() const { return read_file(data_dir() / "errors.log"); }
    // Toast expiry is driven by advancing this clock by hand instead of waiting in real time.
    test_support::ManualClock clock;
};

// A view whose render and click handler throw on demand.
class FlakyView : public QPushButton {
public:
    FlakyView() : QPushButton("flaky") {}
    bool render_throws = false;
    bool click_throws = false;
    // Counts every render call, including ones that throw, so tests can see whether the guard
    // invoked the view.
    int renders = 0;

    void render() {
        // The count goes up before the throw, so a failing render still counts as one call.
        ++renders;
        if (render_throws) {
            throw std::runtime_error("render exploded");
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (click_throws) {
            // The thrown type is not a std::exception and carries no message, so the guard logs it
            // as "unknown panic payload".
            throw NotText{};
        }
        QPushButton::mouseReleaseEvent(e);
    }

private:
    struct NotText {};
};

QPushButton* retry_button(QWidget* host, const char* key) {
    // Retry buttons are named "render-retry-" followed by the guard's key.
    return host->findChild<QPushButton*>(QString("render-retry-") + key);
}

} // namespace

TEST_F(GuardUi, APanickingRenderShowsTheCardAndTryAgainRendersAgain) {
    auto* view = new FlakyView;
    diagnostics::GuardedView host("screen.library", view, [view] { view->render(); });
    host.resize(400, 300);
    host.show();

    view->render_throws = true;
    // The first render throws, so the card appears and the view has been called once.
    host.render();
    EXPECT_TRUE(host.showing_card());
    EXPECT_EQ(view->renders, 1);
    // While the card is showing, render doesn't reach the view: the count stays at 1.
    host.render();
    EXPECT_EQ(view->renders, 1);

    QPushButton* retry = retry_button(&host, "screen.library");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Try again");
    view->render_throws = false;
    QTest::mouseClick(retry, Qt::LeftButton);
    // The short wait lets the retried render run before the checks below.
    QTest::qWait(10);
    EXPECT_FALSE(host.showing_card());
    EXPECT_EQ(view->renders, 2);
    EXPECT_NE(log().find("[screen.library] render exploded\n"), std::string::npos);
}

TEST_F(GuardUi, APanickingHandlerIsContainedByTheNearestGuardAndTheRestKeepsWorking) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* flaky = new FlakyView;
    auto* healthy = new FlakyView;
    // This host's render callback does nothing, so the only failure comes from the throwing click.
    auto* flaky_host = new diagnostics::GuardedView("screen.annotations", flaky, [] {});
    auto* healthy_host = new diagnostics::GuardedView("screen.paraphrases", healthy,
                                                      [healthy] { healthy->render(); });
    layout->addWidget(flaky_host);
    layout->addWidget(healthy_host);
    window.show();

    int clicks = 0;
    QObject::connect(healthy, &QPushButton::clicked, [&] { ++clicks; });
    flaky->click_throws = true;
    // The throw from the release handler is caught by flaky_host. That host shows its card and
    // marks its key as failed, while the sibling host is unaffected.
    QTest::mouseClick(flaky, Qt::LeftButton);
    EXPECT_TRUE(flaky_host->showing_card());
    EXPECT_TRUE(diagnostics::render_failed("screen.annotations"));

    QTest::mouseClick(healthy, Qt::LeftButton);
    healthy_host->render();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(healthy_host->showing_card());
    EXPECT_NE(log().find("[screen.annotations] unknown panic payload\n"), std::string::npos);
}

TEST_F(GuardUi, TheRootShowsQueuedToastsInOrderEvenWhenItsContentFailed) {
    app::RootView root;
    root.show();
    // The root's content is marked failed before refresh, so the toasts must still appear while
    // the content shows its card.
    diagnostics::mark_render_failed("screen.root");
    diagnostics::write_failed("tags.replace", "Couldn't save the tags.", "e1");
    diagnostics::write_failed("library.insert_folder", "Couldn't create the folder.", "e2");
    // This repeats the first message, so only two toasts are expected, in the order they were
    // first queued.
    diagnostics::write_failed("library.rename_folder", "Couldn't save the tags.", "e3");

    root.refresh();
    QTest::qWait(10);
    EXPECT_TRUE(root.content_guard()->showing_card());
    EXPECT_EQ(root.notifications()->messages(),
              (QStringList{"Couldn't save the tags.", "Couldn't create the folder."}));
    // Showing the toasts drains the pending-error queue.
    EXPECT_TRUE(diagnostics::take_pending_errors().empty());
}

TEST_F(GuardUi, ToastsShowOutsideTextAsPlainText) {
    QWidget window;
    components::NotificationArea area(&window);
    area.push(components::ToastKind::Error, "<b>not bold</b>");
    auto* label = area.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(GuardUi, ToastsGoByThemselvesAfterFiveSecondsAndErrorsAfterSeven) {
    using namespace std::chrono_literals;
    QWidget window;
    components::NotificationArea area(&window);
    area.push(components::ToastKind::Info, "saved");
    area.push(components::ToastKind::Error, "failed");
    // Flushing deferred deletes before advancing means only toasts that expire are removed later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // At 4,999ms both toasts remain. At 5,000ms the info toast goes, and the error toast stays
    // until 7,000ms.
    clock.advance(4999ms);
    EXPECT_EQ(area.messages(), (QStringList{"saved", "failed"}));
    clock.advance(1ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area.messages(), QStringList{"failed"});
    EXPECT_TRUE(area.isVisibleTo(&window));
    clock.advance(1999ms);
    EXPECT_EQ(area.messages(), QStringList{"failed"});
    clock.advance(1ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(area.messages().isEmpty());
    // Once the last toast is gone the area hides itself.
    EXPECT_FALSE(area.isVisibleTo(&window));
}

TEST_F(GuardUi, TheMainWindowIsTitledSizedAndCentred) {
    app::RootView root;
    EXPECT_EQ(root.windowTitle(), "Tavrel Research");
    EXPECT_EQ(root.size(), QSize(1024, 680));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The tolerance of one pixel allows for rounding when the free screen space has an odd size.
    EXPECT_LE(std::abs(root.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(root.geometry().center().y() - screen.center().y()), 1);
}
