/*
 * Drives transcribe::start_job end to end with the installed test bundle, whose worker takes its
 * output, error text, exit code and hold file from TAVREL_FAKE_WORKER_* variables and writes a
 * JSON record of its request, environment and pid. Jobs run asynchronously: tests poll with settle
 * until active_job() is empty, then read the resource's failure with take_failure and its stored
 * transcript from the library. A subscription from observe_jobs appends each observed progress, or
 * "-" once no job is active, to seen. Further tests cover the single job slot, stopping, outside
 * kills, uninstalling and the speaker pass.
 */
#include "state/extensions/transcribe.h"

#include "processes.h"
#include "state/extensions/commands.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "state/library/queries.h"
#include "store_rows.h"
#include "transcribe_files.h"
#include "util/child_process.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

namespace ext = state::extensions;
namespace transcribe = state::extensions::transcribe;
namespace diarize = state::extensions::diarize;
namespace fs = std::filesystem;
using namespace extension_tests;
using test_support::process_ended;
using test_support::read_file;
using test_support::write_file;
using transcribe::ActiveJob;

namespace {

class TranscribeJob : public TranscribeTest {
protected:
    // Install must succeed before any job can start; a1 and a2 are resources for jobs to write to,
    // and talk.wav holds 16000 mono samples at 16 kHz.
    void SetUp() override {
        TranscribeTest::SetUp();
        ASSERT_EQ(error_of(ext::install("transcribe")), std::nullopt);
        test_support::insert_resource("a1");
        test_support::insert_resource("a2");
        audio = files.path() / "talk.wav";
        write_file(audio, wav_bytes(tone(1.0, 16000), 1, 16000));
        env("TAVREL_FAKE_WORKER_RECORD", record_path().string());
        changes = transcribe::observe_jobs([this] {
            const auto job = transcribe::active_job();
            seen.push_back(job ? job->progress : std::string("-"));
        });
    }

    // The subscription ends before the base teardown, since its callback captures this fixture.
    void TearDown() override {
        changes.reset();
        TranscribeTest::TearDown();
        // Put back in the reverse order, so each variable ends as it was before the test.
        while (!vars.empty()) {
            vars.pop_back();
        }
    }

