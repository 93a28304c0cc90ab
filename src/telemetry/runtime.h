#pragma once

#include "telemetry/config.h"
#include "telemetry/event.h"
#include "telemetry/queue.h"
#include "util/clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// Opt-out error and panic reporting: the process-wide state, the consent, and the two entry
// points through which the rest of the program reports.
namespace telemetry {

using event::ErrorKind;

// Created on first use and kept until the process ends.
class Runtime {
public:
    Runtime();

    const std::string session_id;
    const util::clock::MonoTime start;

    // The in-memory telemetry.json; lock `config_mutex` for every access.
    std::mutex config_mutex;
    config::Config config;

    queue::Queue queue;

    // Set by the first init(), so there is one sender thread.
    std::atomic<bool> sender_started{false};
    // The "telemetry" thread; shut_down() ends it.
    std::thread sender;

    // The version of the previous run when it differs from this one; takes its first value
    // only.
    std::optional<std::string> previous_version() const;
    void set_previous_version(std::string version);

private:
    mutable std::mutex previous_mutex_;
    std::optional<std::string> previous_version_;
};

Runtime& runtime();

// Records this start in telemetry.json (creating it on the first run), starts the
// "telemetry" sender thread once and takes over diagnostics' reports (connect_diagnostics).
// Called by the entry point after the panic hook.
void init();

// Ends the "telemetry" thread and waits for it; a send it has under way is cancelled. The
// entry point calls it last, so that no thread of the program's is still sending (using the
// HTTP client, the error log, the library database) while the process ends and takes those
// down. Events reported later stay queued; the crash path still sends them itself.
void shut_down();

// Makes failed writes and panics that diagnostics records arrive here as events.
void connect_diagnostics();

// The user's consent, for the settings switch; set_enabled stores it, and turning it off
// drops what is queued.
bool preference();
void set_enabled(bool enabled);

// TAVREL_TELEMETRY_URL when set and not blank, else the built-in endpoint.
std::optional<std::string> endpoint();

// Consent on and an endpoint to send to.
bool active();

// Queues an error event (nothing when telemetry is not active). `code` is the caller's
// context label; `location` where the error arose.
void track_error(ErrorKind kind, std::string_view code, std::string_view location,
                 std::optional<std::string> message, std::optional<std::string> chain);

// Queues a panic from the panic hook: fatal when no guarded section is open anywhere.
void record_panic(std::string_view message, std::string_view location, std::string_view backtrace);

// One event with its texts masked (without the user's name) and its fingerprint.
event::ErrorEvent build_event(ErrorKind kind, std::string_view code, std::string location,
                              bool fatal, std::optional<std::string> message,
                              std::optional<std::string> chain);

} // namespace telemetry
