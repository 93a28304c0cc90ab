#pragma once

#include "bundle_files.h"
#include "state/extensions/diarize.h"
#include "state/extensions/extensions.h"
#include "state/extensions/transcribe.h"

#include <QCoreApplication>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace extension_tests {

// The stand-in interpreter of the runtime bundle: the system's Python behind a wrapper, as
// the real bundle carries an interpreter of its own.
inline const char* const fake_python = "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n";

// The stand-in model-fetching script. It notes each run (its arguments and the variables the
// program set) in $TAVREL_FAKE_FETCH_LOG, lays a weights file for the revision into HF_HOME,
// writes $TAVREL_FAKE_FETCH_STDERR (a file) to its error output and exits with
// $TAVREL_FAKE_FETCH_EXIT.
inline const char* const fake_fetch_py = R"PY(import json, os, sys
log = os.environ.get('TAVREL_FAKE_FETCH_LOG')
if log:
    with open(log, 'a') as f:
        f.write(json.dumps({'argv': sys.argv, 'hf_home': os.environ.get('HF_HOME'),
                            'xet': os.environ.get('HF_HUB_DISABLE_XET'),
                            'parent': sorted(os.listdir(os.path.dirname(os.path.dirname(
                                os.path.abspath(__file__)))))}) + '\n')
errors = os.environ.get('TAVREL_FAKE_FETCH_STDERR')
if errors:
    sys.stderr.buffer.write(open(errors, 'rb').read())
    sys.stderr.flush()
code = int(os.environ.get('TAVREL_FAKE_FETCH_EXIT', '0'))
if code == 0:
    weights = os.path.join(os.environ['HF_HOME'], 'models--fake')
    os.makedirs(weights, exist_ok=True)
    with open(os.path.join(weights, 'weights.bin'), 'w') as f:
        f.write(sys.argv[1])
sys.exit(code)
)PY";

// The stand-in transcription worker. It writes the file named by $TAVREL_FAKE_WORKER_STDOUT to
// its standard output and $TAVREL_FAKE_WORKER_STDERR to its error output, then notes what it
// was given in $TAVREL_FAKE_WORKER_RECORD (its process id, the request line and the offline
// variables), waits for the file $TAVREL_FAKE_WORKER_HOLD to disappear when one is named, and
// exits with $TAVREL_FAKE_WORKER_EXIT.
inline const char* const fake_worker_py = R"PY(import json, os, sys, time
request = sys.stdin.readline()
rest = sys.stdin.read()
out = os.environ.get('TAVREL_FAKE_WORKER_STDOUT')
if out:
    sys.stdout.buffer.write(open(out, 'rb').read())
    sys.stdout.flush()
err = os.environ.get('TAVREL_FAKE_WORKER_STDERR')
if err:
    sys.stderr.buffer.write(open(err, 'rb').read())
    sys.stderr.flush()
record = os.environ.get('TAVREL_FAKE_WORKER_RECORD')
if record:
    with open(record + '.tmp', 'w') as f:
        json.dump({'pid': os.getpid(), 'request': request,
                   'hf_home': os.environ.get('HF_HOME'),
                   'hub_offline': os.environ.get('HF_HUB_OFFLINE'),
                   'transformers_offline': os.environ.get('TRANSFORMERS_OFFLINE'),
                   'stdin_rest': rest}, f)
    os.rename(record + '.tmp', record)
hold = os.environ.get('TAVREL_FAKE_WORKER_HOLD')
while hold and os.path.exists(hold):
    time.sleep(0.01)
sys.exit(int(os.environ.get('TAVREL_FAKE_WORKER_EXIT', '0')))
)PY";

inline std::vector<TarEntry> fake_runtime_entries(const std::string& revision) {
    return {
        folder("./"),
        folder("./python/"),
        folder("./python/bin/"),
        file("./python/bin/python3", fake_python, 0755),
        file("./worker.py", fake_worker_py),
        file("./fetch_weights.py", fake_fetch_py),
        file("./revision.txt", revision),
    };
}

