#include "ui/app/startup.h"

#include "citation/citation.h"
#include "db/db.h"
#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "diagnostics/panic_hook.h"
#include "state/extensions/grobid.h"
#include "state/extensions/transcribe.h"
#include "state/library/commands.h"
#include "state/library/staging.h"
#include "state/store.h"
#include "state/styles/styles.h"
#include "state/updates.h"
#include "state/user/queries.h"
#include "telemetry/runtime.h"
#include "telemetry/sender.h"
#include "ui/app/menus.h"
#include "ui/app/navigation.h"
#include "ui/app/root_view.h"
#include "ui/app/screenshot_walk.h"
#include "ui/assets/assets.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/layout/title_bar.h"
#include "ui/platform/platform.h"
#include "ui/screens/startup_error.h"
#include "ui/theme/theme.h"
#include "util/child_process.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace app {
namespace {

// The first reference of a session would otherwise wait for its style to be parsed (most of a
// second for the largest): the styles the folders cite in most are parsed in the background.
void prepare_citation_styles() {
    constexpr size_t most = 3;
    const auto styles = state::styles::default_styles_in_use();
    for (size_t i = 0; i < std::min(styles.size(), most); ++i) {
        [[maybe_unused]] auto ready = citation::prepare(styles[i]);
    }
}

const std::vector<StartupJob>& job_list() {
    static const std::vector<StartupJob> jobs = {
        // First: whatever an add or an import interrupted by a crash left in the resources
        // folder goes before anything lists or stores files.
        {"startup.clean_staging", [] { state::library::staging::clean_up(); }},
        {"startup.reconcile_sync_links",
         [] { state::library::commands::reconcile_folder_sync_links(); }},
        {"startup.bundled_styles", [] { state::styles::ensure_bundled_styles(); }},
        {"startup.citation_styles", prepare_citation_styles},
    };
    return jobs;
}

int g_signal_fds[2] = {-1, -1};

void on_termination_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signal_fds[0], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT take the same way out as the Quit menu item, so the quit handler runs.
// The handler only wakes the event loop; quitting happens there.
void quit_on_termination_signals(QApplication& application) {
    static bool connected = false;
    if (connected || !hold_termination_signals()) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char buffer[16];
        while (::read(g_signal_fds[1], buffer, sizeof buffer) > 0) {
        }
        QApplication::quit();
    });
    connected = true;
}

void report_database_failure(const std::string& error) {
    diagnostics::log_error("startup.db", error);
    // errors.log may be out of reach (the data folder itself can be what failed).
    std::fprintf(stderr, "Tavrel Research could not start: [startup.db] %s\n", error.c_str());
    telemetry::track_error(telemetry::ErrorKind::Db, "db.open", "main:db::try_init", error,
                           std::nullopt);
    telemetry::sender::flush({.limit = telemetry_flush_limit});
}

std::optional<domain::UserProfile> profile_for_telemetry() {
    return db::db_cell.is_set() ? state::user::queries::current_user() : std::nullopt;
}

void bring_to_front(QWidget* window) {
    window->raise();
    window->activateWindow();
}

} // namespace

std::span<const StartupJob> startup_jobs() {
    return job_list();
}

bool hold_termination_signals() {
    static bool held = false;
    if (held) {
        return true;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) {
        diagnostics::log_error("startup.signals", std::error_code(errno, std::generic_category()));
        return false;
    }
    for (const int fd : g_signal_fds) {
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    held = true;
    return true;
}

Shell::Shell() = default;

Shell::~Shell() {
    QObject::disconnect(quit_handler_);
    if (debug_child_) {
        // Ended by the quit handler already; this collects it.
        util::child_process::stop(*debug_child_, child_stop_grace);
    }
}

std::unique_ptr<Shell> start(QApplication& application, std::span<const StartupJob> jobs) {
    std::unique_ptr<Shell> shell(new Shell);
    quit_on_termination_signals(application);

    theme::apply_component_theme(application);
    if (!assets::register_fonts()) {
        diagnostics::panic("failed to register bundled fonts");
    }
    QApplication::setQuitOnLastWindowClosed(true);

    db::InitProgress progress;
    if (const auto opened = state::store::open(&progress); !opened) {
        report_database_failure(opened.error());
        shell->error_window_ = screens::startup_error::open_startup_error(
            opened.error(), !progress.migrations_started);
        bring_to_front(shell->error_window_.get());
        return shell;
    }
    telemetry::sender::set_profile_lookup(&profile_for_telemetry);

    for (const StartupJob& job : jobs) {
        diagnostics::catch_(job.label, job.run);
    }

    platform::set_app_icon(assets::app_icon_png());
    shell->menu_ = menus::install({.open_app_settings = [] {
        if (RootView* root = root_handle()) {
            root->open_app_settings();
        }
    }});

    // Dialogs below the app layer reach the settings' Extensions section through this.
    components::delete_confirm_dialog::set_extensions_route([] { navigate_to_extensions(); });
    shell->main_window_ = std::make_unique<RootView>();
    shell->menu_->attach(shell->main_window_.get());
    shell->main_window_->title_bar()->set_app_menu(shell->menu_->app_menu());
    shell->main_window_->show();
    publish_root_handle(shell->main_window_.get());
    screenshot_walk::start_if_asked(shell->main_window_.get());

    state::updates::check();
    if (qgetenv("TAVREL_DEBUG_CHILD") == "sleep") {
        shell->debug_child_ = std::make_unique<QProcess>();
        if (auto started =
                util::child_process::start(*shell->debug_child_, {"/bin/sleep", {"600"}});
            !started) {
            diagnostics::log_error("startup.debug_child", started.error());
        }
    }
    shell->quit_handler_ =
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { shut_down(); });
    bring_to_front(shell->main_window_.get());
    return shell;
}

void shut_down(std::chrono::milliseconds child_grace, std::chrono::milliseconds flush_limit) {
    state::updates::stop();
    // Ends the citation processors with their threads, before anything else ends them.
    citation::shut_down();
    // Also ends a GROBID server of ours that an earlier run left and this one adopted.
    state::extensions::grobid::stop_service();
    // The transcription job ends as stopped, and a speaker pass under way gives up.
    state::extensions::transcribe::stop_job();
    util::child_process::stop_all(child_grace);
    telemetry::sender::flush({.limit = flush_limit});
}

} // namespace app
