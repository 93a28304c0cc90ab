#include "citation/processor.h"

#include "citation/citation.h"
#include "diagnostics/log.h"
#include "util/child_process.h"
#include "util/sanitizer.h"
#include "util/threads.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// The resources live in a static library, whose registration code the linker would drop
// unless something calls it; Q_INIT_RESOURCE must be used outside any namespace.
static void register_citation_resources() {
    Q_INIT_RESOURCE(citation);
}

namespace citation {
namespace {

const QString resource_root = QStringLiteral(":/citation/");
constexpr std::string_view log_context = "citation.engine";

// What a processor is told first: citeproc's and our script's source and every embedded
// locale. The same for every processor, so built once.
const std::string& setup_line() {
    static const std::string line = [] {
        nlohmann::json setup = nlohmann::json::object();
        setup["citeproc"] = read_resource("citeproc.js").value_or("");
        setup["processor"] = read_resource("processor.js").value_or("");
        nlohmann::json locales = nlohmann::json::object();
        const QDir folder(resource_root + QStringLiteral("locales"));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
            // "locales-en-US.xml" serves the language "en-US".
            const QString lang = name.mid(8, name.size() - 12);
            if (auto text = read_resource(("locales/" + name).toStdString())) {
                locales[lang.toStdString()] = std::move(*text);
            }
        }
        setup["locales"] = std::move(locales);
        return setup.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }();
    return line;
}

std::atomic<size_t> g_parse_count{0};

// One unit of work for a processor's thread.
struct Job {
    enum class Kind { Render, Prepare, Drop };
    Kind kind = Kind::Render;
    engine::Style style;
    std::string item_json;
    std::promise<std::optional<std::string>> done; // the entry of a Render
    std::promise<bool> prepared;                   // whether a Prepare left the style parsed
};

void finish(Job& job, std::optional<std::string> result, bool parsed) {
    job.done.set_value(std::move(result));
    job.prepared.set_value(parsed);
}

// A thread of ours and the Node child it serves. The child is started, spoken to and ended on
// that thread only (a QProcess belongs to the thread that made it, and the system ends the child
// when the thread that started it ends).
class Processor {
public:
    Processor(size_t index, engine::Settings settings) : settings_(std::move(settings)) {
        thread_.reset(QThread::create([this, index] {
            util::threads::set_current_name("citation-" + std::to_string(index));
            serve();
            // Its last writes (the child's end above all) are read by ~Processor once
            // QThread::wait returns.
            util::sanitizer::hand_over(this);
        }));
        thread_->start();
    }

    ~Processor() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // A child at work (a large style being parsed) would hold the thread until its
            // answer or the time-out: end it now. The thread clears the number under this lock
            // before it reaps the child, so the number is still the child's.
            if (busy_ && child_pid_ > 0) {
                ::kill(-static_cast<pid_t>(child_pid_), SIGKILL);
            }
        }
        wake_.notify_all();
        thread_->wait();
        util::sanitizer::take_over(this);
    }

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void submit(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                queue_.push_back(std::move(job));
            }
        }
        if (job) {
            // Stopping: nothing will run it.
            finish(*job, std::nullopt, false);
            return;
        }
        wake_.notify_one();
    }

    // Jobs waiting or running.
    size_t load() const {
        std::lock_guard lock(mutex_);
        return queue_.size() + (busy_ ? 1 : 0);
    }

