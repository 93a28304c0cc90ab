#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// A panic here is an exception that escapes the code it was thrown in. The guards contain it:
// the screen, start-up job or task ends, the rest of the program goes on.
namespace diagnostics {

// The text of a panic's payload: what() of a standard exception, a thrown literal or
// std::string; "unknown panic payload" for anything else.
std::string panic_message(std::exception_ptr payload);

// Render keys ("screen.library") whose view last panicked while rendering.
bool render_failed(std::string_view key);
void mark_render_failed(std::string_view key);
void clear_render_failed(std::string_view key);

// Guarded sections (renders, start-up jobs, tasks) open right now, over all threads. A panic
// seen while one is open is contained, not fatal.
std::atomic<uint64_t>& open_guards();

// Keeps the counter of open guards raised while guarded code runs.
class GuardScope {
public:
    GuardScope();
    ~GuardScope();
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};

// Called for every panic a guard contains, before the guard logs it; the panic hook
// installs one so contained panics reach panic.log and telemetry too. Returns the observer
// it replaces.
using PanicObserver = void (*)(std::exception_ptr payload);
PanicObserver set_panic_observer(PanicObserver observer);

// Reports a contained panic: the observer, then one errors.log line under `label`.
void contain_panic(std::string_view label, std::exception_ptr payload);

// Runs a view's render step under its render key. True when it returned normally; false when
// the key was already marked failed (the step is not called) or the step panicked (the panic
// is logged under the key and the key is marked failed). The caller shows the error card
// whenever it gets false.
bool render_guard(std::string_view key, const std::function<void()>& render_step);

// Runs a synchronous job (a start-up job) now. Yields the job's value, or nothing when it
// panicked; a job without a value yields whether it completed.
template <class Job>
auto catch_(std::string_view label, Job&& job) {
    using R = std::invoke_result_t<Job&>;
    GuardScope scope;
    if constexpr (std::is_void_v<R>) {
        try {
            job();
            return true;
        } catch (...) {
            contain_panic(label, std::current_exception());
            return false;
        }
    } else {
        try {
            return std::optional<R>(job());
        } catch (...) {
            contain_panic(label, std::current_exception());
            return std::optional<R>();
        }
    }
}

// Wraps a task body so that a panic inside ends the task with a log line under `label`
// ("task.app.1"); the label must outlive the task (a literal).
template <class Body>
auto catch_async(std::string_view label, Body body) {
    return [label, body = std::move(body)]() mutable {
        GuardScope scope;
        try {
            body();
        } catch (...) {
            contain_panic(label, std::current_exception());
        }
    };
}

} // namespace diagnostics
