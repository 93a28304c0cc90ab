/*
 * Turns queued error events into JSON batches and posts them to the telemetry endpoint. send
 * redacts each event against the user's name, fingerprints it, wraps the events with install,
 * session, build and platform fields, and posts them through the one shared agent. sender_loop
 * calls send on a timer with at most 50 events, and flush calls it with the whole queue.
 * flush_within runs flush on a detached thread so the caller can stop waiting. The profile comes
 * from the lookup installed with set_profile_lookup and is read again on every send.
 */
#include "telemetry/sender.h"

#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "telemetry/redact.h"
#include "telemetry/runtime.h"
#include "util/build_info.h"
#include "util/clock.h"
#include "util/text.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace telemetry::sender {
namespace {

constexpr std::chrono::seconds interval{30};
constexpr size_t batch_limit = 50;
constexpr size_t text_limit = 512;
constexpr size_t backtrace_limit = 4096;

// Atomic so the lookup can be installed on one thread while the sender thread reads it; null means
// no profile is read.
std::atomic<ProfileLookup> g_profile_lookup{nullptr};

std::optional<domain::UserProfile> read_profile() {
    const ProfileLookup lookup = g_profile_lookup.load();
    if (lookup == nullptr) {
        return std::nullopt;
    }
    // A lookup that panics costs the batch its profile, not the batch.
    auto profile = diagnostics::catch_("telemetry.profile", lookup);
    // catch_ gives an empty result when the lookup fails, and that too counts as no profile.
    return profile ? *profile : std::nullopt;
}

} // namespace

const util::http::Agent& agent() {
    // A function-local static, so the agent is built once, on first use, even when several threads
    // send at the same time.
    static const util::http::Agent instance(util::http::AgentOptions{
        .timeout = std::chrono::seconds(3),
        .connect_timeout = std::chrono::seconds(3),
    });
    return instance;
}

void set_profile_lookup(ProfileLookup lookup) {
    g_profile_lookup.store(lookup);
}

void send(std::vector<event::ErrorEvent> events, Bounds bounds) {
    if (events.empty()) {
        return;
    }
    // Without an endpoint the events are dropped here, before any redaction work.
    const auto url = endpoint();
    if (!url) {
        return;
    }
    const auto user = read_profile();
    std::optional<std::string> name;
    // A blank name such as "  " is not passed to redaction, so whitespace is never treated as text
    // to hide.
    if (user && !util::text::trim(user->name).empty()) {
        name = user->name;
    }

    for (event::ErrorEvent& e : events) {
        if (e.message) {
            e.message = redact::redact(*e.message, name, text_limit);
        }
        if (e.backtrace) {
            e.backtrace = redact::redact(*e.backtrace, name, backtrace_limit);
        }
        if (e.chain) {
            e.chain = redact::redact(*e.chain, name, text_limit);
        }
        // Computed after redaction, so the fingerprint comes from the redacted message and not the
        // raw one.
        e.fingerprint =
            redact::fingerprint(event::kind_word(e.kind), e.code, e.location, e.message);
    }

    Runtime& rt = runtime();
    event::Batch batch;
    {
        // Only the install id is read under the config lock.
        std::lock_guard lock(rt.config_mutex);
        batch.install_id = rt.config.install_id;
    }
    batch.session_id = rt.session_id;
    batch.app_version = std::string(util::build_info::version);
    batch.build_sha = std::string(util::build_info::build_sha());
    batch.os = std::string(event::os_name());
    batch.os_version = redact::os_version();
    batch.arch = std::string(event::arch_name());
    batch.sent_at = util::clock::now_ms();
    batch.previous_version = rt.previous_version();
    if (user) {
        batch.profile = event::profile_from(user->field, user->institution);
    }
    batch.events = std::move(events);

    const event::Encoded encoded = event::encode(batch);
    if (!encoded.json) {
        diagnostics::log_error("telemetry.encode", encoded.error);
        return;
    }
    const util::http::Result result = agent().send(util::http::Request{
        .method = "POST",
        .url = *url,
        .headers = {{"content-type", "application/json"}},
        .body = *encoded.json,
        .timeout = bounds.limit,
        .connect_timeout = bounds.limit,
        .cancel = bounds.cancel,
    });
    // A send cancelled through bounds.cancel, for example when the queue stops, ends without a log
    // line.
    if (!result.ok() && result.error().kind == util::http::ErrorKind::Cancelled) {
        return;
    }
    if (!result.ok()) {
        diagnostics::log_error("telemetry.send", result.error().text);
    } else if (const long status = result.response().status; status >= 400 && status <= 599) {
        diagnostics::log_error("telemetry.send",
                               "the server answered with status " + std::to_string(status));
    }
}

void sender_loop(queue::Queue& queue) {
    while (!queue.stopped().load()) {
        // Wakes after 30 s or when the queue signals; the stop check after it keeps a stop that
        // ended the wait from starting one more send.
        queue.wait_for(interval);
        if (queue.stopped().load()) {
            return;
        }
        try {
            if (!active()) {
                continue;
            }
            auto events = queue.drain(batch_limit);
            // Checked again after draining: if telemetry turned off in between, the drained events
            // are dropped unsent.
            if (!active()) {
                continue;
            }
            // Passing the stop flag lets a stopping queue cancel a request already in flight.
            send(std::move(events), {.cancel = &queue.stopped()});
        } catch (...) {
            // This thread must outlive its own failures; the panic is reported as contained.
            diagnostics::GuardScope contained;
            diagnostics::contain_panic("telemetry.sender", std::current_exception());
        }
    }
}

void flush(Bounds bounds) {
    if (!active()) {
        return;
    }
    send(runtime().queue.drain(queue::Queue::all), bounds);
}

bool flush_within(std::chrono::milliseconds limit) {
    struct State {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    // Shared with the helper thread so the state stays alive when the wait times out and the
    // thread finishes later.
    auto state = std::make_shared<State>();
    try {
        std::thread([state] {
            try {
                // Exceptions are swallowed so done is still set and the waiter is still woken.
                flush();
            } catch (...) {
            }
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->done_changed.notify_all();
        }).detach();
    } catch (const std::exception&) {
        // If the thread cannot start, nothing is sent and the call returns false.
        return false;
    }
    std::unique_lock lock(state->mutex);
    // True only if done was set within limit; the predicate also catches a notify sent before the
    // wait began.
    return state->done_changed.wait_for(lock, limit, [&] { return state->done; });
}

} // namespace telemetry::sender
