/*
 * Tests the seeded onboarding picture. art_hash turns three texts into a 64-bit seed, and
 * art_layout derives the tilt, grain, margin, spacing and per-band drift and density from that
 * seed. render_art then dithers a square RGBA image in one colour at a given time. The tests pin
 * one seed and the layout it yields, check that rendering is repeatable for equal inputs and
 * changes with time and seed, and compare the top rows pixel by pixel against an ordered threshold
 * table.
 */
#include "ui/components/onboarding_art.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace components::onboarding_art;

namespace {

// The hash of three empty texts. The layout and pixel tests below start from it, so they all check
// one exact layout.
constexpr uint64_t empty_seed = 0x1B00ACCA120FE8E0ULL;

// Thresholds that the pixel test compares, as value / 64, against the grain, indexed by row % 8
// and column % 8.
constexpr uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

bool inked(const ArtImage& image, uint32_t row, uint32_t column) {
    // Offset of a pixel's red byte: four bytes per pixel, rows `size` pixels long. Only white and
    // the given colour occur, so any red other than 255 means ink.
    return image.rgba[(static_cast<size_t>(row) * image.size + column) * 4] != 255;
}

} // namespace

TEST(OnboardingArt, TheSeedOfThreeEmptyTextsIsPinned) {
    EXPECT_EQ(art_hash("", "", ""), empty_seed);
    // Every text and its place count.
    const std::set<uint64_t> seeds = {art_hash("", "", ""),   art_hash("a", "", ""),
                                      art_hash("", "a", ""),  art_hash("", "", "a"),
                                      art_hash("ab", "", ""), art_hash("a", "b", "")};
    // Six distinct seeds. ("ab","","") differing from ("a","b","") shows that where one text ends
    // and the next begins changes the hash.
    EXPECT_EQ(seeds.size(), 6u);
}

TEST(OnboardingArt, TheEmptySeedGivesFourBandsTiltedAboutFourPointTwoDegrees) {
    const ArtLayout layout = art_layout(empty_seed);
    ASSERT_EQ(layout.bands.size(), 4u);
    // 0.017453292 is one degree in radians, so this compares the tilt in degrees.
    EXPECT_NEAR(layout.tilt / 0.017453292f, 4.21f, 0.01f);
    EXPECT_NEAR(layout.grain, 0.01129f, 1e-5f);
    EXPECT_NEAR(layout.top_margin, 0.18284f, 1e-5f);
    EXPECT_FLOAT_EQ(layout.spacing, (1.0f - layout.top_margin) / 4.0f);
    for (size_t i = 0; i < layout.bands.size(); ++i) {
        const Band& band = layout.bands[i];
        // Each band near its slot, drifting against its neighbours, at a density in range.
        EXPECT_NEAR(band.base, layout.top_margin + layout.spacing * static_cast<float>(i),
                    0.12f * layout.spacing + 1e-6f);
        // Odd-indexed bands drift with negative speed and even-indexed ones do not, so neighbours
        // move against each other.
        EXPECT_EQ(band.speed < 0, i % 2 == 1);
        EXPECT_GE(band.strength, 0.5f);
        EXPECT_LE(band.strength, 1.0f);
    }
    EXPECT_NEAR(layout.bands[0].base, 0.16324f, 1e-5f);
    EXPECT_FLOAT_EQ(layout.bands[3].strength, 1.0f);
}

TEST(OnboardingArt, TheSamePictureForTheSameInputsAndMovingWavesOverTime) {
    const ArtImage first = render_art(empty_seed, 0x2563EB, 96, 1.5f);
    EXPECT_EQ(first.size, 96u);
    EXPECT_EQ(first.rgba.size(), 96u * 96u * 4u);
    EXPECT_EQ(render_art(empty_seed, 0x2563EB, 96, 1.5f).rgba, first.rgba);
    // Only the time differs from the first render, so the waves must have moved.
    EXPECT_NE(render_art(empty_seed, 0x2563EB, 96, 2.5f).rgba, first.rgba);
    EXPECT_NE(render_art(art_hash("Ada", "", ""), 0x2563EB, 96, 1.5f).rgba, first.rgba);

    // A size of zero gives an empty image rather than a failure.
    const ArtImage none = render_art(empty_seed, 0x2563EB, 0, 0.0f);
    EXPECT_EQ(none.size, 0u);
    EXPECT_TRUE(none.rgba.empty());
}

TEST(OnboardingArt, PixelsAreTheColourOrWhiteFromTheGrainToTheFullBottomBand) {
    const ArtImage image = render_art(empty_seed, 0x2563EB, 768, 0.0f);
    using Pixel = std::tuple<int, int, int, int>;
    std::set<Pixel> colours;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        colours.emplace(image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]);
    }
    // 0x2563EB split into bytes is 37, 99, 235, and every pixel is opaque.
    EXPECT_EQ(colours, (std::set<Pixel>{{37, 99, 235, 255}, {255, 255, 255, 255}}));

    // The top rows lie above every band: only the thresholds below the grain take the colour.
    const float grain = art_layout(empty_seed).grain;
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t q = 0; q < image.size; ++q) {
            // With grain about 0.01129, only threshold 0 inks (0/64 = 0 < 0.0113); the next, 1/64
            // ≈ 0.0156, does not. So one pixel in each 8x8 tile of these rows is coloured.
            EXPECT_EQ(inked(image, r, q), bayer[r % 8][q % 8] / 64.0f < grain)
                << "row " << r << ", column " << q;
        }
    }
    // The bottom row lies deep in the last band, at full density.
    for (uint32_t q = 0; q < image.size; ++q) {
        // The last band's strength is 1.0, so its density leaves no pixel of the bottom row white.
        EXPECT_TRUE(inked(image, image.size - 1, q)) << q;
    }
}
