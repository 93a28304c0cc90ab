#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

namespace event {
enum class ErrorKind { Panic, Db, Io, Network, Parse, Other };
} // namespace event
using event::ErrorKind;

// Queues an error event for the telemetry service (nothing when the user opted out).
void track_error(ErrorKind kind, std::string_view code, std::string_view location,
                 std::optional<std::string> message, std::optional<std::string> chain);

// How many guarded sections (renders, start-up jobs, tasks) are open right now, over all
// threads; a panic seen while it is zero is fatal.
std::atomic<uint64_t>& guard_counter();

} // namespace telemetry
