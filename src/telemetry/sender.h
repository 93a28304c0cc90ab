#pragma once

#include "domain/user.h"
#include "telemetry/event.h"
#include "telemetry/queue.h"
#include "util/http.h"

#include <chrono>
#include <optional>
#include <vector>

// Moves queued events to the telemetry service: the "telemetry" thread's loop, one batch per
// request, and the synchronous flush at quit.
namespace telemetry::sender {

// The body of the "telemetry" thread: every 30 s, or sooner when woken, sends at most 50 of
// the oldest events. Never returns.
[[noreturn]] void sender_loop(queue::Queue& queue);

// Posts `events` as one batch; a failure is logged under "telemetry.send" and the events are
// dropped. Blocks for the request (at most the agent's 3 s time-out).
void send(std::vector<event::ErrorEvent> events);

// Sends everything queued now, on the calling thread (nothing when telemetry is not active).
void flush();

// flush() on a helper thread, waiting for it at most `limit`; for the crash path, where a
// flush must not hold the dying process whatever it runs into. True when it finished.
bool flush_within(std::chrono::milliseconds limit);

// The HTTP client every send shares.
const util::http::Agent& agent();

// How the sender reads the local profile; it must answer none while the library database is
// not open, and never open it. Without a lookup there is no profile.
using ProfileLookup = std::optional<domain::UserProfile> (*)();
void set_profile_lookup(ProfileLookup lookup);

} // namespace telemetry::sender
