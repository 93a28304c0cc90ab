/*
 * Turns a seed into a deterministic wave picture. art_hash folds up to three texts into the seed.
 * art_layout reads successive SplitMix64 draws from it for the band count, spacing, wave
 * parameters, grain and tilt. render_art evaluates the bands at time t, maps each tilted, zoomed
 * pixel into a band gap, and dithers that density into solid colour or white.
 */
#include "ui/components/onboarding_art.h"

#include <algorithm>
#include <cmath>

namespace components::onboarding_art {
namespace {

// SipHash-1-3 over a stream of bytes written in pieces, with a zero key.
class SipHasher13 {
public:
    void write(std::string_view bytes) {
        for (const char c : bytes) {
            write_byte(static_cast<uint8_t>(c));
        }
    }

    void write_byte(uint8_t byte) {
        // Bytes are packed little-endian into a 64-bit word, and each full word of 8 goes through
        // one compression.
        tail_ |= static_cast<uint64_t>(byte) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }

    uint64_t finish() {
        // The last word holds the 0 to 7 leftover bytes, with the total length modulo 256 in its
        // top byte. Then come one compression, the 0xff into v2 and three finishing rounds.
        const uint64_t last = tail_ | (static_cast<uint64_t>(length_ & 0xff) << 56);
        compress(last);
        v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) {
            round();
        }
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    void compress(uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    uint64_t v0_ = 0x736f6d6570736575ULL;
    uint64_t v1_ = 0x646f72616e646f6dULL;
    uint64_t v2_ = 0x6c7967656e657261ULL;
    uint64_t v3_ = 0x7465646279746573ULL;
    uint64_t tail_ = 0;
    uint64_t length_ = 0;
};

// SplitMix64: draw k counted from a state S is mix(S + k·γ).
constexpr uint64_t gamma = 0x9E3779B97F4A7C15ULL;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t draw(uint64_t state, uint64_t k) {
    return mix(state + k * gamma);
}

// 24 random bits as a value in [0, 1).
float unit(uint64_t drawn) {
    return static_cast<float>(drawn >> 40) / 16777216.0f;
}

constexpr float tau = 6.28318530718f;
constexpr float degree = 0.017453292f;
// The picture is enlarged this much around its centre, so the tilt leaves no corner empty.
constexpr float zoom = 1.16f;

constexpr uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

} // namespace

uint64_t art_hash(std::string_view a, std::string_view b, std::string_view c) {
    SipHasher13 hasher;
    hasher.write(a);
    // A separator follows every text, so ("ab", "") and ("a", "b") hash different byte streams.
    hasher.write_byte(0xFF);
    hasher.write_byte(0x1F);
    hasher.write(b);
    hasher.write_byte(0xFF);
    hasher.write_byte(0x1F);
    hasher.write(c);
    hasher.write_byte(0xFF);
    return hasher.finish();
}

ArtLayout art_layout(uint64_t seed) {
    ArtLayout layout;
    uint64_t state = seed;
    layout.grain = 0.01f + 0.02f * unit(draw(state, 1));
    const int n = 3 + static_cast<int>(draw(state, 2) & 1);
    layout.top_margin = 0.16f + 0.14f * unit(draw(state, 3));
    // Bands share what lies below the top margin. With a margin of 0.2 and four bands the spacing
    // is 0.2, and band i sits near 0.2 + 0.2·i.
    layout.spacing = (1.0f - layout.top_margin) / static_cast<float>(n);
    // Skipping the three draws already used makes the bands read draws 4 to 16, 17 to 29 and so
    // on, so no draw is read twice.
    state += 3 * gamma;

    const float u = layout.top_margin;
    const float c = layout.spacing;
    for (int i = 0; i < n; ++i) {
        const auto U = [state](uint64_t k) { return unit(draw(state, k)); };
        Band band{};
        band.amplitude = c * (0.1f + 0.12f * U(1));
        band.speed = 0.3f + 0.6f * U(2);
        // Odd bands run the other way, so neighbours drift against each other.
        if (i % 2 == 1) {
            band.speed = -band.speed;
        }
        band.base = u + c * static_cast<float>(i) + c * (0.24f * U(3) - 0.12f);
        band.frequency = 0.8f + 1.6f * U(4);
        band.phase = tau * U(5);
        band.amplitude2 = (0.25f + 0.1f * U(6)) * band.amplitude;
        band.frequency2 = 2.2f + 2.3f * U(7);
        band.phase2 = tau * U(8);
        band.speed2 = (0.4f + 0.4f * U(9)) * band.speed;
        band.swell_depth = 0.1f + 0.08f * U(10);
        band.swell_speed = 0.15f + 0.25f * U(11);
        band.swell_phase = tau * U(12);
        // Before the random factor, strength grows from 0.7 at the top band to 1.1 at the bottom.
        // Clamped to [0.5, 1], a top band ends between 0.63 and 0.805.
        const float rise =
            0.7f + 0.4f * static_cast<float>(i) / static_cast<float>(std::max(n - 1, 1));
        band.strength = std::clamp(rise * (0.9f + 0.25f * U(13)), 0.5f, 1.0f);
        layout.bands.push_back(band);
        state += 13 * gamma;
    }

    // Draws 1 and 2 after the last band give a tilt of 4° to 9° and its sign.
    const float w = (4.0f + 5.0f * unit(draw(state, 1))) * degree;
    layout.tilt = (draw(state, 2) & 1) != 0 ? -w : w;
    return layout;
}

ArtImage render_art(uint64_t seed, uint32_t colour, uint32_t size, float t) {
    ArtImage image;
    image.size = size;
    // A zero size returns an empty pixel buffer and avoids dividing by zero below.
    if (size == 0) {
        return image;
    }
    const ArtLayout layout = art_layout(seed);
    const size_t n = layout.bands.size();
    const size_t N = size;
    const float Nf = static_cast<float>(size);

    // Each band's height at each column, once per call; the pixel loop only looks them up.
    std::vector<float> heights(n * N);
    for (size_t b = 0; b < n; ++b) {
        const Band& band = layout.bands[b];
        // The swell scales only the primary wave's amplitude, up or down by its depth, over time.
        const float swell =
            1.0f + band.swell_depth * std::sin(band.swell_speed * t + band.swell_phase);
        for (size_t j = 0; j < N; ++j) {
            const float x = (static_cast<float>(j) + 0.5f) / Nf;
            heights[b * N + j] =
                band.base +
                band.amplitude * swell *
                    std::sin(band.phase + tau * band.frequency * x + band.speed * t) +
                band.amplitude2 *
                    std::sin(band.phase2 + tau * band.frequency2 * x + band.speed2 * t);
        }
    }

    const uint8_t red = static_cast<uint8_t>((colour >> 16) & 0xff);
    const uint8_t green = static_cast<uint8_t>((colour >> 8) & 0xff);
    const uint8_t blue = static_cast<uint8_t>(colour & 0xff);
    const float s = std::sin(layout.tilt);
    const float k = std::cos(layout.tilt);
    const float h = Nf / 2.0f;
    const int64_t last_column = static_cast<int64_t>(N) - 1;

    image.rgba.resize(N * N * 4);
    uint8_t* out = image.rgba.data();
    for (size_t r = 0; r < N; ++r) {
        const float dy = static_cast<float>(r) + 0.5f - h;
        const uint8_t* thresholds = bayer[r % 8];
        for (size_t q = 0; q < N; ++q, out += 4) {
            const float dx = static_cast<float>(q) + 0.5f - h;
            // Each pixel's offset from the centre is rotated by the tilt and scaled by zoom about
            // the middle. The horizontal result picks a heights column, clamped to the first or
            // last.
            const float across = (((h + s * dy + k * dx) / Nf - 0.5f) * zoom + 0.5f) * Nf;
            const size_t j = static_cast<size_t>(
                std::clamp<int64_t>(static_cast<int64_t>(across), 0, last_column));
            const float y = ((h + k * dy - s * dx) / Nf - 0.5f) * zoom + 0.5f;

            float density;
            if (y < heights[j]) {
                density = layout.grain;
            } else {
                // Picks the band just before the first one whose line lies below y; when none
                // does, the bottom band.
                size_t b = n - 1;
                for (size_t m = 1; m < n; ++m) {
                    if (heights[m * N + j] > y) {
                        b = m - 1;
                        break;
                    }
                }
                const float lo = heights[b * N + j];
                const float hi = b + 1 < n ? heights[(b + 1) * N + j] : 1.0f;
                // f is y's place in the gap down to the next band, or to the bottom for the last
                // band. An empty gap gives NaN, taken as 0. Halfway down a gap, 2.2·0.5 = 1.1 caps
                // at full strength.
                float f = (y - lo) / (hi - lo);
                f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
                density = std::min(2.2f * f, 1.0f) * layout.bands[b].strength;
            }

            // Each table entry over 64 is this pixel's threshold, repeating every 8 pixels both
            // ways. The pixel takes the colour where its threshold is under the density, white
            // otherwise, always opaque.
            const float threshold = static_cast<float>(thresholds[q % 8]) / 64.0f;
            const bool inked = threshold < density;
            out[0] = inked ? red : 255;
            out[1] = inked ? green : 255;
            out[2] = inked ? blue : 255;
            out[3] = 255;
        }
    }
    return image;
}

} // namespace components::onboarding_art