// Sets an environment variable for one test and restores the earlier value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs the UI thread's queued work until `done` holds or `limit` passes (real time).
inline bool settle(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A 16-bit PCM WAV file of interleaved samples in [-1, 1], written byte by byte.
inline std::string wav_bytes(const std::vector<float>& samples, uint16_t channels, uint32_t rate,
                             uint16_t format_tag = 1) {
    std::string data;
    for (const float s : samples) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        data.push_back(static_cast<char>(v & 0xff));
        data.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    auto u32 = [](uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) {
            out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
        return out;
    };
    auto u16 = [](uint16_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    };
    std::string fmt = u16(format_tag) + u16(channels) + u32(rate) + u32(rate * channels * 2u) +
                      u16(static_cast<uint16_t>(channels * 2)) + u16(16);
    std::string body = "WAVE" + std::string("fmt ") + u32(static_cast<uint32_t>(fmt.size())) + fmt +
                       "data" + u32(static_cast<uint32_t>(data.size())) + data;
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

// A 16-bit FLAC file, written with libsndfile.
inline void write_flac(const std::filesystem::path& path, const std::vector<float>& samples,
                       int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error(sf_strerror(nullptr));
    }
    std::vector<short> pcm;
    for (const float s : samples) {
        pcm.push_back(static_cast<short>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    }
    sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(file);
}

// A tone of `seconds` at `rate`, one channel.
inline std::vector<float> tone(double seconds, uint32_t rate, double hz = 440) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// A speaker pipeline that answers with fixed turns and notes what it was given.
class FixedPipeline : public state::extensions::diarize::Pipeline {
public:
    struct Seen {
        size_t samples = 0;
        std::filesystem::path model;
        state::extensions::diarize::PipelineConfig config;
        size_t runs = 0;
    };
    FixedPipeline(std::vector<state::extensions::diarize::SpeakerTurn> turns,
                  std::shared_ptr<Seen> seen)
        : turns_(std::move(turns)), seen_(std::move(seen)) {}
    util::Result<std::vector<state::extensions::diarize::SpeakerTurn>>
    run(std::span<const float> samples, const state::extensions::diarize::PipelineConfig& config,
        const std::function<bool()>&) override {
        seen_->samples = samples.size();
        seen_->config = config;
        ++seen_->runs;
        return turns_;
    }

private:
    std::vector<state::extensions::diarize::SpeakerTurn> turns_;
    std::shared_ptr<Seen> seen_;
};

// Installs FixedPipeline for one test.
inline std::shared_ptr<FixedPipeline::Seen>
use_fixed_pipeline(std::vector<state::extensions::diarize::SpeakerTurn> turns) {
    auto seen = std::make_shared<FixedPipeline::Seen>();
    state::extensions::diarize::set_pipeline_loader(
        [turns, seen](const std::filesystem::path& model)
            -> util::Result<std::unique_ptr<state::extensions::diarize::Pipeline>> {
            seen->model = model;
            return std::unique_ptr<state::extensions::diarize::Pipeline>(
                std::make_unique<FixedPipeline>(turns, seen));
        });
    return seen;
}

// A library, the download host and a private temporary folder, with the runtime's bundle
// served under its real name.
class TranscribeTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        tmpdir.emplace("TMPDIR", temp.path().string());
        fetch_log.emplace("TAVREL_FAKE_FETCH_LOG", (files.path() / "fetch.log").string());
        serve_runtime("rev-1");
    }
    void TearDown() override {
        state::extensions::transcribe::stop_job();
        // Whatever the last job posted is applied before the next test's library opens.
        settle([] { return !state::extensions::transcribe::active_job(); });
        state::extensions::diarize::set_pipeline_loader({});
        fetch_log.reset();
        tmpdir.reset();
        ExtensionTest::TearDown();
    }

    void serve_runtime(const std::string& revision, std::vector<TarEntry> extra = {}) {
        std::vector<TarEntry> entries = fake_runtime_entries(revision);
        entries.insert(entries.end(), extra.begin(), extra.end());
        serve("transcribe", state::extensions::transcribe::bundle_file_name(),
              make_tar_gz(entries));
    }

    std::filesystem::path dir() const { return state::extensions::extension_dir("transcribe"); }

    // The fetch script's runs, one JSON object a line.
    std::vector<std::string> fetch_runs() const {
        std::vector<std::string> runs;
        std::istringstream lines(read_file_if_any(files.path() / "fetch.log"));
        for (std::string line; std::getline(lines, line);) {
            runs.push_back(line);
        }
        return runs;
    }

    static std::string read_file_if_any(const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? test_support::read_file(path) : std::string();
    }

    test_support::TempDir temp;
    test_support::TempDir files;
    std::optional<ScopedEnv> tmpdir;
    std::optional<ScopedEnv> fetch_log;
    ScaledClock clock{20};
};

} // namespace extension_tests
