#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace diagnostics {

// The program's own panic: an exception that knows the source line that raised it, so
// reports can name the place. Raise it with panic().
class Panic : public std::runtime_error {
public:
    Panic(const std::string& message, std::source_location where);
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// panic.log in the data folder; none when the home folder cannot be determined.
std::optional<std::filesystem::path> panic_log_path();

// Installs the process-wide panic hook; the entry point calls it first thing. From then on
// every panic writes a block to panic.log (time, thread, location, message, backtrace) and is
// reported to telemetry: a contained one when its guard catches it, an uncaught one in the
// terminate handler (which also sends what telemetry holds, then hands over to the previous
// handler). Fatal signals write their block too, then take their previous course. Calls after
// the first do nothing.
void install_panic_hook();

} // namespace diagnostics