    // Each ScopedEnv lives until TearDown; setting a name again stacks a second one over the
    // first.
    void env(const std::string& name, const std::string& value) {
        vars.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // What the stand-in worker writes and how it ends.
    void worker(const std::string& out, const std::string& err = "", int exit_code = 0) {
        write_file(files.path() / "out", out);
        write_file(files.path() / "err", err);
        env("TAVREL_FAKE_WORKER_STDOUT", (files.path() / "out").string());
        env("TAVREL_FAKE_WORKER_STDERR", (files.path() / "err").string());
        env("TAVREL_FAKE_WORKER_EXIT", std::to_string(exit_code));
    }
    // The worker waits, after its output, until release() is called.
    void hold() {
        write_file(files.path() / "hold", "");
        env("TAVREL_FAKE_WORKER_HOLD", (files.path() / "hold").string());
    }
    void release() { fs::remove(files.path() / "hold"); }

    fs::path record_path() const { return files.path() / "record.json"; }
    nlohmann::json worker_record() const { return nlohmann::json::parse(read_file(record_path())); }
    // Waits until the worker has started and noted itself; its process id.
    int64_t worker_pid() const {
        EXPECT_TRUE(settle([&] { return fs::exists(record_path()); }));
        // When the record never appears the failed EXPECT has already marked the test, and 0 is
        // returned.
        return fs::exists(record_path()) ? worker_record()["pid"].get<int64_t>() : 0;
    }

    // False when a job is still active after settle gives up.
    bool finished() const {
        return settle([] { return !transcribe::active_job(); });
    }
    // Runs a job for "a1" to its end; its failure, or none when it stored a transcript.
    std::optional<std::string> run(bool diarize = false) {
        EXPECT_TRUE(transcribe::start_job("a1", audio, diarize));
        EXPECT_TRUE(finished());
        return transcribe::take_failure("a1");
    }
    std::string stored(const std::string& id = "a1") const {
        return state::library::queries::resource_transcript(id);
    }

    fs::path audio;
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    std::vector<std::string> seen;
    util::Subscription changes;
};

// Every line, the last one included, ends with "\n", as the worker writes one JSON object per
// line.
std::string lines(std::initializer_list<std::string> each) {
    std::string out;
    for (const std::string& line : each) {
        out += line + "\n";
    }
    return out;
}

std::string ten_error_lines() {
    std::string out;
    for (int i = 1; i <= 10; ++i) {
        out += "trace " + std::to_string(i) + "\n";
    }
    return out;
}

// The last six of ten_error_lines(), which is what failure messages quote from the worker's error
// output.
const std::string last_six = "trace 5\ntrace 6\ntrace 7\ntrace 8\ntrace 9\ntrace 10";

} // namespace

// The saved language and mode reach the worker; "loading" shows as "Loading the model…" and
// "transcribing" as "Transcribing…", while the unknown "warming up" adds nothing to seen. Segment
// text is trimmed, its line feed becomes a space, and times are whole seconds, so 65 gives 01:05.
TEST_F(TranscribeJob, TheWorkerIsAskedOnceAndItsProgressAndTranscriptFollow) {
    ext::commands::save_record("transcribe", {true, {{"language", "fr"}, {"mode", "clean"}}});
    worker(lines({R"({"step":"loading"})", R"({"step":"transcribing","extra":1})",
                  R"({"step":"warming up"})",
                  R"({"done":true,"segments":[{"text":" Hello there. ","start":0,"end":2.5},)"
                  R"({"text":"General\nKenobi.","start":2.5,"end":65}]})"}));
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(stored(), "00:00-00:02  Hello there.\n00:02-01:05  General Kenobi.");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Starting…", "Loading the model…", "Transcribing…", "-"}));

    const nlohmann::json record = worker_record();
    // ordered_json keeps insertion order, so the string comparison fixes both the key order and
    // the single line feed of the request.
    nlohmann::ordered_json request;
    request["model"] = "CohereLabs/cohere-transcribe-2.0-nano";
    request["audio"] = audio.string();
    request["language"] = "fr";
    request["mode"] = "clean";
    EXPECT_EQ(record["request"], request.dump() + "\n");
    EXPECT_EQ(record["stdin_rest"], ""); // the input is closed after the request
    // The worker sees hf_home at the extension's hf folder and both offline variables set to "1",
    // and its process has ended by the time the job finishes.
    EXPECT_EQ(record["hf_home"], (dir() / "hf").string());
    EXPECT_EQ(record["hub_offline"], "1");
    EXPECT_EQ(record["transformers_offline"], "1");
    EXPECT_TRUE(process_ended(record["pid"].get<int64_t>()));
}

// Without saved settings the request carries "auto" and "verbatim"; an untimed text is trimmed
// before it is stored, and a last line without a line feed is still read.
TEST_F(TranscribeJob, SettingsDefaultAndAnUntimedTextIsStoredAsItCame) {
    worker(R"({"done":true,"text":"  One untimed text.  "})"); // no line feed at the end
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(stored(), "One untimed text.");
    const auto request = nlohmann::json::parse(worker_record()["request"].get<std::string>());
    EXPECT_EQ(request["language"], "auto");
    EXPECT_EQ(request["mode"], "verbatim");
}

TEST_F(TranscribeJob, WhatTheWorkerSaysDecidesTheOutcome) {
    // Non-JSON lines, non-objects and "done":false are skipped; a result stands whatever the exit
    // status; segments without string text are dropped, and when none remain the worker counts as
    // unfinished; an "error" member is shown with the error-output tail after a blank line.
    const struct {
        std::string out;
        std::string err;
        int exit_code;
        std::optional<std::string> failure;
        std::string transcript;
    } cases[] = {
        // Lines that are not JSON, or not objects, are passed over.
        {lines({"Loading weights...", "[1,2]", "{broken", R"({"done":false})",
                R"({"done":true,"segments":[{"text":"Fine.","start":1,"end":2}]})"}),
         "", 0, std::nullopt, "00:01-00:02  Fine."},
        // Windows line ends; numbers that are not numbers count as 0.
        {"{\"done\":true,\"segments\":[{\"text\":\"A\",\"start\":\"5\",\"end\":null}]}\r\n", "", 0,
         std::nullopt, "00:00  A"},
        // A result stands whatever the exit status.
        {lines({R"({"done":true,"segments":[{"text":"Kept.","start":0,"end":1}]})"}), "oops\n", 1,
         std::nullopt, "00:00-00:01  Kept."},
        {lines({R"({"done":true,"segments":[{"text":"  "},{"start":1},{"text":7},"x"]})"}), "", 0,
         "The transcription worker stopped before finishing.", ""},
        {lines({R"({"done":true,"text":"   "})"}), "", 0, "The model returned no transcription.",
         ""},
        {lines({R"({"done":true,"segments":[]})"}), "", 0,
         "The transcription worker stopped before finishing.", ""},
        {lines({R"({"step":"loading"})", R"({"error":"CUDA is not here."})"}), "detail\n", 0,
         "CUDA is not here.\n\ndetail", ""},
        {"", ten_error_lines(), 2,
         "The transcription worker stopped before finishing.\n\n" + last_six, ""},
        {"", "", 0, "The transcription worker stopped before finishing.", ""},
        // A stray byte on the error output does not hide the rest of it.
        {"", "bad \xff byte\nlast line\n", 3,
         "The transcription worker stopped before finishing.\n\nbad \xEF\xBF\xBD byte\nlast line",
         ""},
    };
    for (const auto& c : cases) {
        // A fresh "case" resource for every row, deleted afterwards so no earlier transcript
        // carries over to the next row.
        test_support::insert_resource("case");
        worker(c.out, c.err, c.exit_code);
        ASSERT_TRUE(transcribe::start_job("case", audio, false));
        ASSERT_TRUE(finished());
        EXPECT_EQ(transcribe::take_failure("case"), c.failure) << c.out;
        EXPECT_EQ(stored("case"), c.transcript) << c.out;
        db::lock()->execute("DELETE FROM resources WHERE id = 'case'");
    }
}

// start_job accepts missing audio and reports it as the job's failure. A model.json naming rev-0
// is refused like a missing one, so the marker must equal the bundle's pin. No worker starts in
// any of these cases, since its record is never written.
TEST_F(TranscribeJob, MissingFilesFailBeforeAnyWorkerStarts) {
    worker(lines({R"({"done":true,"text":"x"})"}));
    EXPECT_EQ(transcribe::start_job("a1", files.path() / "gone.wav", false), true);
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a1"), "The audio file is missing on disk.");

    fs::remove(dir() / "model.json");
    EXPECT_EQ(run(),
              "The transcription model is not downloaded; reinstall the extension from Settings.");
    write_file(dir() / "model.json", R"({"revision":"rev-0"})");
    EXPECT_EQ(run(),
              "The transcription model is not downloaded; reinstall the extension from Settings.");

    fs::remove(dir() / "python" / "bin" / "python3");
    EXPECT_EQ(run(),
              "The transcription extension's files are missing; reinstall it from Settings.");
    EXPECT_FALSE(fs::exists(record_path()));
    EXPECT_EQ(stored(), "");
}

// With only owner read permission the interpreter cannot be executed, and the system's error text
// is quoted.
TEST_F(TranscribeJob, AnInterpreterThatCannotStartIsNamed) {
    fs::permissions(dir() / "python" / "bin" / "python3", fs::perms::owner_read);
    EXPECT_EQ(run(), "The transcription worker could not start (Permission denied).");
}

// failure() reads without consuming, so two calls agree; a2 never failed and has nothing to take.
// Starting a2 clears a1's kept failure even though a1 is a different resource.
TEST_F(TranscribeJob, FailuresAreKeptForTheirResourceUntilTakenOrTheNextStart) {
    worker("", "", 1);
    ASSERT_TRUE(transcribe::start_job("a1", audio, false));
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::failure("a2"), std::nullopt);
    EXPECT_EQ(transcribe::take_failure("a2"), std::nullopt);
    EXPECT_EQ(transcribe::failure("a1"), "The transcription worker stopped before finishing.");
    EXPECT_EQ(transcribe::failure("a1"), "The transcription worker stopped before finishing.");

