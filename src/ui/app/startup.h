#pragma once

#include <QMetaObject>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

class QApplication;
class QProcess;

namespace screens::startup_error {
class StartupErrorView;
}

namespace app {

class RootView;
namespace menus {
class AppMenu;
}

// Work that runs once at start-up, after the library has opened and before the main window:
// a panic inside is logged under the label and start-up goes on.
struct StartupJob {
    std::string_view label;
    std::function<void()> run;
};

// The start-up jobs, in the order they run.
std::span<const StartupJob> startup_jobs();

// Makes SIGTERM and SIGINT ask for a quit instead of ending the process at once. A signal that
// comes before the event loop runs is kept until start() has connected it to the loop, so a
// quit during start-up still goes through the quit handler. The entry point calls it first;
// start() calls it too. False when the signals could not be taken over.
bool hold_termination_signals();

// Bounds of quitting: first the child processes get this long to end before they are killed,
// then queued telemetry gets this long to be sent.
inline constexpr std::chrono::milliseconds child_stop_grace{1000};
inline constexpr std::chrono::milliseconds telemetry_flush_limit{1000};

// What start-up brought up; it owns the windows and must go before the application object.
// Either the main window runs (with its menu and the quit handler), or only the start-up
// error window is open.
class Shell {
public:
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    RootView* main_window() const { return main_window_.get(); }
    screens::startup_error::StartupErrorView* error_window() const { return error_window_.get(); }
    menus::AppMenu* menu() const { return menu_.get(); }
    bool quit_handler_registered() const { return static_cast<bool>(quit_handler_); }

private:
    Shell();
    friend std::unique_ptr<Shell> start(QApplication&, std::span<const StartupJob>);

    std::unique_ptr<screens::startup_error::StartupErrorView> error_window_;
    std::unique_ptr<menus::AppMenu> menu_;
    std::unique_ptr<RootView> main_window_;
    QMetaObject::Connection quit_handler_;
    // TAVREL_DEBUG_CHILD=sleep: a child process that runs until quit, so that scripts/quit-stress
    // can quit while one runs, as it will once features start helpers.
    std::unique_ptr<QProcess> debug_child_;
};

// Brings the program up inside `application`, in this order: termination signals quit, the
// light theme with the program's edits, the serif face, quitting with the last window, the
// library database (on failure: the start-up error window, and nothing further), the
// start-up jobs, the application icon, keys and menu, the main window (1024 x 680, centred),
// the update check, the quit handler, and bringing the window to the front. Panics with
// "failed to register bundled fonts" when the text system refuses the serif face.
std::unique_ptr<Shell> start(QApplication& application,
                             std::span<const StartupJob> jobs = startup_jobs());

// The quit handler's work: cancels an update check under way, ends the citation processors,
// stops every child process (terminate, wait, kill), then sends the queued telemetry, each
// within its bound, so neither a stubborn child nor a slow network holds the exit. All of it
// happens on the calling thread: nothing of it runs on afterwards.
void shut_down(std::chrono::milliseconds child_grace = child_stop_grace,
               std::chrono::milliseconds flush_limit = telemetry_flush_limit);

} // namespace app
