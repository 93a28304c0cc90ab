#include "util/clock.h"

#include <atomic>
#include <ctime>

namespace util::clock {
namespace {

std::atomic<const Source*> g_source{nullptr};

} // namespace

void set_source(const Source* source) {
    g_source.store(source);
}

int64_t now_ms() {
    if (const Source* s = g_source.load()) {
        return s->wall_ms();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_secs() {
    const int64_t ms = now_ms();
    // Floor division, so instants before 1970 land in the second they belong to.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

MonoTime mono_now() {
    if (const Source* s = g_source.load()) {
        return s->mono();
    }
    return std::chrono::steady_clock::now();
}

std::string format_utc(int64_t unix_secs, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

} // namespace util::clock
