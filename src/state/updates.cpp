#include "state/updates.h"

#include "diagnostics/guards.h"
#include "diagnostics/tasks.h"
#include "telemetry/runtime.h"
#include "util/build_info.h"
#include "util/config.h"
#include "util/http.h"
#include "util/text.h"
#include "version/version.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <vector>

namespace state::updates {
namespace {

constexpr std::string_view manifest_path = "/public/tavrel-research/desktop/latest.json";
constexpr std::string_view telemetry_code = "update.check";
constexpr std::string_view telemetry_location = "state/updates:fetch_latest";
constexpr std::string_view task_label = "task.updates.1";
constexpr std::string_view bound_label = "task.updates.2";
constexpr std::chrono::milliseconds check_bound{request_timeout_ms};

const util::http::Agent& agent() {
    static const util::http::Agent instance(util::http::AgentOptions{
        .timeout = std::chrono::milliseconds(request_timeout_ms),
        // The overall bound covers connecting as well.
        .connect_timeout = std::chrono::milliseconds(request_timeout_ms),
    });
    return instance;
}

util::Failure<std::string> failed(telemetry::ErrorKind kind, std::string text) {
    telemetry::track_error(kind, telemetry_code, telemetry_location, text, std::nullopt);
    return util::fail(std::move(text));
}

// The parser's own messages start with an internal tag ("[json.exception.parse_error.101] ").
std::string reader_message(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        if (const size_t end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text;
}

// The status held application-wide, with whoever shows it. Lives on the UI thread.
struct Global {
    struct Observer {
        QPointer<QObject> context;
        std::function<void()> on_change;
    };

    // None until the first check.
    std::optional<UpdateStatus> status;
    std::vector<Observer> observers;
    // Counts the checks started; the running one ends with the first of its fetch and its
    // bound, and the other one finds a newer number or a status that is no longer Checking.
    uint64_t checks = 0;
    // Raised to cancel the fetch of the latest check.
    std::shared_ptr<std::atomic<bool>> cancel;
};

Global& global() {
    static Global instance;
    return instance;
}

} // namespace

std::string manifest_url() {
    if (const char* value = std::getenv("TAVREL_UPDATE_URL")) {
        return value;
    }
    return std::string(util::config::release_storage_url) + std::string(manifest_path);
}

bool is_web_address(std::string_view url) {
    if (url.empty() || !util::text::is_valid_utf8(url)) {
        return false;
    }
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                      QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    return (scheme == "https" || scheme == "http") && !parsed.host().isEmpty();
}

Fetched parse_release(std::string_view text) {
    // The reader keeps the last of two equal keys without a word; a manifest that names a
    // member twice is refused instead of guessed at.
    std::optional<std::string> repeated;
    int depth = 0;
    std::unordered_set<std::string> top_keys;
    const nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            ++depth;
            break;
        case Event::object_end:
        case Event::array_end:
            --depth;
            break;
        case Event::key:
            if (depth == 1 && !top_keys.insert(parsed.get<std::string>()).second && !repeated) {
                repeated = parsed.get<std::string>();
            }
            break;
        default:
            break;
        }
        return true;
    };
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (const nlohmann::json::exception& error) {
        return util::fail(reader_message(error));
    }
    if (!object.is_object()) {
        return util::fail(std::string("expected a JSON object, found ") + object.type_name());
    }
    if (repeated) {
        return util::fail("duplicate member `" + *repeated + "`");
    }

    LatestRelease release;
    struct Member {
        const char* name;
        bool required;
        std::string* into;
    };
    const Member members[] = {
        {"version", true, &release.version},
        {"url", true, &release.url},
        {"notes", false, &release.notes},
        {"date", false, &release.date},
    };
    for (const Member& member : members) {
        const auto found = object.find(member.name);
        if (found == object.end()) {
            if (member.required) {
                return util::fail(std::string("missing member `") + member.name + "`");
            }
            continue;
        }
        if (!found->is_string()) {
            return util::fail(std::string("invalid type: ") + found->type_name() +
                              ", expected a string for `" + member.name + "`");
        }
        *member.into = found->get<std::string>();
    }
    // The Download button hands the address to the system; only a web address may go there.
    if (!is_web_address(release.url)) {
        return util::fail("`url` is not an absolute http or https address");
    }
    return release;
}