private:
    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    break;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
            }
            std::optional<std::string> result;
            try {
                result = execute(*job);
            } catch (const std::exception& e) {
                // A reply we cannot read says the child is not what we started: start afresh.
                diagnostics::log_error(log_context, e);
                end_child();
            }
            const bool parsed = has_parsed(job->style.key);
            {
                // Idle before the caller hears back, so that its next request, placed at once,
                // sees this processor free.
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            finish(*job, std::move(result), parsed);
        }
        std::deque<std::shared_ptr<Job>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(queue_);
        }
        for (const auto& job : left) {
            finish(*job, std::nullopt, false);
        }
        end_child();
    }

    std::optional<std::string> execute(Job& job) {
        if (job.kind == Job::Kind::Drop) {
            if (forget(job.style.key) && running()) {
                request(nlohmann::json{{"op", "drop"}, {"key", job.style.key}}.dump());
            }
            return std::nullopt;
        }
        // A child that died between two requests (killed, out of memory) is started again,
        // once: the caller gets its reference all the same.
        std::optional<std::string> result;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (run(job, result) != Status::Died) {
                break;
            }
        }
        return result;
    }

    enum class Status { Answered, Died, Failed };

    Status run(Job& job, std::optional<std::string>& result) {
        const std::string& key = job.style.key;
        if (!running()) {
            end_child();
        }
        if (const auto it = std::find(parsed_.begin(), parsed_.end(), key); it != parsed_.end()) {
            // The most recently used style goes last: the first to let go is the one unused
            // the longest.
            std::rotate(it, it + 1, parsed_.end());
        } else {
            const auto xml = job.style.xml ? job.style.xml() : std::nullopt;
            if (!xml || !is_independent_style(*xml) || !ensure_child()) {
                return Status::Failed;
            }
            make_room();
            ++g_parse_count;
            nlohmann::json reply;
            const Status status =
                request(nlohmann::json{{"op", "parse"}, {"key", key}, {"xml", *xml}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace),
                        &reply);
            if (status != Status::Answered || reply.value("ok", false) != true) {
                return status == Status::Died ? status : Status::Failed;
            }
            parsed_.push_back(key);
            keep_within_memory(reply.value("heap", 0.0));
        }
        if (job.kind == Job::Kind::Prepare) {
            return Status::Answered;
        }
        // The item is JSON already: it goes in as it is.
        nlohmann::json reply;
        const Status status = request(R"({"op":"render","key":)" + nlohmann::json(key).dump() +
                                          R"(,"item":)" + job.item_json + "}",
                                      &reply);
        if (status != Status::Answered) {
            return status;
        }
        if (reply.value("dropped", false) == true) {
            forget(key);
        }
        if (const auto text = reply.find("text"); text != reply.end() && text->is_string()) {
            result = text->get<std::string>();
        }
        return Status::Answered;
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    bool has_parsed(const std::string& key) const {
        return std::find(parsed_.begin(), parsed_.end(), key) != parsed_.end();
    }

    bool forget(const std::string& key) {
        const auto it = std::find(parsed_.begin(), parsed_.end(), key);
        if (it == parsed_.end()) {
            return false;
        }
        parsed_.erase(it);
        return true;
    }

    // Past `max_styles`, the style unused the longest is let go (and parsed again should it be
    // asked for).
    void make_room() {
        while (parsed_.size() >= std::max<size_t>(settings_.max_styles, 1)) {
            drop_oldest();
        }
    }

    // A parsed style holds from 1 MB of the child's memory to some 150 MB (the largest Chicago
    // styles): while the styles kept take more than `max_heap_bytes`, the one unused the longest
    // is let go, the one just parsed excepted.
    void keep_within_memory(double heap) {
        const auto budget = static_cast<double>(settings_.max_heap_bytes);
        if (heap > budget && parsed_.size() > 1) {
            // The figure counted garbage too: look again after a collection.
            nlohmann::json reply;
            if (request(R"({"op":"measure"})", &reply) == Status::Answered) {
                heap = reply.value("heap", 0.0);
            }
        }
        while (heap > budget && parsed_.size() > 1) {
            heap = drop_oldest();
        }
    }

    // The child's heap after letting the style go; 0 when it did not say.
    double drop_oldest() {
        const std::string oldest = parsed_.front();
        parsed_.erase(parsed_.begin());
        nlohmann::json reply;
        if (running() && request(nlohmann::json{{"op", "drop"}, {"key", oldest}}.dump(), &reply) ==
                             Status::Answered) {
            return reply.value("heap", 0.0);
        }
        return 0;
    }

    // Whether the child is there and has not ended; looking also notices an end that happened
    // while nobody was waiting on it.
    bool running() {
        return child_ && child_->state() == QProcess::Running && !child_->waitForFinished(0);
    }

    // A running child that has taken its setup; false (logged) when none can be started.
    bool ensure_child() {
        if (running()) {
            return true;
        }
        end_child();
        if (stopping()) {
            return false;
        }
        QString program = QString::fromStdString(settings_.program);
        if (program.isEmpty()) {
            program = QStandardPaths::findExecutable(QStringLiteral("node"));
        }
        if (program.isEmpty()) {
            program = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        }
        if (program.isEmpty()) {
            diagnostics::log_error(log_context, "Node.js was not found on the PATH");
            return false;
        }
        const auto bootstrap = read_resource("bootstrap.js");
        if (!bootstrap) {
            diagnostics::log_error(log_context, "the embedded processor is missing");
            return false;
        }
        child_ = std::make_unique<QProcess>();
        // Options meant for the user's own Node programs have no business in ours.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("NODE_OPTIONS"));
        environment.remove(QStringLiteral("NODE_PATH"));
        child_->setProcessEnvironment(environment);
        child_->setStandardErrorFile(QProcess::nullDevice());
        const util::child_process::Command command{program.toStdString(),
                                                   {"--disallow-code-generation-from-strings",
                                                    "--max-old-space-size=1024", "-e", *bootstrap},
                                                   std::nullopt};
        if (!util::child_process::start(*child_, command)) {
            diagnostics::log_error(log_context, "cannot start " + program.toStdString() + ": " +
                                                    child_->errorString().toStdString());
            end_child();
            return false;
        }
        bool ending = false;
        {
            std::lock_guard lock(mutex_);
            ending = stopping_;
            child_pid_ = ending ? 0 : child_->processId();
        }
        if (ending) {
            end_child();
            return false;
        }
        nlohmann::json ready;
        if (exchange(setup_line(), settings_.start_timeout, &ready) != Status::Answered ||
            ready.value("ready", false) != true) {
            // A child ended by shutting down is no failure.
            if (!stopping()) {
                diagnostics::log_error(log_context,
                                       program.toStdString() + " did not start the processor");
            }
            end_child();
            return false;
        }
        return true;
    }

    // Sends one request and reads its reply into `reply`. A child that died or does not answer
    // in time is ended.
    Status request(const std::string& line, nlohmann::json* reply = nullptr) {
        nlohmann::json ignored;
        const Status status = exchange(line, settings_.request_timeout, reply ? reply : &ignored);
        if (status == Status::Failed && !stopping()) {
            diagnostics::log_error(log_context, "the processor stopped answering");
        }
        if (status != Status::Answered) {
            end_child();
        }
        return status;
    }

    Status exchange(const std::string& line, std::chrono::milliseconds timeout,
                    nlohmann::json* reply) {
        if (!child_) {
            return Status::Died;
        }
        QDeadlineTimer deadline(timeout);
        const auto ended = [&] { return child_->state() != QProcess::Running; };
        child_->write(line.data(), static_cast<qint64>(line.size()));
        child_->write("\n", 1);
        while (child_->bytesToWrite() > 0) {
            if (!child_->waitForBytesWritten(remaining(deadline))) {
                return ended() ? Status::Died : Status::Failed;
            }
        }
        while (!child_->canReadLine()) {
            if (ended() || !child_->waitForReadyRead(remaining(deadline))) {
                return ended() ? Status::Died : Status::Failed;
            }
        }
        const QByteArray line_read = child_->readLine();
        *reply =
            nlohmann::json::parse(line_read.constBegin(), line_read.constEnd(), nullptr, false);
        // Anything but a JSON object means the other end is not our processor.
        return reply->is_object() ? Status::Answered : Status::Failed;
    }

    static int remaining(const QDeadlineTimer& deadline) {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    }

    void end_child() {
        parsed_.clear();
        if (!child_) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            child_pid_ = 0;
        }
        if (child_->state() != QProcess::NotRunning) {
            // The end of its input ends the child; one that is stuck is killed.
            child_->closeWriteChannel();
            if (!child_->waitForFinished(500)) {
                util::child_process::stop(*child_, std::chrono::milliseconds(200));
            }
        }
        child_.reset();
    }

    const engine::Settings settings_;
    std::unique_ptr<QThread> thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    qint64 child_pid_ = 0;

    // The serving thread's own.
    std::unique_ptr<QProcess> child_;
    std::vector<std::string> parsed_; // least recently used first
};

