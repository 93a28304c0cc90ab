/*
 * Tests the speaker-labelling extension: installing its model from a hub revision with a checksum,
 * matching transcript segments to speaker turns, rendering labelled lines, resampling audio,
 * decoding WAV and FLAC to 16 kHz mono, and running the speaker pipeline over a decoded recording.
 * The Diarize fixture points the model source at the local storage server, using model_bytes'
 * digest as the expected one, and restores the default pipeline loader afterward. AudioFiles
 * writes recordings into a temporary folder. The labelling, rendering and resampling functions are
 * tested without a fixture.
 */
#include "state/extensions/diarize.h"

#include "state/extensions/commands.h"
#include "state/extensions/queries.h"
#include "state/extensions/transcribe.h"
#include "transcribe_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

namespace ext = state::extensions;
namespace transcribe = state::extensions::transcribe;
namespace diarize = state::extensions::diarize;
namespace fs = std::filesystem;
using namespace extension_tests;
using diarize::SpeakerTurn;
using ext::RuntimeStatus;
using test_support::HttpResponse;
using test_support::read_file;
using test_support::write_file;
using transcribe::LabelledSegment;
using transcribe::TimedSegment;

namespace {

// The revision only has to agree between the model source set in SetUp and model_route; a request
// for any other revision finds no route.
const std::string revision = "0123456789abcdef0123456789abcdef01234567";
// The body the storage serves; its digest is what the install checks against.
const std::string model_bytes = "a small stand-in for the speaker model";

class Diarize : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        // The fields are base address, repository, revision and expected digest, in the order
        // model_url uses them at the end of the third test.
        diarize::set_model_source(
            {storage.url("/hub"), "maker/speaker-models", revision, sha256_hex(model_bytes)});
    }
    void TearDown() override {
        // An empty loader makes diarized_text fall back to its built-in path, as the last test
        // shows; resetting it keeps one test's loader out of the next.
        diarize::set_pipeline_loader({});
        ExtensionTest::TearDown();
    }

    // Must match the address model_url builds: base, repository, "resolve", revision and the
    // model's file name.
    std::string model_route() const {
        return "/hub/maker/speaker-models/resolve/" + revision + "/wespeaker_resnet34_lm.onnx";
    }
};

class AudioFiles : public ::testing::Test {
protected:
    // Writes the samples, interleaved by channel, as a WAV file at the given rate and returns its
    // path.
    fs::path wav(const std::string& name, const std::vector<float>& samples, uint16_t channels,
                 uint32_t rate) {
        const fs::path path = dir.path() / name;
        write_file(path, wav_bytes(samples, channels, rate));
        return path;
    }
    test_support::TempDir dir;
};

} // namespace

TEST_F(Diarize, TheModelIsDownloadedVerifiedAndRecorded) {
    storage.on("GET", model_route(), HttpResponse{200, {}, model_bytes});
    // A record saved before installing carries a setting; the install must flip only the installed
    // flag and keep the setting.
    ext::commands::save_record("diarize", {false, {{"kept", "yes"}}});
    ext::set_runtime_status("diarize", RuntimeStatus::installing());
    EXPECT_EQ(error_of(ext::install("diarize")), std::nullopt);
    EXPECT_EQ(read_file(diarize::model_path()), model_bytes);
    EXPECT_FALSE(fs::exists(diarize::partial_path()));
    EXPECT_EQ(diarize::partial_path().filename(), "wespeaker_resnet34_lm.onnx.part");
    EXPECT_TRUE(transcribe::diarize_available());
    EXPECT_EQ(ext::queries::record("diarize"), (ext::ExtensionRecord{true, {{"kept", "yes"}}}));
    EXPECT_EQ(ext::runtime_status("diarize"), RuntimeStatus::idle());
    EXPECT_EQ(ext::progress("diarize"), "");

    // In place with the right digest: nothing is fetched again, even with the host gone.
    storage.stop();
    // The second install finds the model in place, hashes it, sees the right digest and makes no
    // request, so the count stays at one even though the host is down.
    EXPECT_EQ(error_of(ext::install("diarize")), std::nullopt);
    EXPECT_EQ(storage.request_count(), 1u);

    // Uninstalling deletes the folder but keeps the record's settings, with installed set to
    // false.
    ext::uninstall("diarize");
    EXPECT_FALSE(fs::exists(ext::extension_dir("diarize")));
    EXPECT_FALSE(transcribe::diarize_available());
    EXPECT_EQ(ext::queries::record("diarize"), (ext::ExtensionRecord{false, {{"kept", "yes"}}}));
}