namespace {

// A failed fetch before it is reported; without a kind it needs no report (a cancelled check,
// or a panic, which its guard reported).
struct Unreported {
    std::optional<telemetry::ErrorKind> kind;
    std::string text;
};
using Attempt = util::Result<LatestRelease, Unreported>;

Attempt fetch(const std::atomic<bool>* cancel) {
    util::http::Request request;
    request.url = manifest_url();
    request.max_body_bytes = max_manifest_bytes;
    request.cancel = cancel;
    auto result = agent().send(request);
    if (!result.ok()) {
        const auto& error = result.error();
        if (error.kind == util::http::ErrorKind::Cancelled) {
            return util::fail(Unreported{std::nullopt, "the check was cancelled"});
        }
        if (error.kind == util::http::ErrorKind::TooLarge) {
            return util::fail(
                Unreported{telemetry::ErrorKind::Io, "manifest unreadable: " + error.text});
        }
        return util::fail(
            Unreported{telemetry::ErrorKind::Network, "manifest unreachable: " + error.text});
    }
    const auto& response = result.response();
    if (response.status >= 400) {
        return util::fail(Unreported{telemetry::ErrorKind::Network,
                                     "manifest unreachable: the server answered with status " +
                                         std::to_string(response.status)});
    }
    if (!util::text::is_valid_utf8(response.body)) {
        return util::fail(Unreported{telemetry::ErrorKind::Io,
                                     "manifest unreadable: the answer is not valid UTF-8 text"});
    }
    Fetched parsed = parse_release(response.body);
    if (!parsed) {
        return util::fail(
            Unreported{telemetry::ErrorKind::Parse, "manifest malformed: " + parsed.error()});
    }
    return std::move(parsed).value();
}

// Reports a failure; what is left is what the status is made from.
Fetched reported(Attempt attempt) {
    if (attempt) {
        return std::move(attempt).value();
    }
    Unreported failure = attempt.error();
    if (!failure.kind) {
        return util::fail(std::move(failure.text));
    }
    return failed(*failure.kind, std::move(failure.text));
}

} // namespace

Fetched fetch_latest() {
    return reported(fetch(nullptr));
}

UpdateStatus status_after(const Fetched& fetched) {
    if (!fetched) {
        return UpdateStatus{};
    }
    const LatestRelease& release = fetched.value();
    const auto latest = version::AppVersion::parse(release.version);
    const auto running = version::AppVersion::parse(util::build_info::version);
    if (latest && running && *latest > *running) {
        return UpdateStatus::available(release);
    }
    return UpdateStatus{UpdateStatus::Kind::UpToDate, std::nullopt};
}

namespace {

bool still_running(uint64_t check) {
    const Global& g = global();
    return g.checks == check && g.status && g.status->kind == UpdateStatus::Kind::Checking;
}

} // namespace

void check() {
    Global& g = global();
    if (!g.status) {
        g.status = UpdateStatus{};
    }
    if (g.status->kind == UpdateStatus::Kind::Checking) {
        return;
    }
    set_status(UpdateStatus{UpdateStatus::Kind::Checking, std::nullopt});
    const uint64_t this_check = ++g.checks;
    g.cancel = std::make_shared<std::atomic<bool>>(false);
    diagnostics::spawn(
        task_label, QCoreApplication::instance(),
        [cancel = g.cancel]() -> Attempt {
            // A check that breaks down still ends, as Unreachable, so later checks can run.
            try {
                return fetch(cancel.get());
            } catch (...) {
                diagnostics::contain_panic(task_label, std::current_exception());
                return util::fail(Unreported{std::nullopt, "the check stopped"});
            }
        },
        [this_check](QCoreApplication*, Attempt attempt) {
            // Past its bound the check has ended already, with its report.
            if (!still_running(this_check)) {
                return;
            }
            UpdateStatus next;
            try {
                next = status_after(reported(std::move(attempt)));
            } catch (...) {
                diagnostics::contain_panic(task_label, std::current_exception());
            }
            set_status(std::move(next));
            repaint();
        });
    // The agent's own time-out ends the request on the background thread too; this bound runs
    // on the program's clock, so the check ends on time even when that thread is slow to.
    diagnostics::after(bound_label, QCoreApplication::instance(), check_bound, [this_check] {
        if (!still_running(this_check)) {
            return;
        }
        failed(telemetry::ErrorKind::Network, "manifest unreachable: no answer within " +
                                                  std::to_string(check_bound.count() / 1000) +
                                                  " seconds");
        set_status(UpdateStatus{});
        repaint();
    });
    // Told once the task is under way, so an observer that breaks cannot keep the status at
    // Checking for good.
    repaint();
}

void stop() {
    if (const auto& cancel = global().cancel) {
        cancel->store(true);
    }
}

UpdateStatus status() {
    const Global& g = global();
    return g.status.value_or(UpdateStatus{});
}

void set_status(UpdateStatus status) {
    Global& g = global();
    if (g.status) {
        g.status = std::move(status);
    }
}

void repaint() {
    Global& g = global();
    std::erase_if(g.observers, [](const Global::Observer& o) { return o.context.isNull(); });
    // An observer may add or drop observers (a dialog closing, a view opening).
    const std::vector<Global::Observer> current = g.observers;
    for (const Global::Observer& observer : current) {
        if (!observer.context.isNull()) {
            observer.on_change();
        }
    }
}

void observe(QObject* context, std::function<void()> on_change) {
    if (context == nullptr || !on_change) {
        return;
    }
    global().observers.push_back(Global::Observer{context, std::move(on_change)});
}

} // namespace state::updates