    worker(lines({R"({"done":true,"text":"x"})"}));
    ASSERT_TRUE(transcribe::start_job("a2", audio, false));
    EXPECT_EQ(transcribe::failure("a1"), std::nullopt); // a new start clears it
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a2"), std::nullopt);
    EXPECT_EQ(stored("a2"), "x");
}

// The held worker keeps a1 in the slot, so a2 is refused both at once and after the progress
// arrives, and no failure is recorded for a2. The output written before release reaches only the
// later a2 job; a1's worker ends after just "loading" and fails as unfinished.
TEST_F(TranscribeJob, OneJobAtATimeEvenWhileTheFirstIsStarting) {
    worker(lines({R"({"step":"loading"})"}));
    hold();
    ASSERT_TRUE(transcribe::start_job("a1", audio, false));
    // Refused at once, before the first job's worker has even started.
    EXPECT_FALSE(transcribe::start_job("a2", audio, false));
    EXPECT_TRUE(settle([] {
        return transcribe::active_job() == ActiveJob{"a1", "Loading the model…"};
    }));
    EXPECT_FALSE(transcribe::start_job("a2", audio, false));
    EXPECT_EQ(transcribe::active_job(), (ActiveJob{"a1", "Loading the model…"}));
    EXPECT_EQ(transcribe::failure("a2"), std::nullopt);

    worker(lines({R"({"step":"loading"})", R"({"done":true,"text":"x"})"}));
    release();
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a1"), "The transcription worker stopped before finishing.");
    // The slot is free again once the outcome is applied.
    EXPECT_TRUE(transcribe::start_job("a2", audio, false));
    ASSERT_TRUE(finished());
    EXPECT_EQ(stored("a2"), "x");
}