TEST_F(Diarize, ABadDownloadLeavesNoPartialFileAndNoModel) {
    const struct {
        HttpResponse answer;
        std::string error;
    } cases[] = {
        {HttpResponse{200, {}, model_bytes + "!"},
         "The speaker model failed its checksum verification."},
        {HttpResponse::text("gone", 404),
         "The speaker model could not be downloaded (the server answered 404). Check your "
         "connection and try again."},
    };
    for (const auto& c : cases) {
        storage.on("GET", model_route(), c.answer);
        EXPECT_EQ(error_of(ext::install("diarize")), c.error);
        // After either failure neither the ".part" file nor the model exists, so a partial
        // download is never promoted.
        EXPECT_FALSE(fs::exists(diarize::partial_path()));
        EXPECT_FALSE(fs::exists(diarize::model_path()));
        EXPECT_FALSE(ext::queries::record("diarize").installed);
    }
    // A model file that does not match is replaced by a good download.
    write_file(diarize::model_path(), "tampered");
    storage.on("GET", model_route(), HttpResponse{200, {}, model_bytes});
    EXPECT_EQ(error_of(ext::install("diarize")), std::nullopt);
    EXPECT_EQ(read_file(diarize::model_path()), model_bytes);
}

TEST_F(Diarize, WithoutASourceTheBuildCannotInstallTheModel) {
    // An empty repository, revision and digest count as no source; the install stops before any
    // request.
    diarize::set_model_source({"https://hub.invalid", "", "", ""});
    EXPECT_EQ(error_of(ext::install("diarize")),
              "This build names no source for the speaker model.");
    EXPECT_EQ(storage.request_count(), 0u);
    // The trailing slash of the base is not doubled, and the digest plays no part in the address.
    EXPECT_EQ(diarize::model_url({"https://hub.example/", "org/repo", "abc", ""}),
              "https://hub.example/org/repo/resolve/abc/wespeaker_resnet34_lm.onnx");
}

TEST(SpeakerLabels, EachSegmentTakesTheTurnThatOverlapsItMost) {
    // Turns are {speaker, start, length}, so the last one spans 4.5 to 14.5; segments are {text,
    // start, end}.
    const std::vector<SpeakerTurn> turns{{5, 0.0, 3.0}, {8, 3.0, 2.0}, {5, 4.5, 10.0}};
    const std::vector<TimedSegment> segments{
        {"Hello.", 0.0, 2.0},   // inside the first turn
        {"Again.", 1.0, 2.5},   // the same speaker: merged into the line before
        {"Other.", 1.0, 5.5},   // 2.0 s of speaker 5, 2.0 s of speaker 8, 1.0 s of 5 again
        {"   ", 6.0, 7.0},      // blank: dropped
        {"Back.", 5.0, 8.0},    // speaker 5 again: merged as well
        {"Pause.", 20.0, 21.0}, // in a pause: no speaker
        {"Still.", 21.0, 22.0}, // no speaker either: never merged
        {"Tie.", 4.0, 5.5},     // 1.0 s of 8 and 1.0 s of 5: the earlier turn wins
    };
    // Consecutive segments with the same speaker merge into one line that runs from the first
    // start to the last end, with texts joined by a space. "Other." overlaps turns by 2.0, 2.0 and
    // 1.0 s, which gives speaker 5 either by the earlier of the tied turns or by 3.0 s against
    // 2.0. The blank segment drops out, so "Back." still joins the first line. Lines without a
    // speaker never merge.
    const std::vector<LabelledSegment> expected{
        {5, 0.0, 8.0, "Hello. Again. Other. Back."},
        {std::nullopt, 20.0, 21.0, "Pause."},
        {std::nullopt, 21.0, 22.0, "Still."},
        {8, 4.0, 5.5, "Tie."},
    };
    EXPECT_EQ(transcribe::label_segments(segments, turns), expected);

    const std::vector<SpeakerTurn> two{{1, 0.0, 2.0}, {2, 2.0, 10.0}};
    // Overlaps of 2.0 s and 1.5 s: the larger wins.
    EXPECT_EQ(transcribe::label_segments(std::vector<TimedSegment>{{"x", 0.0, 3.5}}, two),
              (std::vector<LabelledSegment>{{1, 0.0, 3.5, "x"}}));
    // Against [0,2] and [2,12], the span 0.5 to 4.5 overlaps 1.5 s and 2.5 s, so speaker 2 wins.
    EXPECT_EQ(transcribe::label_segments(std::vector<TimedSegment>{{"x", 0.5, 4.5}}, two),
              (std::vector<LabelledSegment>{{2, 0.5, 4.5, "x"}}));
}