// The processors, and which one keeps each style.
class Engine {
public:
    ~Engine() { shut_down(); }

    engine::Settings settings() {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    void set_settings(engine::Settings settings) {
        shut_down();
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }

    void submit(std::shared_ptr<Job> job) {
        std::shared_ptr<Processor> processor;
        std::shared_ptr<Job> drop;
        std::shared_ptr<Processor> drop_at;
        {
            std::lock_guard lock(mutex_);
            processor = home_of(job->style.key, job->kind == Job::Kind::Render);
            if (job->style.family) {
                auto& current = families_[*job->style.family];
                if (!current.empty() && current != job->style.key) {
                    // The body changed: the old parse is of no further use.
                    if (auto home = homes_.find(current); home != homes_.end()) {
                        drop = std::make_shared<Job>();
                        drop->kind = Job::Kind::Drop;
                        drop->style.key = current;
                        drop_at = home->second;
                        homes_.erase(home);
                    }
                }
                current = job->style.key;
            }
        }
        if (drop) {
            drop_at->submit(std::move(drop));
        }
        processor->submit(std::move(job));
    }

    void shut_down() {
        std::vector<std::shared_ptr<Processor>> ending;
        {
            std::lock_guard lock(mutex_);
            ending.swap(processors_);
            homes_.clear();
            families_.clear();
        }
        // Each ends its child and its thread as it is let go.
        ending.clear();
    }

private:
    // The processor that keeps the style: the one it was given to, else an idle processor with
    // room for it (fewer styles than `max_styles`; the one with the fewest), else (for a
    // reference someone waits for) a new processor while there is room for one, else the least
    // busy. Filling one processor past its styles while another could start would have styles
    // used in turn let each other go and be parsed again for every reference.
    std::shared_ptr<Processor> home_of(const std::string& key, bool may_start) {
        if (auto home = homes_.find(key); home != homes_.end()) {
            return home->second;
        }
        const auto styles_of = [&](const std::shared_ptr<Processor>& processor) {
            return static_cast<size_t>(
                std::count_if(homes_.begin(), homes_.end(),
                              [&](const auto& home) { return home.second == processor; }));
        };
        const size_t room = std::max<size_t>(settings_.max_styles, 1);
        std::shared_ptr<Processor> chosen;
        size_t chosen_styles = 0;
        for (const auto& processor : processors_) {
            const size_t styles = styles_of(processor);
            if (processor->load() != 0 || styles >= room) {
                continue;
            }
            if (!chosen || styles < chosen_styles) {
                chosen = processor;
                chosen_styles = styles;
            }
        }
        if (!chosen &&
            (processors_.empty() || (may_start && processors_.size() < settings_.max_processes))) {
            chosen = std::make_shared<Processor>(processors_.size() + 1, settings_);
            processors_.push_back(chosen);
        }
        if (!chosen) {
            chosen = *std::min_element(
                processors_.begin(), processors_.end(), [&](const auto& a, const auto& b) {
                    const size_t load_a = a->load();
                    const size_t load_b = b->load();
                    return load_a != load_b ? load_a < load_b : styles_of(a) < styles_of(b);
                });
        }
        homes_[key] = chosen;
        return chosen;
    }

    std::mutex mutex_;
    engine::Settings settings_;
    std::vector<std::shared_ptr<Processor>> processors_;
    std::unordered_map<std::string, std::shared_ptr<Processor>> homes_;
    std::unordered_map<std::string, std::string> families_;
};

Engine& the_engine() {
    static Engine engine;
    return engine;
}

} // namespace

std::optional<std::string> read_resource(std::string_view path) {
    static std::once_flag registered;
    std::call_once(registered, register_citation_resources);
    QFile file(resource_root + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll().toStdString();
}

namespace engine {

Settings settings() {
    return the_engine().settings();
}

void set_settings(Settings value) {
    the_engine().set_settings(std::move(value));
}

std::optional<std::string> render(const Style& style, const std::string& item_json) {
    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::Render;
    job->style = style;
    job->item_json = item_json;
    auto done = job->done.get_future();
    the_engine().submit(std::move(job));
    return done.get();
}

std::future<bool> prepare(Style style) {
    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::Prepare;
    job->style = std::move(style);
    auto prepared = job->prepared.get_future();
    the_engine().submit(std::move(job));
    return prepared;
}

size_t parse_count() {
    return g_parse_count.load();
}

void shut_down() {
    the_engine().shut_down();
}

} // namespace engine
} // namespace citation