// A stop ends the held worker's process and reports only that the transcription was stopped,
// without the error-output tail the worker wrote.
TEST_F(TranscribeJob, StoppingEndsTheWorkerAndSaysTheTranscriptionWasStopped) {
    worker(lines({R"({"step":"transcribing"})"}), ten_error_lines());
    hold();
    ASSERT_TRUE(transcribe::start_job("a1", audio, false));
    const int64_t pid = worker_pid();
    ASSERT_TRUE(settle([] {
        return transcribe::active_job() == ActiveJob{"a1", "Transcribing…"};
    }));
    transcribe::stop_job();
    EXPECT_TRUE(process_ended(pid));
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a1"), "The transcription was stopped.");
    EXPECT_EQ(stored(), "");
}

// Five tries make it likely that stop_job lands before the spawn; either way the outcome is a stop
// with nothing stored. Removing the record each round shows whether that round spawned a worker,
// which must then end.
TEST_F(TranscribeJob, AStopDuringTheStartEndsTheWorkerAsSoonAsItIsSpawned) {
    worker(lines({R"({"done":true,"text":"too late"})"}));
    hold();
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove(record_path());
        ASSERT_TRUE(transcribe::start_job("a1", audio, false));
        transcribe::stop_job(); // most likely before the task has spawned anything
        ASSERT_TRUE(finished());
        EXPECT_EQ(transcribe::take_failure("a1"), "The transcription was stopped.");
        EXPECT_EQ(stored(), "");
        if (fs::exists(record_path())) {
            EXPECT_TRUE(test_support::eventually(
                [&] { return process_ended(worker_record()["pid"].get<int64_t>()); }));
        }
    }
}

// A SIGKILL that did not come through stop_job counts as an early end, quoted with the last six
// error lines.
TEST_F(TranscribeJob, AWorkerKilledFromOutsideIsAFailureNotAStop) {
    worker("", ten_error_lines());
    hold();
    ASSERT_TRUE(transcribe::start_job("a1", audio, false));
    const int64_t pid = worker_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a1"),
              "The transcription worker stopped before finishing.\n\n" + last_six);
}

