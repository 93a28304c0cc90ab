#include "util/child_process.h"

#include <QStringList>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

namespace util::child_process {
namespace {

constexpr std::chrono::milliseconds poll_interval{10};

std::mutex g_mutex;
std::set<pid_t> g_children;

void add(pid_t pid) {
    std::lock_guard lock(g_mutex);
    g_children.insert(pid);
}

void remove(pid_t pid) {
    std::lock_guard lock(g_mutex);
    g_children.erase(pid);
}

std::vector<pid_t> registered() {
    std::lock_guard lock(g_mutex);
    return {g_children.begin(), g_children.end()};
}

enum class State { Running, Exited, Gone };

// Looks without reaping, so the QProcess that owns the child still collects its exit status.
// Gone: no longer a child of ours (already reaped), so its number may belong to someone else.
State state_of(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) {
        return State::Gone;
    }
    return info.si_pid == 0 ? State::Running : State::Exited;
}

// The child leads its own group (see start), so signalling the group reaches its children too.
void signal_group(pid_t pid, int signal) {
    if (::kill(-pid, signal) != 0 && errno == ESRCH) {
        ::kill(pid, signal);
    }
}

} // namespace

util::Result<void> start(QProcess& process, const Command& command) {
    QStringList arguments;
    for (const std::string& argument : command.arguments) {
        arguments << QString::fromStdString(argument);
    }
    if (command.working_dir) {
        process.setWorkingDirectory(QString::fromStdString(command.working_dir->string()));
    }
#ifdef __linux__
    const pid_t parent = ::getpid();
#endif
    process.setChildProcessModifier([=] {
        // Runs in the child between fork and exec: system calls only.
        ::setpgid(0, 0);
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before the line above took effect.
        if (::getppid() != parent) {
            ::_exit(127);
        }
#endif
    });
    process.start(QString::fromStdString(command.program), arguments);
    if (!process.waitForStarted()) {
        return util::fail(process.errorString().toStdString());
    }
    const auto pid = static_cast<pid_t>(process.processId());
    add(pid);
    QObject::connect(
        &process, &QProcess::stateChanged, &process,
        [pid](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning) {
                remove(pid);
            }
        },
        Qt::DirectConnection);
    QObject::connect(&process, &QObject::destroyed, [pid] { remove(pid); });
    return {};
}

void stop(QProcess& process, std::chrono::milliseconds grace) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    const auto pid = static_cast<pid_t>(process.processId());
    if (pid <= 0) {
        process.kill();
        process.waitForFinished();
        return;
    }
    signal_group(pid, SIGTERM);
    if (!process.waitForFinished(static_cast<int>(grace.count()))) {
        signal_group(pid, SIGKILL);
        process.waitForFinished();
    } else {
        // The leader is gone; whatever it started and left behind goes too.
        ::kill(-pid, SIGKILL);
    }
}

size_t stop_all(std::chrono::milliseconds grace) {
    // A leader that has already finished may have left members of its group behind.
    std::vector<pid_t> groups;
    size_t was_running = 0;
    for (const pid_t pid : registered()) {
        const State state = state_of(pid);
        if (state != State::Gone) {
            groups.push_back(pid);
            was_running += state == State::Running ? 1 : 0;
        }
    }
    for (const pid_t pid : groups) {
        signal_group(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    auto unfinished = [&] {
        return std::any_of(groups.begin(), groups.end(),
                           [](pid_t pid) { return state_of(pid) == State::Running; });
    };
    while (unfinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(poll_interval);
    }
    for (const pid_t pid : groups) {
        // Also for a leader that did finish: a group member that ignored SIGTERM must not
        // outlive the program. A reaped leader's number is left alone.
        if (state_of(pid) != State::Gone) {
            signal_group(pid, SIGKILL);
        }
    }
    return was_running;
}

std::vector<int64_t> running() {
    std::vector<int64_t> out;
    for (const pid_t pid : registered()) {
        if (state_of(pid) == State::Running) {
            out.push_back(pid);
        }
    }
    return out;
}

} // namespace util::child_process
