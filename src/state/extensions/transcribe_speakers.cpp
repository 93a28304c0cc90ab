// Speaker labels for a timed transcript: the recording decoded to 16 kHz mono, the speaker
// pipeline's turns, and the segments labelled and merged by speaker.
#include "state/extensions/diarize.h"
#include "state/extensions/transcribe.h"

#include "audio/decoder.h"
#include "util/fs.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace state::extensions::transcribe {
namespace fs = std::filesystem;

namespace {

// The rate of every sample handed to the speaker pipeline; mono_16k resamples any other source
// rate to it.
constexpr uint32_t pipeline_rate = 16'000;

// How many outputs a stream of input_length samples yields when each output steps ratio inputs,
// rounded down: 44100 samples at ratio 44100/16000 = 2.75625 give exactly 16000.
uint64_t output_length(uint64_t input_length, double ratio) {
    return static_cast<uint64_t>(std::floor(static_cast<double>(input_length) / ratio));
}

} // namespace

// The ratio is source over target, each raised to at least 1 so that a zero rate cannot divide by
// zero; 48000 to 16000 gives 3, so output i sits at input position 3i.
LinearResampler::LinearResampler(uint32_t source_rate, uint32_t target_rate)
    : ratio_(static_cast<double>(std::max<uint32_t>(source_rate, 1)) /
             static_cast<double>(std::max<uint32_t>(target_rate, 1))) {}

// tail_ holds the received inputs from absolute index consumed_ on, and next_ is the absolute
// index of the next output. Output i interpolates between the inputs on either side of position i
// * ratio_.
void LinearResampler::push(std::span<const float> samples, std::vector<float>& out) {
    tail_.insert(tail_.end(), samples.begin(), samples.end());
    const uint64_t total = consumed_ + tail_.size();
    // Outputs below this index belong to the result whatever follows; each also needs its
    // right-hand neighbour, which the end of the input would otherwise supply.
    const uint64_t certain = output_length(total, ratio_);
    while (next_ < certain) {
        const double p = static_cast<double>(next_) * ratio_;
        const auto k = static_cast<uint64_t>(p);
        // The right-hand neighbour has not arrived yet; a later push or finish produces this
        // output.
        if (k + 1 >= total) {
            break;
        }
        // With ratio 2.75625 and next_ = 3: p = 8.26875, k = 8, f = 0.26875, and the output is
        // 0.73125 of input 8 plus 0.26875 of input 9.
        const double f = p - static_cast<double>(k);
        out.push_back(
            static_cast<float>((1 - f) * tail_[k - consumed_] + f * tail_[k + 1 - consumed_]));
        ++next_;
    }
    // Inputs before the position of the next output can never be read again and are dropped, so
    // tail_ stays about one block long. The min keeps consumed_ from passing what has been
    // received.
    const uint64_t keep_from =
        std::min(total, static_cast<uint64_t>(static_cast<double>(next_) * ratio_));
    if (keep_from > consumed_) {
        tail_.erase(tail_.begin(),
                    tail_.begin() + static_cast<std::ptrdiff_t>(keep_from - consumed_));
        consumed_ = keep_from;
    }
}

// Emits the outputs still owed for the whole input, including those whose right neighbour lies
// past the end. With no input at all, length is 0 and nothing is read.
void LinearResampler::finish(std::vector<float>& out) {
    const uint64_t total = consumed_ + tail_.size();
    const uint64_t length = output_length(total, ratio_);
    while (next_ < length) {
        const double p = static_cast<double>(next_) * ratio_;
        const auto k = static_cast<uint64_t>(p);
        // Past the last sample, the last sample stands in as the right neighbour.
        const uint64_t right = std::min(k + 1, total - 1);
        const double f = p - static_cast<double>(k);
        out.push_back(
            static_cast<float>((1 - f) * tail_[k - consumed_] + f * tail_[right - consumed_]));
        ++next_;
    }
}

std::vector<float> resample_linear(std::span<const float> samples, uint32_t source_rate,
                                   uint32_t target_rate) {
    LinearResampler resampler(source_rate, target_rate);
    std::vector<float> out;
    // Reserves exactly the count that push plus finish will produce.
    out.reserve(
        output_length(samples.size(), static_cast<double>(std::max<uint32_t>(source_rate, 1)) /
                                          std::max<uint32_t>(target_rate, 1)));
    resampler.push(samples, out);
    resampler.finish(out);
    return out;
}

