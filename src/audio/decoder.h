#pragma once

#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

// Audio files decoded to samples, through Qt Multimedia (GStreamer on Linux): the formats the
// system's plugins read (WAV, FLAC, MP3, Ogg, M4A and more).
namespace audio::decoder {

// Decoded samples as they come: interleaved frames of `channels` samples in [-1, 1].
struct Block {
    std::span<const float> samples;
    uint32_t channels = 0;
    uint32_t sample_rate = 0; // 0 when the decoder does not say
};

// Decodes the whole file, handing each block to `on_block` in order; a block holds whole
// frames. `on_block` returning false stops the decode, which then fails with "stopped". Fails
// with the decoder's error text (a file it cannot read, a codec without a plugin). Blocks
// while it runs its own event loop, so any thread may call it once the application object
// exists. A file without samples decodes to no block at all.
util::Result<void> decode(const std::filesystem::path& file,
                          const std::function<bool(const Block&)>& on_block);

} // namespace audio::decoder
