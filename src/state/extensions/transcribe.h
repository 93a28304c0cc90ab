#pragma once

#include "state/extensions/diarize.h"
#include "util/observers.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The transcription extension: the transcript text format, the installation of the speech
// runtime (a bundle with its own interpreter, worker and model-fetching script, then the
// model weights pinned to the bundle's revision), and transcription jobs (one at a time in the
// whole process) that run the bundle's worker, optionally label the speakers, and store the
// result as the resource's transcript.
namespace state::extensions::transcribe {

// ---- The transcript text ----------------------------------------------------------------
//
// One segment a line, lines joined by "\n" with none after the last. A line is an optional
// time span ("00:05" or "00:05-00:09", then two spaces), an optional speaker label followed by
// ": ", then the text: "1:02:03-1:02:10  Speaker 2: Thanks."

struct TimedSegment {
    std::string text;
    // Seconds; both 0 when the segment carries no times.
    double start = 0;
    double end = 0;

    bool operator==(const TimedSegment&) const = default;
};

struct JobTranscript {
    std::vector<TimedSegment> segments;
    // False for one untimed text held in a single segment.
    bool timed = false;

    bool operator==(const JobTranscript&) const = default;
};

struct LineParts {
    std::optional<uint64_t> start;
    std::optional<uint64_t> end;
    std::optional<std::string> speaker;
    std::string text;

    bool operator==(const LineParts&) const = default;
};

// Whole seconds as "MM:SS" under an hour, else "H:MM:SS". Negative and NaN count as 0; the
// fraction is dropped.
std::string clock(double seconds);
// "start-end" when end is after start, else the start alone.
std::string clock_span(double start, double end);
// One line from its parts; the text is trimmed, the speaker written as given.
std::string line_blob(std::optional<double> start, std::optional<double> end,
                      const std::optional<std::string>& speaker, std::string_view text);
// A timed transcript one line per segment with text; an untimed one as its text.
std::string render_transcript(const JobTranscript& transcript);
// The reading of one line.
LineParts line_parts(std::string_view line);
// A typed time ("90", "1:30", "01:02:03"); none when it is not one.
std::optional<uint64_t> parse_clock(std::string_view text);

// ---- The runtime ------------------------------------------------------------------------

// "transcribe-" + platform tag + ".tar.gz".
std::string bundle_file_name();

// Installs the runtime from its bundle (a development copy when the build names one, else
// downloaded) and fetches the model weights, keeping the ones already there when they match
// the new bundle's pin. Marks the record installed and the status Idle. Blocks for minutes;
// fails with the sentence to show.
util::Result<void> install();

// The bundle's pinned model revision ("revision.txt", trimmed), or the sentence to show.
util::Result<std::string> pinned_revision(const std::filesystem::path& folder);
// The revision the folder's weights were fetched for ("model.json"), if any.
std::optional<std::string> weights_marker(const std::filesystem::path& folder);
// Whether the speaker model of the diarization extension is in place.
bool diarize_available();

// A program's error output read from `fd` to its end: its last `keep_chars` characters, in
// their order, ill-formed UTF-8 replaced so that one stray byte does not hide the rest.
std::string error_output_tail(int fd, size_t keep_chars);
// The part of a program's error output kept: far more than the six lines that are shown.
inline constexpr size_t kept_error_chars = 20'000;
// The last `count` lines of a program's error output, in their order, joined with "\n"; a
// final line feed ends the last line rather than starting an empty one.
std::string last_lines(std::string_view text, size_t count);

// ---- Speakers ---------------------------------------------------------------------------

// A transcript segment with the speaker the diarization gave it.
struct LabelledSegment {
    // The pipeline's speaker index; none when no speaker turn overlaps the segment.
    std::optional<int64_t> speaker;
    double start = 0;
    double end = 0;
    std::string text;

    bool operator==(const LabelledSegment&) const = default;
};

// Segments labelled by the turns of a diarization: each takes the speaker whose turn overlaps
// it most (the earlier turn on a tie), blank segments are dropped, and consecutive segments of
// one speaker merge into one.
std::vector<LabelledSegment> label_segments(std::span<const TimedSegment> segments,
                                            std::span<const diarize::SpeakerTurn> turns);
// Lines of "span  Speaker N: text", speakers numbered by first appearance.
std::string render_with_speakers(std::span<const LabelledSegment> segments);

// Linear resampling: output sample i interpolates the input at i × source / target.
std::vector<float> resample_linear(std::span<const float> samples, uint32_t source_rate,
                                   uint32_t target_rate);

// The same resampling fed block by block, so that a long recording never has to be held at
// its source rate: the output equals resample_linear of all the blocks joined.
class LinearResampler {
public:
    LinearResampler(uint32_t source_rate, uint32_t target_rate);
    void push(std::span<const float> samples, std::vector<float>& out);
    // The samples that needed the end of the input; call once, after the last push.
    void finish(std::vector<float>& out);

private:
    double ratio_;
    uint64_t consumed_ = 0; // input samples before `tail_`
    uint64_t next_ = 0;     // the next output index
    std::vector<float> tail_;
};

// The recording decoded to 16 kHz mono: every frame the mean of its channels, then resampled
// when the decoder reports another rate. Fails with the sentence to show. `cancelled` is asked
// between blocks; a cancelled decode fails.
util::Result<std::vector<float>> mono_16k(const std::filesystem::path& audio,
                                          const std::function<bool()>& cancelled = {});

// The transcript of `segments` with speaker labels for the recording at `audio`, using the
// diarization extension's model; fails with the sentence to show (the job then keeps the
// plain transcript).
util::Result<std::string> diarized_text(const std::filesystem::path& audio,
                                        std::span<const TimedSegment> segments,
                                        const std::function<bool()>& cancelled = {});

// ---- Jobs -------------------------------------------------------------------------------

struct ActiveJob {
    std::string audio_id;
    // "Starting…", "Loading the model…", "Transcribing…", "Identifying speakers…".
    std::string progress;

    bool operator==(const ActiveJob&) const = default;
};

// Starts transcribing the audio resource's file, on the UI thread. False, without starting,
// when a job is already reserved or running, or when the extension (or, with `diarize`, the
// diarization extension) is not installed; a switch that was off is turned on. The outcome
// arrives on the UI thread: the transcript stored with the resource, or a failure for the id.
bool start_job(std::string_view audio_id, const std::filesystem::path& audio_path, bool diarize);
// The job under way: its audio resource and progress text.
std::optional<ActiveJob> active_job();
// The failure message stored for the audio resource, kept.
std::optional<std::string> failure(std::string_view audio_id);
// The same, removed.
std::optional<std::string> take_failure(std::string_view audio_id);
// Ends the worker of the job under way (also one still starting); the job then ends with
// "The transcription was stopped." Called at quit, on uninstall and when the switch goes off.
void stop_job();
// Called on the UI thread whenever active_job or a failure changed, so views need not poll.
[[nodiscard]] util::Subscription observe_jobs(std::function<void()> on_change);

} // namespace state::extensions::transcribe
