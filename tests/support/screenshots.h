#pragma once

#include <QImage>
#include <QSize>

#include <filesystem>
#include <string_view>

class QWidget;

namespace test_support {

// Where the tests' pictures go: $TAVREL_SCREENSHOTS when set, else "screenshots" in the build
// folder. Look at them: a screen is done when it looks right, not when its checks pass.
std::filesystem::path screenshot_folder();

// Shows `widget` as a window of `size` on the current platform (offscreen in the tests), lets
// deferred renders, layouts and deletions run, and writes what it draws to `png` (folders are
// made as needed). Returns the picture for checks of colours and places. A widget with a
// minimum size larger than `size` is drawn at its minimum: the picture says so by its size.
QImage render_png(QWidget& widget, QSize size, const std::filesystem::path& png);

// The same into screenshot_folder(), named "<name>-<width>x<height>.png".
QImage screenshot(QWidget& widget, QSize size, std::string_view name);

// The colour inside `area` of `image` farthest from `background`: the ink of a text or an icon
// drawn there. Invalid when there is nothing but the background.
QColor ink(const QImage& image, const QRect& area, const QColor& background);

} // namespace test_support