util::Result<std::vector<float>> mono_16k(const fs::path& audio,
                                          const std::function<bool()>& cancelled) {
    {
        // The handle is only a check that the path opens as a regular file; it closes at the end
        // of this block, before decoding starts.
        const auto opened = util::fs::open_regular(audio);
        if (!opened) {
            return util::fail("The audio file could not be opened (" + opened.error().message() +
                              ").");
        }
    }
    std::vector<float> out;
    std::vector<float> mono;
    std::optional<LinearResampler> resampler;
    uint32_t rate = 0;
    bool any_frame = false;
    std::string failure;
    // Called once per decoded block; returning false stops the decode.
    const auto decoded = audio::decoder::decode(audio, [&](const audio::decoder::Block& block) {
        if (cancelled && cancelled()) {
            return false;
        }
        // A block that reports 0 channels is treated as mono. Trailing samples that do not fill a
        // whole frame are ignored.
        const size_t channels = std::max<uint32_t>(block.channels, 1);
        const size_t frames = block.samples.size() / channels;
        if (frames == 0) {
            return true;
        }
        // The first block with frames fixes the rate. A rate of 0 or 16 kHz passes the samples
        // through without resampling.
        if (!any_frame) {
            rate = block.sample_rate;
            if (rate != 0 && rate != pipeline_rate) {
                resampler.emplace(rate, pipeline_rate);
            }
        } else if (block.sample_rate != rate) {
            failure = "the sample rate changed part-way";
            return false;
        }
        any_frame = true;
        // Each block is mixed as it comes, so a long stereo recording is never held whole.
        mono.resize(frames);
        for (size_t frame = 0; frame < frames; ++frame) {
            double sum = 0;
            for (size_t c = 0; c < channels; ++c) {
                sum += block.samples[frame * channels + c];
            }
            mono[frame] = static_cast<float>(sum / static_cast<double>(channels));
        }
        if (resampler) {
            resampler->push(mono, out);
        } else {
            out.insert(out.end(), mono.begin(), mono.end());
        }
        return true;
    });
    // Checked before the decoder's own result, so a stop caused by a rate change reports that
    // reason.
    if (!failure.empty()) {
        return util::fail("The audio file could not be decoded (" + failure + ").");
    }
    if (!decoded) {
        return util::fail("The audio file could not be decoded (" + decoded.error() + ").");
    }
    if (!any_frame) {
        return util::fail(std::string("The audio file has no samples."));
    }
    // The last few outputs need the end of the input, so they are only emitted here.
    if (resampler) {
        resampler->finish(out);
    }
    return out;
}

// Blank segments are dropped. Each remaining segment takes the speaker of the turn it overlaps
// longest. A segment at 2–5 s, with turn A at 0–3 s (overlap 1) and turn B at 3–10 s (overlap 2),
// goes to B. Disjoint turns give a negative overlap, so a segment that touches no turn stays
// unlabelled.
std::vector<LabelledSegment> label_segments(std::span<const TimedSegment> segments,
                                            std::span<const diarize::SpeakerTurn> turns) {
    std::vector<LabelledSegment> out;
    for (const TimedSegment& segment : segments) {
        if (util::text::trim(segment.text).empty()) {
            continue;
        }
        std::optional<int64_t> speaker;
        double best = 0;
        for (const diarize::SpeakerTurn& turn : turns) {
            const double overlap = std::min(segment.end, turn.onset + turn.duration) -
                                   std::max(segment.start, turn.onset);
            // Strictly larger: on a tie the turn met first keeps the segment.
            if (overlap > best) {
                best = overlap;
                speaker = turn.speaker;
            }
        }
        // Consecutive segments of the same speaker become one entry that spans both. Unlabelled
        // segments are never merged.
        if (speaker && !out.empty() && out.back().speaker == speaker) {
            out.back().end = segment.end;
            out.back().text += ' ';
            out.back().text += segment.text;
        } else {
            out.push_back({speaker, segment.start, segment.end, segment.text});
        }
    }
    return out;
}

// Speakers are numbered in order of first appearance: ids 7, 3, 7 render as Speaker 1, Speaker 2,
// Speaker 1. Unlabelled entries get no prefix.
std::string render_with_speakers(std::span<const LabelledSegment> segments) {
    std::map<int64_t, int> numbers;
    std::string out;
    for (const LabelledSegment& segment : segments) {
        if (!out.empty()) {
            out += '\n';
        }
        out += clock_span(segment.start, segment.end);
        out += "  ";
        if (segment.speaker) {
            const auto [it, added] =
                numbers.try_emplace(*segment.speaker, static_cast<int>(numbers.size()) + 1);
            out += "Speaker " + std::to_string(it->second) + ": ";
        }
        out += segment.text;
    }
    return out;
}

util::Result<std::string> diarized_text(const fs::path& audio,
                                        std::span<const TimedSegment> segments,
                                        const std::function<bool()>& cancelled) {
    // The pipeline is loaded before the recording is decoded: when it cannot load, a long
    // decode would be for nothing.
    auto pipeline = diarize::load_pipeline(diarize::model_path());
    if (!pipeline) {
        return util::fail("The speaker model could not load (" + pipeline.error() + ").");
    }
    const auto samples = mono_16k(audio, cancelled);
    if (!samples) {
        return util::fail(samples.error());
    }
    diarize::PipelineConfig config;
    std::error_code ec;
    // The error_code overload returns an empty path, instead of throwing, when no temporary folder
    // can be found.
    config.spill_folder = fs::temp_directory_path(ec);
    const auto turns = (*pipeline)->run(*samples, config, cancelled);
    if (!turns) {
        return util::fail("The speaker pass failed (" + turns.error() + ").");
    }
    return render_with_speakers(label_segments(segments, *turns));
}

} // namespace state::extensions::transcribe
