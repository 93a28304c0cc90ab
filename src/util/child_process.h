#pragma once

#include "util/result.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The one way the program starts other programs (services, workers, language servers,
// compilers), and the registry that lets quitting end every one of them.
namespace util::child_process {

// A program and its arguments, handed to it as a list: never a shell line with outside text.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_dir;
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

} // namespace util::child_process
