// Transcription jobs: the bundle's worker started for one recording, its JSON-lines answers
// followed, the result optionally labelled by speaker and stored as the resource's transcript.
// One job at a time in the whole process.
#include "state/extensions/transcribe.h"

#include "diagnostics/tasks.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "state/library/commands.h"
#include "util/child_process.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/poison_mutex.h"
#include "util/text.h"
#include "util/threads.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <variant>

namespace state::extensions::transcribe {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::child_process::Child;

namespace {

constexpr std::string_view task_label = "task.extensions.transcribe.1";
constexpr std::string_view model_id = "CohereLabs/cohere-transcribe-2.0-nano";
constexpr auto wait_interval = 200ms;
constexpr size_t read_block = 8 * 1024;
// One answer line past this is no answer we can use (a transcript of many hours is a few MB).
constexpr size_t max_line = size_t{64} << 20;

const std::string stopped_message = "The transcription was stopped.";
const std::string unfinished_message = "The transcription worker stopped before finishing.";
const std::string unexpected_message = "The transcription worker stopped unexpectedly.";
const std::string unreadable_message = "The transcription worker's output could not be read.";

// The worker of one job, shared by the job's task and stop_job.
struct Job {
    Job(uint64_t serial_, std::string audio_id_)
        : serial(serial_), audio_id(std::move(audio_id_)) {}
    const uint64_t serial;
    const std::string audio_id;

    std::mutex mutex;
    std::optional<Child> child;  // from the worker's start until it ended or was stopped
    bool stop_requested = false; // stop_job was called: the user's stop, not a crash
    // Read without the lock by the speaker pass, which has no worker to end.
    std::atomic<bool> cancelled{false};
};

struct Slots {
    // The job from start_job until its outcome has been applied on the UI thread, so that a
    // second start is refused at once, also while the first is still starting.
    util::PoisonMutex job_mutex;
    std::shared_ptr<Job> job;

    util::PoisonMutex state_mutex;
    std::optional<std::pair<uint64_t, ActiveJob>> state; // with the job's serial

    util::PoisonMutex failure_mutex;
    std::optional<std::pair<std::string, std::string>> failure; // audio id, message

    std::atomic<uint64_t> serial{0};
    util::Observers<> observers;
};

Slots& job_slots() {
    static Slots instance;
    return instance;
}

void notify() {
    job_slots().observers.notify([](std::exception_ptr error) {
        diagnostics::contain_panic("extensions.transcribe.observer", error);
    });
}

// Runs `apply` on the UI thread, after what was posted before it, guarded.
void on_ui_thread(std::function<void()> apply) {
    auto guarded = diagnostics::catch_async(task_label, std::move(apply));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(guarded), Qt::QueuedConnection);
    } else {
        guarded();
    }
}

void apply_progress(uint64_t serial, const std::string& text) {
    {
        auto lock = job_slots().state_mutex.lock();
        if (!job_slots().state || job_slots().state->first != serial) {
            return;
        }
        job_slots().state->second.progress = text;
    }
    notify();
}

// The job's outcome: the transcript stored, or the failure kept for its audio resource; then
// the job is over and another may start.
void apply_end(const std::shared_ptr<Job>& job, const std::optional<std::string>& transcript,
               const std::string& failure_message) {
    Slots& s = job_slots();
    if (transcript) {
        state::library::commands::set_resource_transcript(job->audio_id, *transcript);
    } else {
        auto lock = s.failure_mutex.lock();
        s.failure = std::pair{job->audio_id, failure_message};
    }
    {
        auto lock = s.state_mutex.lock();
        if (s.state && s.state->first == job->serial) {
            s.state.reset();
        }
    }
    {
        auto lock = s.job_mutex.lock();
        if (s.job == job) {
            s.job.reset();
        }
    }
    notify();
}

