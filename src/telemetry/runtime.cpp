/*
 * Holds the process-wide telemetry state and the paths by which errors become queued events. The
 * Runtime loads the stored settings on first use; init records the running version, routes
 * diagnostics' reports here and starts the sender thread. track_error and record_panic check
 * active() and push an event masked by build_event onto the queue the sender drains. Consent
 * changes update memory under config_mutex, and the file is then written from a copy after the
 * lock is released.
 */
#include "telemetry/runtime.h"

#include "diagnostics/guards.h"
#include "diagnostics/report_sink.h"
#include "telemetry/redact.h"
#include "telemetry/sender.h"
#include "util/build_info.h"
#include "util/config.h"
#include "util/text.h"
#include "util/threads.h"
#include "util/uuid.h"

#include <cstdlib>
#include <thread>

namespace telemetry {
namespace {

constexpr size_t text_limit = 512;
constexpr size_t backtrace_limit = 4096;

} // namespace

// The settings come from disk once, on the first runtime() call; after that the file changes only
// through save.
Runtime::Runtime()
    : session_id(util::uuid::v7()), start(util::clock::mono_now()), config(config::load()) {}

std::optional<std::string> Runtime::previous_version() const {
    std::lock_guard lock(previous_mutex_);
    return previous_version_;
}

void Runtime::set_previous_version(std::string version) {
    std::lock_guard lock(previous_mutex_);
    // Only the first value sticks, so a later call cannot replace the version found at start.
    if (!previous_version_) {
        previous_version_ = std::move(version);
    }
}

Runtime& runtime() {
    // Never destroyed: late panics (and a crash path's flush) use it until the process
    // is gone.
    static Runtime* const instance = new Runtime();
    return *instance;
}

void connect_diagnostics() {
    diagnostics::set_report_sink({
        .write_failed =
            [](std::string_view context, std::string_view error) {
                track_error(ErrorKind::Other, context, "diagnostics/write_failed",
                            std::string(error), std::nullopt);
            },
        .panic = &record_panic,
        .flush = [](std::chrono::milliseconds limit) { sender::flush_within(limit); },
    });
}

void init() {
    connect_diagnostics();
    Runtime& rt = runtime();
    config::Config copy;
    {
        std::lock_guard lock(rt.config_mutex);
        // With last_version 1.2 and this build at 1.3, 1.2 is recorded as previous; a first run,
        // or a restart of the same build, records none.
        if (rt.config.last_version && *rt.config.last_version != util::build_info::version) {
            rt.set_previous_version(*rt.config.last_version);
        }
        rt.config.last_version = std::string(util::build_info::version);
        copy = rt.config;
    }
    // Saved from a copy after unlocking, so file I/O never happens while config_mutex is held.
    config::save(copy);

    // exchange lets only the first init() start a thread; the flag stays set even if thread
    // creation throws.
    if (!rt.sender_started.exchange(true)) {
        try {
            rt.sender = std::thread([] {
                util::threads::set_current_name("telemetry");
                sender::sender_loop(runtime().queue);
            });
        } catch (const std::exception&) {
            // Events still queue and leave with the synchronous flushes.
        }
    }
}

void shut_down() {
    Runtime& rt = runtime();
    // Stopping first wakes the sender out of any wait, so the join need not sit out the rest of
    // its timeout.
    rt.queue.stop();
    if (rt.sender.joinable()) {
        rt.sender.join();
    }
}

bool preference() {
    Runtime& rt = runtime();
    std::lock_guard lock(rt.config_mutex);
    return rt.config.enabled;
}

void set_enabled(bool enabled) {
    Runtime& rt = runtime();
    config::Config copy;
    {
        std::lock_guard lock(rt.config_mutex);
        rt.config.enabled = enabled;
        copy = rt.config;
    }
    config::save(copy);
    if (!enabled) {
        // Drops events gathered while consent was on; the notify below wakes a waiting sender
        // either way.
        rt.queue.clear();
    }
    rt.queue.notify_all();
}

std::optional<std::string> endpoint() {
    if (const char* value = std::getenv("TAVREL_TELEMETRY_URL")) {
        const std::string_view url(value);
        // An override that is not valid UTF-8, or is blank, falls back to the built-in endpoint.
        if (util::text::is_valid_utf8(url) && !util::text::trim(url).empty()) {
            return std::string(url);
        }
    }
    return "https://" + std::string(util::config::telemetry_host) + "/v1/telemetry/desktop";
}

bool active() {
    if (!preference()) {
        return false;
    }
    return endpoint().has_value();
}

event::ErrorEvent build_event(ErrorKind kind, std::string_view code, std::string location,
                              bool fatal, std::optional<std::string> message,
                              std::optional<std::string> chain) {
    Runtime& rt = runtime();
    event::ErrorEvent e;
    // No name term is passed, so only the home folder, links and e-mails are masked, and the text
    // is cut to 512 characters.
    e.location = redact::redact(location, std::nullopt, text_limit);
    if (message) {
        e.message = redact::redact(*message, std::nullopt, text_limit);
    }
    // Built from the masked location and message, so the same error seen under different home
    // folders or links gets one fingerprint.
    e.fingerprint = redact::fingerprint(event::kind_word(kind), code, e.location, e.message);
    e.id = util::uuid::v7();
    e.ts = util::clock::now_ms();
    e.thread = util::threads::current_name().value_or("unnamed");
    const auto elapsed = util::clock::mono_now() - rt.start;
    // Clamped at zero before the cast to unsigned, so a negative difference cannot wrap to a huge
    // value.
    e.uptime_ms = static_cast<uint64_t>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    if (chain) {
        e.chain = redact::redact(*chain, std::nullopt, text_limit);
    }
    e.kind = kind;
    e.code = std::string(code);
    e.fatal = fatal;
    return e;
}

void track_error(ErrorKind kind, std::string_view code, std::string_view location,
                 std::optional<std::string> message, std::optional<std::string> chain) {
    if (!active()) {
        return;
    }
    runtime().queue.push(build_event(kind, code, std::string(location), false, std::move(message),
                                     std::move(chain)));
}

void record_panic(std::string_view message, std::string_view location, std::string_view backtrace) {
    if (!active()) {
        return;
    }
    const bool fatal = diagnostics::open_guards().load() == 0;
    auto e = build_event(ErrorKind::Panic, "panic", std::string(location), fatal,
                         std::string(message), std::nullopt);
    // Backtraces get a larger cap than the other texts: 4096 characters against 512.
    e.backtrace = redact::redact(backtrace, std::nullopt, backtrace_limit);
    runtime().queue.push(std::move(e));
}

} // namespace telemetry
