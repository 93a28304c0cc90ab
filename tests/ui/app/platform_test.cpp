/*
 * Checks free functions of the platform layer on their own, without a menu. The app icon changes
 * only for bytes that decode as an image. Native cursor kinds map to Qt cursor shapes, with an
 * out-of-range value falling back to the I-beam. The window-button flags change only when the
 * requested visibility changes. No web view counts as the focus owner when the stamped window's
 * focus sits on a plain line edit.
 */
#include "ui/assets/assets.h"
#include "ui/platform/platform.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using platform::NativeCursor;

TEST(Platform, TheAppIconChangesOnlyForImageBytes) {
    platform::set_app_icon(QByteArray("not an image"));
    // No icon was set earlier in this test, so a failed decode leaves the application icon null.
    EXPECT_TRUE(QApplication::windowIcon().isNull());

    platform::set_app_icon(assets::app_icon_png());
    ASSERT_FALSE(QApplication::windowIcon().isNull());
    // The cache key identifies this icon. An unchanged key after the bytes with a broken header
    // shows that the decoded icon was kept rather than cleared.
    const qint64 key = QApplication::windowIcon().cacheKey();
    platform::set_app_icon(QByteArray("\x89PNG broken"));
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), key);
}

TEST(Platform, CursorKindsMapToShapesWithIBeamForUnknownValues) {
    EXPECT_EQ(platform::cursor_shape(NativeCursor::Arrow), Qt::ArrowCursor);
    EXPECT_EQ(platform::cursor_shape(NativeCursor::PointingHand), Qt::PointingHandCursor);
    EXPECT_EQ(platform::cursor_shape(NativeCursor::IBeam), Qt::IBeamCursor);
    // Seven lies outside the three named kinds checked here, yet it still maps to the I-beam
    // instead of an undefined shape.
    EXPECT_EQ(platform::cursor_shape(static_cast<NativeCursor>(7)), Qt::IBeamCursor);

    QWidget view;
    platform::set_native_cursor(&view, NativeCursor::PointingHand);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
}

TEST(Platform, WindowButtonsChangeOnlyWhenTheVisibilityDoes) {
    QWidget window;
    platform::set_traffic_lights_visible(&window, false);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    // A repeated request must not touch the window: put the buttons back behind its back.
    window.setWindowFlags(window.windowFlags() | Qt::WindowCloseButtonHint);
    // Asking for hidden again leaves the close hint that was set by hand. The call reacts only to
    // a change of requested visibility; it does not reapply flags each time.
    platform::set_traffic_lights_visible(&window, false);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);

    // Showing them brings back the minimise and maximise hints that hiding cleared.
    platform::set_traffic_lights_visible(&window, true);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(Platform, NoWebViewOwnsTheFocusUntilAWindowIsStamped) {
    // No window is stamped yet, so there is no focus owner to ask and forwarding has no target.
    EXPECT_FALSE(platform::webview_owns_first_responder());
    EXPECT_FALSE(platform::forward_webview_edit(platform::WebEditCommand::Copy));

    QWidget window;
    auto* input = new QLineEdit(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(input);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    input->setFocus();
    // The stamped widget holds focus but is a QLineEdit, not a WebEditTarget, so both queries
    // still come back false.
    platform::stamp_window(input);
    EXPECT_FALSE(platform::webview_owns_first_responder());
    EXPECT_FALSE(platform::forward_webview_edit(platform::WebEditCommand::Paste));
}
