#include "util/child_process.h"

#include "util/sanitizer.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#if defined(TAVREL_THREAD_SANITIZER) && defined(__linux__)
#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

extern char** environ;

#if defined(TAVREL_THREAD_SANITIZER) && defined(__linux__)
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until it execs, the child runs
// in this process's memory, on the starting thread's thread-local storage. The thread
// sanitizer takes every clone for a fork and does a forked child's bookkeeping in the child,
// that is, in our memory: it marks the starting thread as a multi-threaded fork's child
// that ignores every access and every lock from then on. Nothing that thread did before is
// then ever published (a later unlock, join or hand-over is ignored, and what it wrote is
// reported against any other thread), and nothing it does afterwards is checked. A child that
// shares our memory is therefore made without the sanitizer's fork handling, straight by the
// C library; a child with memory of its own (a real fork) still goes through it.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    static const Clone c_library = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return reinterpret_cast<Clone>(libc != nullptr ? ::dlsym(libc, "clone") : nullptr);
    }();
    static const Clone sanitizer = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
    const Clone chosen = (flags & CLONE_VM) != 0 && c_library != nullptr ? c_library : sanitizer;
    return chosen(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
#endif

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
    if (!command.environment.empty()) {
        QProcessEnvironment environment = process.processEnvironment();
        if (environment.isEmpty()) {
            environment = QProcessEnvironment::systemEnvironment();
        }
        for (const auto& [name, value] : command.environment) {
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        process.setProcessEnvironment(environment);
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

namespace {

// Owns the attributes and file actions of one posix_spawn call.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool ended_without_collecting(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;
    }
    return info.si_pid != 0;
}

// Collects an ended (or killed) child; its exit code, or 128 plus the ending signal.
int collect_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    remove(pid);
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
}

} // namespace

util::Result<Child> Child::spawn(const Command& command, const Streams& streams) {
    SpawnSetup setup;
    // The child starts with no blocked signals and the default action for the ones this
    // program handles or ignores (an ignored SIGPIPE would otherwise survive exec).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (streams.input_fd) {
        posix_spawn_file_actions_adddup2(&setup.actions, *streams.input_fd, 0);
    }
    if (streams.output_fd) {
        posix_spawn_file_actions_adddup2(&setup.actions, *streams.output_fd, 1);
    }
    if (streams.error_fd) {
        posix_spawn_file_actions_adddup2(&setup.actions, *streams.error_fd, 2);
    }
    // Descriptors another thread opens without close-on-exec must not leak into the child.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#elif defined(__APPLE__)
    posix_spawnattr_setflags(
        &setup.attributes, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_CLOEXEC_DEFAULT));
#endif
    if (command.working_dir) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
    }

    std::vector<std::string> texts;
    texts.reserve(command.arguments.size() + 1);
    texts.push_back(command.program);
    texts.insert(texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // This program's environment with the command's variables in place of any of their names.
    std::vector<std::string> added;
    std::vector<char*> envp;
    char** environment = environ;
    if (!command.environment.empty()) {
        for (const auto& [name, value] : command.environment) {
            added.push_back(name + "=" + value);
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            const bool replaced =
                std::any_of(command.environment.begin(), command.environment.end(),
                            [&](const auto& variable) { return variable.first == name; });
            if (!replaced) {
                envp.push_back(*entry);
            }
        }
        for (std::string& text : added) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = 0;
    const bool search = command.program.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions,
                                           &setup.attributes, argv.data(), environment)
                          : ::posix_spawn(&pid, command.program.c_str(), &setup.actions,
                                          &setup.attributes, argv.data(), environment);
    if (rc != 0) {
        return util::fail(std::string(std::strerror(rc)));
    }
    add(pid);
    return Child(pid);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) {
            collect();
        }
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Child::~Child() {
    if (pid_ > 0) {
        collect();
    }
}

void Child::collect() {
    // Until the child is collected its number, and so its group's, cannot be reused: the group
    // is still ours to end.
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    status_ = collect_status(static_cast<pid_t>(pid_));
    pid_ = -1;
}

bool Child::exited() const {
    return pid_ <= 0 || ended_without_collecting(static_cast<pid_t>(pid_));
}

void Child::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return;
    }
    signal_group(static_cast<pid_t>(pid_), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(poll_interval);
    }
    collect();
}

int Child::wait() {
    if (pid_ <= 0) {
        return status_;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    collect();
    return status_;
}

std::optional<Captured> capture(const Command& command, std::chrono::milliseconds limit,
                                size_t max_output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto spawned = Child::spawn(
        command, {null_fd >= 0 ? std::optional<int>(null_fd) : std::nullopt, pipe_fds[1],
                  null_fd >= 0 ? std::optional<int>(null_fd) : std::nullopt});
    ::close(pipe_fds[1]);
    if (null_fd >= 0) {
        ::close(null_fd);
    }
    if (!spawned) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    Child child = std::move(spawned).value();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left_ms = [&] {
        return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
    };
    Captured captured;
    bool finished_output = false;
    char buffer[4096];
    while (!finished_output) {
        pollfd readable{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left_ms()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            finished_output = true;
            break;
        }
        const size_t room = max_output - std::min(max_output, captured.output.size());
        captured.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    ::close(pipe_fds[0]);
    while (finished_output && !child.exited() && left_ms() > 0) {
        std::this_thread::sleep_for(poll_interval);
    }
    if (!finished_output || !child.exited()) {
        child.stop(std::chrono::milliseconds(0));
        return std::nullopt;
    }
    captured.exit_code = child.wait();
    return captured;
}

} // namespace util::child_process