TEST(SpeakerLabels, ASpeakerBetweenTwoTurnsOfAnotherKeepsThreeLines) {
    // Speaker 0 speaks at 0–1 and 2–3 with speaker 1 between them. Only neighbouring lines merge,
    // so three lines remain, and speaker ids become Speaker 1 and Speaker 2 by order of
    // appearance.
    const std::vector<SpeakerTurn> turns{{0, 0, 1}, {1, 1, 1}, {0, 2, 1}};
    const std::vector<TimedSegment> segments{{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}};
    EXPECT_EQ(transcribe::render_with_speakers(transcribe::label_segments(segments, turns)),
              "00:00-00:01  Speaker 1: a\n00:01-00:02  Speaker 2: b\n00:02-00:03  Speaker 1: c");
}

TEST(SpeakerLabels, SpeakersAreNumberedByFirstAppearance) {
    const std::vector<LabelledSegment> segments{{3, 0, 1, "a"},
                                                {0, 1, 2, "b"},
                                                {3, 2, 3, "c"},
                                                {std::nullopt, 3, 3, "pause"},
                                                {1, 4, 5, "d"}};
    // Ids 3, 0 and 1 become Speakers 1, 2 and 3. A line with no speaker has no label, and one
    // whose start equals its end shows a single time. Lines join with "\n" and no trailing
    // newline.
    EXPECT_EQ(transcribe::render_with_speakers(segments),
              "00:00-00:01  Speaker 1: a\n00:01-00:02  Speaker 2: b\n00:02-00:03  Speaker 1: c\n"
              "00:03  pause\n00:04-00:05  Speaker 3: d");
    EXPECT_EQ(transcribe::render_with_speakers(std::vector<LabelledSegment>{}), "");
}

TEST(Resampling, LinearInterpolationAtTheRatioOfTheRates) {
    const std::vector<float> ramp{0, 1, 2, 3, 4, 5, 6, 7};
    // From 2 to 1 the output keeps positions 0, 2, 4 and 6.
    EXPECT_EQ(transcribe::resample_linear(ramp, 2, 1), (std::vector<float>{0, 2, 4, 6}));
    // Upsampling: the last sample is held past the end.
    EXPECT_EQ(transcribe::resample_linear(std::vector<float>{0, 1}, 1, 2),
              (std::vector<float>{0, 0.5f, 1, 1}));
    // Equal rates return the input unchanged.
    EXPECT_EQ(transcribe::resample_linear(ramp, 16000, 16000), ramp);
    EXPECT_EQ(transcribe::resample_linear(std::vector<float>{}, 44100, 16000).size(), 0u);
    EXPECT_EQ(transcribe::resample_linear(tone(1.0, 44100), 44100, 16000).size(), 16000u);
    // Three samples at 44100 Hz give 3 × 16000 / 44100 ≈ 1.09 outputs, which comes out as one.
    EXPECT_EQ(transcribe::resample_linear(std::vector<float>(3), 44100, 16000).size(), 1u);
}