// Sends the job's one final event; a job that ends without one (a panic on its way) is
// reported as a worker that stopped unexpectedly, and its worker does not outlive it.
class Outcome {
public:
    explicit Outcome(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() {
        if (sent_) {
            return;
        }
        std::optional<Child> child;
        {
            std::lock_guard lock(job_->mutex);
            child = std::move(job_->child);
            job_->child.reset();
        }
        if (child) {
            child->stop(0ms);
        }
        failed(unexpected_message);
    }

    void progress(std::string text) const {
        on_ui_thread(
            [serial = job_->serial, text = std::move(text)] { apply_progress(serial, text); });
    }
    void done(std::string transcript) {
        sent_ = true;
        on_ui_thread(
            [job = job_, transcript = std::move(transcript)] { apply_end(job, transcript, {}); });
    }
    void failed(std::string message) {
        sent_ = true;
        on_ui_thread(
            [job = job_, message = std::move(message)] { apply_end(job, std::nullopt, message); });
    }

private:
    std::shared_ptr<Job> job_;
    bool sent_ = false;
};

// A segment's text as one transcript line can hold it: trimmed, line breaks made spaces.
std::string one_line(std::string_view text) {
    std::string line = util::text::trim(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

double number_or_zero(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

using ReaderResult = std::variant<JobTranscript, std::string>;

// What one answer line means: none to go on reading, else the job's result.
std::optional<ReaderResult> answer(std::string_view line, const Outcome& outcome) {
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    if (const auto step = json.find("step"); step != json.end() && step->is_string()) {
        if (*step == "loading") {
            outcome.progress("Loading the model…");
        } else if (*step == "transcribing") {
            outcome.progress("Transcribing…");
        }
    }
    if (const auto done = json.find("done"); done != json.end() && *done == true) {
        if (const auto segments = json.find("segments");
            segments != json.end() && segments->is_array()) {
            JobTranscript transcript{{}, true};
            for (const nlohmann::json& element : *segments) {
                if (!element.is_object()) {
                    continue;
                }
                const auto text = element.find("text");
                if (text == element.end() || !text->is_string()) {
                    continue;
                }
                std::string cleaned = one_line(text->get_ref<const std::string&>());
                if (cleaned.empty()) {
                    continue;
                }
                transcript.segments.push_back({std::move(cleaned), number_or_zero(element, "start"),
                                               number_or_zero(element, "end")});
            }
            if (transcript.segments.empty()) {
                return ReaderResult(unfinished_message);
            }
            return ReaderResult(std::move(transcript));
        }
        if (const auto text = json.find("text"); text != json.end() && text->is_string()) {
            return ReaderResult(JobTranscript{
                {{util::text::trim(text->get_ref<const std::string&>()), 0, 0}}, false});
        }
    }
    if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
        return ReaderResult(error->get<std::string>());
    }
    return std::nullopt;
}

// Follows the worker's standard output to its result.
ReaderResult read_output(util::fs::File out, const Outcome& outcome) {
    std::string pending;
    char buffer[read_block];
    for (;;) {
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::generic_category().message(errno);
        }
        if (n == 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n', start)) {
            auto result = answer(std::string_view(pending).substr(start, newline - start), outcome);
            start = newline + 1;
            if (result) {
                return std::move(*result);
            }
        }
        pending.erase(0, start);
        if (pending.size() > max_line) {
            return unreadable_message;
        }
    }
    // A last line without a line feed is a line all the same.
    if (auto result = answer(pending, outcome)) {
        return std::move(*result);
    }
    return unfinished_message;
}

std::string with_details(std::string message, const std::string& errors) {
    const std::string details = last_lines(errors, 6);
    if (!util::text::trim(details).empty()) {
        message += "\n\n" + details;
    }
    return message;
}

std::string request_line(const fs::path& audio, const std::string& language,
                         const std::string& mode) {
    nlohmann::ordered_json request;
    request["model"] = model_id;
    request["audio"] = audio.string();
    request["language"] = language;
    request["mode"] = mode;
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Hands the request to the worker and closes its input; a worker that does not read it is
// left to fail on its own, and the program takes no SIGPIPE for it.
void send_request(util::fs::File input, std::string_view request) {
    while (!request.empty()) {
        const ssize_t n = ::send(input.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        request.remove_prefix(static_cast<size_t>(n));
    }
}

struct Request {
    fs::path audio;
    std::string language;
    std::string mode;
    bool diarize = false;
};

void run_job(const std::shared_ptr<Job>& job, const Request& request) {
    Outcome outcome(job);
    const fs::path dir = extension_dir(transcribe_id);
    const fs::path python = dir / "python" / "bin" / "python3";
    std::error_code ec;
    if (!fs::is_regular_file(python, ec)) {
        return outcome.failed(
            "The transcription extension's files are missing; reinstall it from Settings.");
    }
    const auto pin = pinned_revision(dir);
    const auto marker = weights_marker(dir);
    if (!pin || !marker || *marker != *pin) {
        return outcome.failed(
            "The transcription model is not downloaded; reinstall the extension from Settings.");
    }
    if (!fs::is_regular_file(request.audio, ec)) {
        return outcome.failed("The audio file is missing on disk.");
    }

    // The request goes through a socket rather than a pipe: a worker that exits at once must
    // not bring the program down with SIGPIPE.
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        return outcome.failed("The transcription worker could not start (" +
                              std::generic_category().message(errno) + ").");
    }
    util::fs::File input_ours(input[0]);
    util::fs::File input_theirs(input[1]);
    int output[2];
    int errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return outcome.failed(unreadable_message);
    }
    util::fs::File output_ours(output[0]);
    util::fs::File output_theirs(output[1]);
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return outcome.failed(unreadable_message);
    }
    util::fs::File errors_ours(errors[0]);
    util::fs::File errors_theirs(errors[1]);

    {
        std::lock_guard lock(job->mutex);
        if (job->stop_requested) {
            return outcome.failed(stopped_message);
        }
    }
    util::child_process::Command command{python.string(), {(dir / "worker.py").string()}};
    command.environment = {
        {"HF_HOME", (dir / "hf").string()}, {"HF_HUB_OFFLINE", "1"}, {"TRANSFORMERS_OFFLINE", "1"}};
    auto spawned =
        Child::spawn(command, {input_theirs.get(), output_theirs.get(), errors_theirs.get()});
    input_theirs = util::fs::File();
    output_theirs = util::fs::File();
    errors_theirs = util::fs::File();
    if (!spawned) {
        return outcome.failed("The transcription worker could not start (" + spawned.error() +
                              ").");
    }
    send_request(std::move(input_ours),
                 request_line(request.audio, request.language, request.mode));

    bool stopped_while_starting = false;
    {
        std::lock_guard lock(job->mutex);
        stopped_while_starting = job->stop_requested;
        if (!stopped_while_starting) {
            job->child = std::move(spawned).value();
        }
    }
    if (stopped_while_starting) {
        spawned->stop(0ms);
        return outcome.failed(stopped_message);
    }

    ReaderResult result = unexpected_message;
    std::string error_text;
    std::jthread error_reader;
    std::jthread output_reader;
    // Ends the worker when leaving by an exception, so the readers meet the end of their pipes
    // and the threads above can be joined.
    struct EndWorkerOnUnwind {
        Job& job;
        ~EndWorkerOnUnwind() {
            if (std::uncaught_exceptions() > 0) {
                std::lock_guard lock(job.mutex);
                if (job.child) {
                    job.child->stop(0ms);
                    job.child.reset();
                }
            }
        }
    } end_worker{*job};
    try {
        error_reader = std::jthread([&error_text, err = std::move(errors_ours)]() mutable {
            util::threads::set_current_name("transcribe-err");
            try {
                error_text = error_output_tail(err.get(), kept_error_chars);
            } catch (...) {
                error_text.clear();
            }
        });
        output_reader = std::jthread([&result, &outcome, out = std::move(output_ours)]() mutable {
            util::threads::set_current_name("transcribe-out");
            try {
                result = read_output(std::move(out), outcome);
            } catch (...) {
                result = unexpected_message;
            }
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(job->mutex);
        if (job->child) {
            job->child->stop(0ms);
            job->child.reset();
        }
        result = unreadable_message;
    }

    for (;;) {
        {
            std::lock_guard lock(job->mutex);
            if (!job->child) {
                break; // stop_job took it
            }
            if (job->child->exited()) {
                // Collecting also ends whatever the worker left running in its group.
                job->child->wait();
                job->child.reset();
                break;
            }
        }
        util::clock::sleep_for(wait_interval);
    }
    if (output_reader.joinable()) {
        output_reader.join();
    }
    if (error_reader.joinable()) {
        error_reader.join();
    }
    bool stop_requested = false;
    {
        std::lock_guard lock(job->mutex);
        stop_requested = job->stop_requested;
    }

    if (const auto* message = std::get_if<std::string>(&result)) {
        if (stop_requested) {
            return outcome.failed(stopped_message);
        }
        return outcome.failed(with_details(*message, error_text));
    }
    const JobTranscript& transcript = std::get<JobTranscript>(result);
    if (transcript.segments.empty() || transcript.segments.front().text.empty()) {
        return outcome.failed("The model returned no transcription.");
    }
    std::string text = render_transcript(transcript);
    if (request.diarize && transcript.timed && diarize_available() && !job->cancelled) {
        outcome.progress("Identifying speakers…");
        // Without speakers the plain transcript stands, and no failure is shown for it.
        if (auto labelled = diarized_text(request.audio, transcript.segments,
                                          [&job] { return job->cancelled.load(); })) {
            text = std::move(labelled).value();
        }
    }
    outcome.done(std::move(text));
}

std::string setting_of(const ExtensionRecord& record, std::string_view key) {
    for (const ExtensionSetting& setting : descriptor(transcribe_id)->settings) {
        if (setting.key == key) {
            return record.setting(setting);
        }
    }
    return {};
}

} // namespace

bool start_job(std::string_view audio_id, const fs::path& audio_path, bool diarize) {
    Slots& s = job_slots();
    std::shared_ptr<Job> job;
    Request request{audio_path, {}, {}, diarize};
    {
        auto lock = s.job_mutex.lock();
        if (lock.was_poisoned()) {
            lock.clear_poison(); // it only ever holds a pointer, whole or empty
        }
        if (s.job) {
            return false;
        }
        const ExtensionRecord record = queries::record(transcribe_id);
        if (!record.installed) {
            return false;
        }
        if (!service::enabled(transcribe_id)) {
            service::set_enabled(transcribe_id, true);
        }
        if (diarize) {
            if (!queries::record(diarize_id).installed) {
                return false;
            }
            if (!service::enabled(diarize_id)) {
                service::set_enabled(diarize_id, true);
            }
        }
        request.language = setting_of(record, "language");
        request.mode = setting_of(record, "mode");
        job = std::make_shared<Job>(++s.serial, std::string(audio_id));
        s.job = job;
    }
    {
        auto lock = s.state_mutex.lock();
        s.state = std::pair{job->serial, ActiveJob{std::string(audio_id), "Starting…"}};
    }
    {
        auto lock = s.failure_mutex.lock();
        s.failure.reset();
    }
    notify();
    diagnostics::spawn(
        task_label, QCoreApplication::instance(), [job, request] { run_job(job, request); },
        [](QCoreApplication*) {});
    return true;
}

std::optional<ActiveJob> active_job() {
    auto lock = job_slots().state_mutex.lock();
    if (!job_slots().state) {
        return std::nullopt;
    }
    return job_slots().state->second;
}

std::optional<std::string> failure(std::string_view audio_id) {
    auto lock = job_slots().failure_mutex.lock();
    const auto& stored = job_slots().failure;
    if (!stored || stored->first != audio_id) {
        return std::nullopt;
    }
    return stored->second;
}

std::optional<std::string> take_failure(std::string_view audio_id) {
    std::optional<std::string> taken;
    {
        auto lock = job_slots().failure_mutex.lock();
        auto& stored = job_slots().failure;
        if (!stored || stored->first != audio_id) {
            return std::nullopt;
        }
        taken = std::move(stored->second);
        stored.reset();
    }
    notify();
    return taken;
}

void stop_job() {
    std::shared_ptr<Job> job;
    {
        auto lock = job_slots().job_mutex.lock();
        job = job_slots().job;
    }
    if (!job) {
        return;
    }
    job->cancelled = true;
    std::optional<Child> child;
    {
        std::lock_guard lock(job->mutex);
        job->stop_requested = true;
        child = std::move(job->child);
        job->child.reset();
    }
    if (child) {
        child->stop(0ms);
    }
}

util::Subscription observe_jobs(std::function<void()> on_change) {
    return job_slots().observers.add(std::move(on_change));
}

} // namespace state::extensions::transcribe
