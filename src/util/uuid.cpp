#include "util/uuid.h"

#include "util/clock.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace util::uuid {
namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937_64 random{std::random_device{}()};
    uint64_t last_ms = 0;
    // The 74 bits after the timestamp (12 of rand_a, 62 of rand_b), kept to count up from.
    uint64_t high = 0; // 12 bits
    uint64_t low = 0;  // 62 bits
};

Generator& generator() {
    static Generator g;
    return g;
}

} // namespace

std::string v7() {
    Generator& g = generator();
    uint64_t ms, high, low;
    {
        std::lock_guard lock(g.mutex);
        const int64_t now = util::clock::now_ms();
        const uint64_t now_ms = now > 0 ? static_cast<uint64_t>(now) : 0;
        if (now_ms > g.last_ms) {
            g.last_ms = now_ms;
            const uint64_t r = g.random();
            g.high = r & 0xfff;
            // Leave headroom below the top so increments rarely carry into the timestamp.
            g.low = g.random() & 0x1fffffffffffffffULL;
        } else {
            // Same millisecond (or the clock went back): count up from the last id.
            g.low += 1 + (g.random() & 0xffff);
            if (g.low >> 62) {
                g.low &= 0x3fffffffffffffffULL;
                if (++g.high > 0xfff) {
                    g.high = 0;
                    ++g.last_ms;
                }
            }
        }
        ms = g.last_ms & 0xffffffffffffULL;
        high = g.high;
        low = g.low;
    }
    const uint64_t hi = (ms << 16) | (0x7ULL << 12) | high;
    const uint64_t lo = (0x2ULL << 62) | low;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    auto put = [&](uint64_t v, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) {
            out.push_back(digits[(v >> (i * 4)) & 0xf]);
        }
    };
    put(hi >> 32, 8);
    out.push_back('-');
    put((hi >> 16) & 0xffff, 4);
    out.push_back('-');
    put(hi & 0xffff, 4);
    out.push_back('-');
    put(lo >> 48, 4);
    out.push_back('-');
    put(lo & 0xffffffffffffULL, 12);
    return out;
}

} // namespace util::uuid
