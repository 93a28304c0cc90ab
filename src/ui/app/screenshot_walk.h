#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QImage;
class QWidget;

namespace app {
class RootView;
}

// A walk through the program as a new user takes it, for looking at every screen: onboarding,
// the guided tour, each sidebar section, the folder switcher with awkward folder names, the
// dialogs and the collapsed sidebar. At each stop the main window is drawn at each of a few
// sizes into a PNG. It runs only when TAVREL_DEBUG_WALK names a folder (scripts/screenshot-walk
// sets it), drives the window with the same presses and keys a user would give, and quits the
// program when it is done.
namespace app::screenshot_walk {

// The folder the pictures go to.
inline constexpr const char* folder_variable = "TAVREL_DEBUG_WALK";
// The sizes, as "900x600,1024x680,min"; "min" is the window's minimum size at that stop.
inline constexpr const char* sizes_variable = "TAVREL_DEBUG_WALK_SIZES";

// One size of a walk; none stands for the window's minimum.
using WalkSize = std::optional<QSize>;

// Reads a list of sizes; entries that are neither "WxH" nor "min" are skipped. An empty or
// unreadable list gives the default: 900x600, 1024x680, 1600x1000 and the minimum.
std::vector<WalkSize> parse_sizes(const QString& text);

// The window as drawn, with the popups it has open (menus, tooltips) painted in their places.
QImage picture(QWidget* window);

// Starts the walk over the main window when TAVREL_DEBUG_WALK is set; otherwise does nothing.
void start_if_asked(RootView* root);

} // namespace app::screenshot_walk