TEST(Resampling, BlockByBlockEqualsAllAtOnce) {
    // A fixed seed makes the block sizes repeat from run to run. Sizes run from 0 to 2999, so
    // empty pushes are exercised too.
    std::mt19937 random(7);
    for (const auto& [from, to] : {std::pair{44100u, 16000u},
                                   {48000u, 16000u},
                                   {8000u, 16000u},
                                   {22050u, 16000u},
                                   {11025u, 16000u}}) {
        const std::vector<float> input = tone(0.37, from, 313);
        const std::vector<float> whole = transcribe::resample_linear(input, from, to);
        transcribe::LinearResampler resampler(from, to);
        std::vector<float> pieces;
        size_t at = 0;
        while (at < input.size()) {
            const size_t n = std::min<size_t>(input.size() - at, random() % 3000);
            resampler.push(std::span(input).subspan(at, n), pieces);
            at += n;
        }
        resampler.finish(pieces);
        // Exact float equality: the streamed resampler must carry its position and last sample
        // across pushes and finish, so it produces the same values as the whole-buffer call.
        EXPECT_EQ(pieces, whole) << from << " to " << to;
    }
}

TEST_F(AudioFiles, AStereoRecordingIsMixedToMonoAndResampledTo16kHz) {
    // Left and right differ, so the mean is visible: a constant 0.5 and a constant -0.25.
    std::vector<float> stereo;
    for (int i = 0; i < 44100; ++i) {
        stereo.push_back(0.5f);
        stereo.push_back(-0.25f);
    }
    // 44100 stereo frames at 44100 Hz give 16000 mono samples at 16 kHz, each the mean (0.5 −
    // 0.25) / 2 = 0.125.
    const auto mono = transcribe::mono_16k(wav("stereo.wav", stereo, 2, 44100));
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->size(), 16000u);
    for (const float s : *mono) {
        ASSERT_NEAR(s, 0.125f, 1e-4);
    }
}

TEST_F(AudioFiles, A16kHzRecordingPassesUnchangedWhetherWavOrFlac) {
    const std::vector<float> samples = tone(0.5, 16000);
    const fs::path flac = dir.path() / "speech.flac";
    write_flac(flac, samples, 1, 16000);
    for (const fs::path& path : {wav("speech.wav", samples, 1, 16000), flac}) {
        const auto mono = transcribe::mono_16k(path);
        ASSERT_TRUE(mono) << path << ": " << mono.error();
        ASSERT_EQ(mono->size(), samples.size()) << path;
        for (size_t i = 0; i < samples.size(); ++i) {
            // 16-bit samples: what was written, to the step of one sample value.
            ASSERT_NEAR((*mono)[i], samples[i], 1.0 / 32768 + 1e-6) << path << " at " << i;
        }
    }
    // A stereo FLAC at 48 kHz comes out as mono at 16 kHz too.
    std::vector<float> stereo;
    for (const float s : tone(0.25, 48000)) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    write_flac(dir.path() / "stereo.flac", stereo, 2, 48000);
    const auto mixed = transcribe::mono_16k(dir.path() / "stereo.flac");
    ASSERT_TRUE(mixed) << mixed.error();
    // 0.25 s of stereo at 48 kHz is 12000 frames, which becomes 4000 mono samples at 16 kHz.
    EXPECT_EQ(mixed->size(), 4000u);
}

TEST_F(AudioFiles, RecordingsThatCannotBeReadFailWithTheirSentence) {
    EXPECT_EQ(error_of(transcribe::mono_16k(wav("empty.wav", {}, 1, 16000))),
              "The audio file has no samples.");
    // The operating system's reason appears in the parentheses.
    EXPECT_EQ(error_of(transcribe::mono_16k(dir.path() / "missing.wav")),
              "The audio file could not be opened (No such file or directory).");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.wav").c_str(), 0600), 0);
    const auto fifo = error_of(transcribe::mono_16k(dir.path() / "pipe.wav"));
    ASSERT_TRUE(fifo);
    // Only the prefix is checked for the FIFO; the reason after it is not fixed by the test.
    EXPECT_EQ(fifo->rfind("The audio file could not be opened (", 0), 0u) << *fifo;

    // A codec no plugin reads, and a file that is no audio at all.
    write_file(dir.path() / "odd.wav", wav_bytes(tone(0.1, 16000), 1, 16000, 0x1234));
    write_file(dir.path() / "text.wav", "just some words, not a recording");
    for (const char* name : {"odd.wav", "text.wav"}) {
        const auto error = error_of(transcribe::mono_16k(dir.path() / name));
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->rfind("The audio file could not be decoded (", 0), 0u) << *error;
    }
}

