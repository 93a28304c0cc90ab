#pragma once

#include "domain/user.h"
#include "telemetry/event.h"
#include "telemetry/queue.h"
#include "util/http.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

// Moves queued events to the telemetry service: the "telemetry" thread's loop, one batch per
// request, and the synchronous flush at quit.
namespace telemetry::sender {

// What may end a send before the agent's own 3 s: an overall limit for the request, and a
// flag that cancels it once it reads true. A cancelled send drops its events without a log
// line.
struct Bounds {
    std::optional<std::chrono::milliseconds> limit;
    const std::atomic<bool>* cancel = nullptr;
};

// The body of the "telemetry" thread: every 30 s, or sooner when woken, sends at most 50 of
// the oldest events. Returns once the queue is stopped, cancelling a send under way.
void sender_loop(queue::Queue& queue);

// Posts `events` as one batch; a failure is logged under "telemetry.send" and the events are
// dropped. Blocks for the request (at most the agent's 3 s time-out, or its bounds).
void send(std::vector<event::ErrorEvent> events, Bounds bounds = {});

// Sends everything queued now, on the calling thread (nothing when telemetry is not active).
// The quit handler bounds it; nothing of it runs on after it returns.
void flush(Bounds bounds = {});

// flush() on a helper thread, waiting for it at most `limit`; for the crash path only, where a
// flush must not hold the dying process whatever it runs into (a lock the dying thread holds),
// and where the process ends without taking anything down that the helper still uses. True
// when it finished.
bool flush_within(std::chrono::milliseconds limit);

// The HTTP client every send shares.
const util::http::Agent& agent();

// How the sender reads the local profile; it must answer none while the library database is
// not open, and never open it. Without a lookup there is no profile.
using ProfileLookup = std::optional<domain::UserProfile> (*)();
void set_profile_lookup(ProfileLookup lookup);

} // namespace telemetry::sender