// Uninstalling ends the worker, removes the extension folder and reports a stop; afterwards a new
// start is refused.
TEST_F(TranscribeJob, UninstallingStopsTheJobAndQuitEndsTheWorker) {
    worker("");
    hold();
    ASSERT_TRUE(transcribe::start_job("a1", audio, false));
    const int64_t pid = worker_pid();
    // Quitting ends every registered child, the worker among them.
    EXPECT_GE(util::child_process::running().size(), 1u);

    ext::uninstall("transcribe");
    EXPECT_TRUE(process_ended(pid));
    EXPECT_FALSE(fs::exists(dir()));
    ASSERT_TRUE(finished());
    EXPECT_EQ(transcribe::take_failure("a1"), "The transcription was stopped.");
    EXPECT_FALSE(transcribe::start_job("a1", audio, false)); // not installed any more
}

// A start asking for diarization while it is not installed is refused, yet the transcribe switch
// is already back on and no job is active. Once diarize is installed, a start turns its switch on
// despite service_enabled "false".
TEST_F(TranscribeJob, AStartNeedsTheExtensionsInstalledAndTurnsTheirSwitchesOn) {
    worker(lines({R"({"done":true,"segments":[{"text":"x","start":0,"end":1}]})"}));
    ext::service::set_enabled("transcribe", false);
    EXPECT_FALSE(transcribe::start_job("a1", audio, true)); // diarization is not installed
    EXPECT_TRUE(ext::service::enabled("transcribe"));
    EXPECT_EQ(transcribe::active_job(), std::nullopt);

    ext::commands::save_record("diarize", {true, {{"service_enabled", "false"}}});
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_TRUE(ext::service::enabled("diarize"));
    // No model file: the transcript stays plain, and no failure is shown.
    EXPECT_EQ(stored(), "00:00-00:01  x");

    // A transcribe record marked as not installed refuses any start.
    ext::commands::save_record("transcribe", {false, {}});
    EXPECT_FALSE(transcribe::start_job("a1", audio, false));
}

// The pipeline gives speaker 7 for 0–2 s and speaker 3 for 2–3 s. Speakers are numbered in order
// of appearance, and adjacent segments of one speaker merge into one line spanning both, so 0–1
// and 1–2 become "00:00-00:02  Speaker 1". "Identifying speakers…" comes just before the final
// "-".
TEST_F(TranscribeJob, SpeakersLabelATimedTranscriptWhenAskedFor) {
    ext::commands::save_record("diarize", {true, {}});
    write_file(diarize::model_path(), "model");
    const auto pipeline = use_fixed_pipeline({{7, 0.0, 2.0}, {3, 2.0, 3.0}});
    worker(lines(
        {R"({"done":true,"segments":[{"text":"Hi.","start":0,"end":1},)"
         R"({"text":"How are you?","start":1,"end":2},{"text":"Fine.","start":2,"end":5}]})"}));
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_EQ(stored(), "00:00-00:02  Speaker 1: Hi. How are you?\n00:02-00:05  Speaker 2: Fine.");
    EXPECT_EQ(seen.at(seen.size() - 2), "Identifying speakers…");
    EXPECT_EQ(pipeline->model, diarize::model_path());
    EXPECT_EQ(pipeline->samples, 16000u);

    // Not asked for: the plain transcript, and the pipeline is not run.
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(pipeline->runs, 1u);
    EXPECT_EQ(stored(), "00:00-00:01  Hi.\n00:01-00:02  How are you?\n00:02-00:05  Fine.");

    // An untimed transcript has nothing to label.
    worker(lines({R"({"done":true,"text":"Plain."})"}));
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_EQ(pipeline->runs, 1u);
    EXPECT_EQ(stored(), "Plain.");
}

// A failed speaker pass still stores the plain timed transcript and records no failure.
TEST_F(TranscribeJob, AFailedSpeakerPassKeepsThePlainTranscript) {
    ext::commands::save_record("diarize", {true, {}});
    write_file(diarize::model_path(), "model");
    worker(lines({R"({"done":true,"segments":[{"text":"Hi.","start":0,"end":1}]})"}));
    // The build's own pipeline needs ONNX Runtime, which this build lacks.
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_EQ(stored(), "00:00-00:01  Hi.");

    // A recording that cannot be decoded: the same.
    use_fixed_pipeline({{0, 0, 1}});
    write_file(audio, "not audio at all");
    EXPECT_EQ(run(true), std::nullopt);
    EXPECT_EQ(stored(), "00:00-00:01  Hi.");
}