TEST_F(AudioFiles, ACancelledDecodeStops) {
    const auto stopped =
        transcribe::mono_16k(wav("long.wav", tone(2.0, 16000), 1, 16000), [] { return true; });
    EXPECT_EQ(error_of(stopped), "The audio file could not be decoded (stopped).");
}

TEST_F(AudioFiles, DiarizedTextRunsThePipelineOverTheDecodedRecording) {
    const fs::path path = wav("talk.wav", tone(3.0, 22050), 1, 22050);
    const std::vector<TimedSegment> segments{{"One.", 0, 1}, {"Two.", 1, 2}, {"Three.", 2, 3}};

    // use_fixed_pipeline returns a record of what the pipeline received, filled in when
    // diarized_text runs it.
    auto seen = use_fixed_pipeline({{4, 0, 1.2}, {9, 1.2, 1.8}});
    const auto text = transcribe::diarized_text(path, segments);
    ASSERT_TRUE(text) << text.error();
    // Turns span 0–1.2 (id 4) and 1.2–3.0 (id 9). "Two." overlaps them by 0.2 s and 0.8 s, so it
    // goes to 9 and merges with "Three.".
    EXPECT_EQ(*text, "00:00-00:01  Speaker 1: One.\n00:01-00:03  Speaker 2: Two. Three.");
    // Three seconds at 22050 Hz are resampled before the pass: 3 × 16000 = 48000 samples.
    EXPECT_EQ(seen->samples, 48000u);
    EXPECT_EQ(seen->config.sample_rate, 16000u);
    EXPECT_EQ(seen->config.clustering_threshold, 0.6);
    EXPECT_EQ(seen->config.vbx_fa, 0.07);
    EXPECT_EQ(seen->config.vbx_fb, 0.8);
    EXPECT_EQ(seen->config.max_iterations, 20);
    EXPECT_EQ(seen->config.min_active_ratio, 0.5);
    // 67,108,864 bytes is 64 × 2^20; together with the values above it pins the settings
    // diarized_text passes to every run.
    EXPECT_EQ(seen->config.memory_limit, size_t{67'108'864});
    EXPECT_EQ(seen->config.speakers, std::nullopt);
    EXPECT_FALSE(seen->config.spill_folder.empty());

    diarize::set_pipeline_loader(
        [](const fs::path&) -> util::Result<std::unique_ptr<diarize::Pipeline>> {
            // A loader error is wrapped as "could not load (...)", keeping the loader's own words.
            return util::fail(std::string("bad weights"));
        });
    EXPECT_EQ(error_of(transcribe::diarized_text(path, segments)),
              "The speaker model could not load (bad weights).");

    class Failing : public diarize::Pipeline {
        util::Result<std::vector<SpeakerTurn>> run(std::span<const float>,
                                                   const diarize::PipelineConfig&,
                                                   const std::function<bool()>&) override {
            // A failure while running is wrapped differently, as "The speaker pass failed (...)".
            return util::fail(std::string("out of memory"));
        }
    };
    diarize::set_pipeline_loader(
        [](const fs::path&) -> util::Result<std::unique_ptr<diarize::Pipeline>> {
            return std::unique_ptr<diarize::Pipeline>(std::make_unique<Failing>());
        });
    EXPECT_EQ(error_of(transcribe::diarized_text(path, segments)),
              "The speaker pass failed (out of memory).");

    // With the default loader and no built pipeline in this build, the built-in load fails, and
    // only its sentence frame is checked.
    diarize::set_pipeline_loader({});
    EXPECT_FALSE(diarize::pipeline_built());
    const auto built_in = error_of(transcribe::diarized_text(path, segments));
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->rfind("The speaker model could not load (", 0), 0u);
}
