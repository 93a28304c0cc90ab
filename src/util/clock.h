#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Every "now" of the program goes through this module, so that throttles, timers and
// same-second rules can be tested without sleeping.
namespace util::clock {

using MonoTime = std::chrono::steady_clock::time_point;

class Source {
public:
    virtual ~Source() = default;
    // Wall-clock time as unix milliseconds (UTC).
    virtual int64_t wall_ms() const = 0;
    virtual MonoTime mono() const = 0;
};

// Replaces the clock for the whole process; nullptr restores the system clock.
void set_source(const Source* source);

int64_t now_ms();
int64_t now_secs();
MonoTime mono_now();

// Formats unix seconds in UTC with strftime conversions ("%Y-%m-%d %H:%M:%S").
std::string format_utc(int64_t unix_secs, const char* format);

} // namespace util::clock
