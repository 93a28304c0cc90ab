#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QObject;

// Every "now" and every delay of the program goes through this module, so that throttles,
// timers and same-second rules can be tested without sleeping.
namespace util::clock {

using MonoTime = std::chrono::steady_clock::time_point;

class Source {
public:
    virtual ~Source() = default;
    // Wall-clock time as unix milliseconds (UTC).
    virtual int64_t wall_ms() const = 0;
    virtual MonoTime mono() const = 0;
    // Waits `duration` on this clock: the system clock sleeps; a test clock may move instead.
    virtual void sleep_for(std::chrono::milliseconds duration) const;
    // Waits on `wake`, with `lock` held, until it is notified or `deadline` comes on this
    // clock; may return early, so callers look again. The system clock sleeps until then; a
    // test clock, which real time does not move, looks at itself again after a moment.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            MonoTime deadline) const;
    // Runs `fire` once `delay` has passed on this clock, on the thread of `context`, unless
    // `context` is destroyed first. By default a Qt timer on the system's monotonic time; a
    // test clock fires its timers as it is moved on.
    virtual void start_timer(QObject& context, std::chrono::milliseconds delay,
                             std::function<void()> fire);
};

// Replaces the clock for the whole process; nullptr restores the system clock.
void set_source(Source* source);

int64_t now_ms();
int64_t now_secs();
MonoTime mono_now();
// The program's waits between polls, so tests can stand in a clock that does not really wait.
void sleep_for(std::chrono::milliseconds duration);
// A wait on a condition variable that ends by `deadline` on the program's clock (see
// Source::wait_until): threads that wait for a period of the program's time.
void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                MonoTime deadline);

// Runs `fire` on the thread of `context` (the UI thread) once `delay` has passed, unless
// `context` is destroyed first. Code outside this module delays through diagnostics::after,
// which adds the guard.
void after(QObject& context, std::chrono::milliseconds delay, std::function<void()> fire);

// Formats unix seconds in UTC with strftime conversions ("%Y-%m-%d %H:%M:%S").
std::string format_utc(int64_t unix_secs, const char* format);
// The same in the machine's local time zone, for names the user reads as local time
// ("%Y-%m-%d-%H%M%S").
std::string format_local(int64_t unix_secs, const char* format);

// Stored seconds as records carry them: unchanged within the years 1 to 9999 (UTC), the range
// the labels below can show; 0 (1970-01-01 00:00:00 UTC) outside it.
int64_t within_calendar(int64_t unix_secs);

// Labels in the machine's local time zone, with English month names whatever the locale:
// "Mar 5, 2024" and "Mar 5, 2024, 3:07 PM". Seconds outside the calendar range show as 1970.
std::string local_date_label(int64_t unix_secs);
std::string local_date_time_label(int64_t unix_secs);

} // namespace util::clock
