#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Thread names as reports show them: "main" for the main thread, a dedicated thread's own name
// ("telemetry"), none for a thread nobody named.
namespace util::threads {

// Names the calling thread; the system sees at most the first 15 bytes on Linux, reports
// see the whole name.
void set_current_name(std::string_view name);

// The calling thread's name; "main" on the main thread, none when the thread has no name of
// its own (on Linux a new thread inherits its creator's name, which the process name gives
// away for threads started by the main thread).
std::optional<std::string> current_name();

bool is_main_thread();

// current_name() without allocating, for crash handlers: writes the name, or "" when there
// is none, into `out` (NUL-terminated, cut to fit). Call current_name() once beforehand so
// the process name is known.
void current_name_into(char* out, std::size_t size) noexcept;

} // namespace util::threads
