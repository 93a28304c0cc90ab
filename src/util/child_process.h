#pragma once

#include "util/result.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The one way the program starts other programs (services, workers, language servers,
// compilers), and the registry that lets quitting end every one of them.
namespace util::child_process {

// A program and its arguments, handed to it as a list: never a shell line with outside text.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_dir;
    // Variables set for the program on top of this program's own environment, replacing any
    // of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts `command` in `process` (whose environment and channels the caller may set first) and
// waits until it runs. The child leads a process group of its own, so stopping it reaches
// whatever it starts in turn, and a terminal's Ctrl+C reaches only this program. On Linux the
// system ends the child when the thread that started it ends, so start children from the UI
// thread or from a thread that lives as long as they do, never from a pool thread. The child
// stays registered until it ends or `process` is destroyed. Fails, with the reason Qt gives,
// when it could not start.
util::Result<void> start(QProcess& process, const Command& command);

// Ends `process` and its group: SIGTERM, up to `grace` to finish, then SIGKILL. Call it on
// the thread that owns `process`.
void stop(QProcess& process, std::chrono::milliseconds grace);

// Ends every registered child and whatever its group still holds, from any thread: SIGTERM
// to each group, up to `grace` for all the children together to finish, then SIGKILL to each
// group. Returns how many children were running.
size_t stop_all(std::chrono::milliseconds grace);

// Process ids of the registered children that still run.
std::vector<int64_t> running();

// Where a spawned child's standard streams come from and go; unset ones are inherited.
struct Streams {
    std::optional<int> input_fd;
    std::optional<int> output_fd;
    std::optional<int> error_fd;
};

// A child started from any thread and owned without Qt: a service that outlives the task
// that started it, or a tool whose output is read. Like `start`, the child leads a process group
// of its own and stays registered (so quitting ends it) until it has been collected. Unlike
// `start`, the system does not end it with the starting thread; a child that must not outlive
// a crash of the program belongs to `start`. Not synchronised: one owner at a time.
class Child {
public:
    // Starts `command` (the program looked up on the search path when it holds no slash) with
    // this program's environment and every other descriptor closed. Fails with the system's
    // error text when it could not start.
    static util::Result<Child> spawn(const Command& command, const Streams& streams = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills whatever of the group still runs and collects the child.
    ~Child();

    int64_t pid() const { return pid_; }

    // Whether the child has ended, asked without blocking and without collecting it, so its
    // process group stays ours to signal. A failure to ask counts as ended.
    bool exited() const;
    // Ends the child and its whole group: SIGTERM, up to `grace` for the child to end, then
    // SIGKILL to whatever of the group is left; collects the child. Nothing once collected.
    void stop(std::chrono::milliseconds grace);
    // Waits for the child to end on its own, then ends what it left in its group and collects
    // it. Its exit code, or 128 plus the signal that ended it.
    int wait();

private:
    explicit Child(int64_t pid) : pid_(pid) {}
    void collect();

    int64_t pid_ = -1;
    int status_ = 0;
};

// What a tool printed and how it ended.
struct Captured {
    int exit_code = 0;
    std::string output;
};

// Runs a tool to its end with its standard output captured (standard input and error lead to
// /dev/null), for short system tools. None when it could not start or had not finished
// within `limit` (it is then ended). Output past `max_output` bytes is dropped.
std::optional<Captured> capture(const Command& command, std::chrono::milliseconds limit,
                                size_t max_output = 1 << 20);

} // namespace util::child_process
