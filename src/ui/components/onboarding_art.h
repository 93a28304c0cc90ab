#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The onboarding card's picture: slowly moving layered waves in one colour on white, drawn
// as an ordered dither. The same seed always gives the same bands; the time moves the waves.
// Pure computation: no state, no input or output, no failure.
namespace components::onboarding_art {

// One layer of the picture. Heights are fractions of the picture's height (0 top, 1 bottom);
// phases and drifts are radians and radians per second.
struct Band {
    float base;
    float amplitude;
    float frequency;
    float phase;
    float speed;
    float amplitude2;
    float frequency2;
    float phase2;
    float speed2;
    float swell_depth;
    float swell_speed;
    float swell_phase;
    float strength;
};

// What a seed decides: the faint grain above the bands, the bands from top to bottom (3 or
// 4), and the tilt of the whole picture.
struct ArtLayout {
    float grain = 0;
    float top_margin = 0;
    float spacing = 0;
    std::vector<Band> bands;
    // Radians; positive turns the picture one way, negative the other, 4° to 9° either way.
    float tilt = 0;
};

// An image of size × size pixels, 8-bit RGBA, rows top to bottom, pixels left to right.
struct ArtImage {
    uint32_t size = 0;
    std::vector<uint8_t> rgba;
};

// A 64-bit seed from up to three texts (SipHash-1-3 with a zero key over each text's UTF-8
// bytes followed by 0xFF, with 0x1F between the texts).
uint64_t art_hash(std::string_view a, std::string_view b, std::string_view c);

ArtLayout art_layout(uint64_t seed);

// The picture for `seed` in `colour` (0xRRGGBB) at time `t` seconds.
ArtImage render_art(uint64_t seed, uint32_t colour, uint32_t size, float t);

} // namespace components::onboarding_art
