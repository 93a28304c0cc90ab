/*
 * Writes throttled error lines to errors.log and queues user-facing toast texts for failed saves.
 * log_error passes each context label through one Throttle, stamps the line with UTC time and
 * hands it to append_log_text. write_failed logs the error, forwards it to the report sink and,
 * through a second Throttle, adds its message to a bounded, de-duplicated queue.
 * take_pending_errors drains that queue, and subscribers are notified after each addition.
 */
#include "diagnostics/log.h"

#include "diagnostics/guards.h"
#include "diagnostics/report_sink.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/poison_mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace diagnostics {
namespace {

// Whole seconds are compared after truncation: a label passed at t=0 is refused at 4.9 s (4 < 5)
// and passes again at 5.2 s (5 is not < 5).
constexpr std::chrono::seconds throttle_window{5};
// Checked before each append: a file already over this size is emptied, then the new text is
// written to it.
constexpr uintmax_t max_log_bytes = 1'000'000;
// Once this many texts wait, further toasts are dropped until take_pending_errors empties the
// queue.
constexpr size_t max_pending_toasts = 8;

// Label -> monotonic time its last line (or toast) was let through.
class Throttle {
public:
    // True when `label` may pass now; records the time when it does.
    bool pass(std::string_view label) {
        const auto now = util::clock::mono_now();
        auto guard = mutex_.lock();
        // A poisoned lock lets every label through, so logging goes on unthrottled rather than
        // stopping.
        if (guard.was_poisoned()) {
            return true;
        }
        // The std::less<> comparator lets a string_view find an entry without building a
        // std::string; one is built only when a time is recorded.
        auto it = last_.find(label);
        if (it != last_.end() &&
            std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < throttle_window) {
            return false;
        }
        // Only a call that passes records its time, so refused calls never extend the window.
        last_.insert_or_assign(std::string(label), now);
        return true;
    }

private:
    util::PoisonMutex mutex_;
    // Entries are never removed, one per distinct label.
    std::map<std::string, util::clock::MonoTime, std::less<>> last_;
};

Throttle& log_throttle() {
    static Throttle t;
    return t;
}

// Kept apart from log_throttle because write_failed first sends the same context through
// log_error; a shared throttle would then refuse every toast.
Throttle& toast_throttle() {
    static Throttle t;
    return t;
}

struct PendingErrors {
    util::PoisonMutex mutex;
    std::vector<std::string> texts;
};

PendingErrors& pending_errors() {
    static PendingErrors p;
    return p;
}

util::Observers<>& toast_observers() {
    static util::Observers<> list;
    return list;
}

// The lock is released before observers run, so an observer may take the queue, which locks the
// same mutex. The callback given to notify logs any error it is handed under
// diagnostics.toast_queued.
void queue_toast(std::string text) {
    {
        auto& pending = pending_errors();
        auto guard = pending.mutex.lock();
        if (guard.was_poisoned()) {
            return;
        }
        // A text equal to one still waiting is dropped, so the same message queued twice before it
        // is taken shows once.
        if (pending.texts.size() >= max_pending_toasts ||
            std::find(pending.texts.begin(), pending.texts.end(), text) != pending.texts.end()) {
            return;
        }
        pending.texts.push_back(std::move(text));
    }
    toast_observers().notify([](std::exception_ptr error) {
        log_error("diagnostics.toast_queued", panic_message(error));
    });
}

} // namespace

void append_log_text(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A missing file sets ec, which skips the truncation; the open below then creates it.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > max_log_bytes) {
        std::filesystem::resize_file(path, 0, ec);
    }
    // One write on an O_APPEND descriptor keeps concurrent lines whole.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

std::optional<std::filesystem::path> log_path() {
    auto dir = util::paths::data_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "errors.log";
}

void log_error(std::string_view context, std::string_view error) {
    if (!log_throttle().pass(context)) {
        return;
    }
    const auto path = log_path();
    if (!path) {
        return;
    }
    // Formatted with the same pattern as the panic.log header, so both files sort the same way.
    std::string line = util::clock::format_utc(util::clock::now_secs(), "%Y-%m-%d %H:%M:%S");
    line.append(" [").append(context).append("] ").append(error).push_back('\n');
    append_log_text(*path, line);
}

void log_error(std::string_view context, const std::exception& error) {
    log_error(context, std::string_view(error.what()));
}

void log_error(std::string_view context, const std::error_code& error) {
    log_error(context, error.message());
}

void write_failed(std::string_view context, std::string_view message, std::string_view error) {
    log_error(context, error);
    report_write_failed(context, error);
    if (toast_throttle().pass(context)) {
        queue_toast(std::string(message));
    }
}

void write_failed(std::string_view context, std::string_view message, const std::exception& error) {
    write_failed(context, message, std::string_view(error.what()));
}

void write_failed(std::string_view context, std::string_view message,
                  const std::error_code& error) {
    write_failed(context, message, error.message());
}

util::Subscription on_toast_queued(std::function<void()> on_queued) {
    return toast_observers().add(std::move(on_queued));
}

std::vector<std::string> take_pending_errors() {
    auto& pending = pending_errors();
    auto guard = pending.mutex.lock();
    if (guard.was_poisoned()) {
        return {};
    }
    // The queue is left empty and its old contents are returned in insertion order.
    return std::exchange(pending.texts, {});
}

} // namespace diagnostics
