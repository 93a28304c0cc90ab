/*
 * Keeps a local GROBID server available: install unpacks a verified bundle, ensure_running starts
 * a server or adopts one already listening, and stop_service and uninstall end it. A start edits
 * grobid.yaml so both connectors bind to loopback on a free port pair (application port p, admin
 * port p+1). It then writes instance.json with those ports, and later with the process group and
 * command line, spawns the launch script with its output going to service.log, and polls
 * /api/isalive. The child spawned by this process is held in a mutex-guarded slot. A server left
 * by an earlier run is known only through instance.json and is recognised by asking ps and lsof
 * whether its group and command still match. Each start failure is set as the runtime status and
 * also returned as the same sentence.
 */
#include "state/extensions/grobid.h"

#include "state/extensions/bundle.h"
#include "state/extensions/commands.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "util/child_process.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace state::extensions::grobid {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::child_process::Child;

namespace {

// With poll_interval, up to about 90 seconds of polling before a start counts as timed out, plus
// the time each probe takes.
constexpr int poll_count = 90;
// The poll index after which the slow-start hint is shown, about 21 seconds in.
constexpr int slow_start_poll = 20;
constexpr auto poll_interval = 1s;
// Only starts that exit at once are retried, each on a newly chosen port.
constexpr int start_attempts = 3;
// One MiB; a grobid.yaml of this size or larger is treated as unreadable.
constexpr size_t max_config_bytes = 1 << 20;
// How long our server gets to finish after SIGTERM before its group is killed.
constexpr auto stop_grace = 500ms;
// The most each ps or lsof call may take.
constexpr auto tool_limit = 5s;

// Our running server, if this process started one. A server adopted from an earlier run is
// not held here.
struct ChildSlot {
    // Guards `child`; ending a child is always done after it has been moved out, so the lock is
    // never held while waiting on a process.
    std::mutex mutex;
    std::optional<Child> child;
};

// A function-local static, so the slot exists on first use whatever the order of static
// initialisation.
ChildSlot& child_slot() {
    static ChildSlot slot;
    return slot;
}

// Held for the whole of ensure_running, so that calls that meet start one server.
std::mutex g_start_mutex;

// Guards g_ports alone; ports() returns a copy so callers read a consistent range.
std::mutex g_settings_mutex;
Ports g_ports;

fs::path folder() {
    return extension_dir(grobid_id);
}

// Reads in 8 KiB chunks and stops once `limit` is reached; a file that reaches the limit gives
// none rather than a cut-off text. For example, with a limit of 64 KiB, a file of exactly 65536
// bytes is refused.
std::optional<std::string> read_small_file(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 8192> buffer{};
    while (in && text.size() < limit) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        text.append(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad() || text.size() >= limit) {
        return std::nullopt;
    }
    return text;
}

// Written beside the file and renamed over it, so a reader never sees half a file.
bool replace_file(const fs::path& path, std::string_view content) {
    // The temporary file sits in the same folder, so the rename stays on one file system and
    // replaces the target in one step.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        // Checked after close so that a failed flush of buffered bytes also counts as a failure.
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// The start failed: the status says so, and the caller is told the same sentence.
util::Failure<std::string> fail(std::string message) {
    set_runtime_status(grobid_id, RuntimeStatus::failed(message));
    return util::fail(std::move(message));
}

// Names the span up to last + 1 because the last application port also needs the admin port after
// it.
std::string ports_message(const Ports& range) {
    return "Ports " + std::to_string(range.first) + " to " + std::to_string(range.last + 1) +
           " are used by other apps. Free one and try again.";
}

// Binds and listens on loopback, then closes at once, so the answer is only a snapshot: another
// program can take the port before the server binds it.
bool can_bind(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // As servers bind: a port whose last connections linger in TIME_WAIT is free for them.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// The process ids a tool printed, one number per white-space-separated word.
std::vector<int64_t> pids_in(const std::string& output) {
    // For example, "12 abc 34x 0" gives only 12: partly numeric words and non-positive numbers are
    // dropped.
    std::vector<int64_t> pids;
    std::istringstream words(output);
    std::string word;
    while (words >> word) {
        try {
            size_t used = 0;
            const long long pid = std::stoll(word, &used);
            if (used == word.size() && pid > 0) {
                pids.push_back(pid);
            }
        } catch (const std::exception&) {
        }
    }
    return pids;
}

struct ProcessInfo {
    int64_t pgid = 0;
    std::string command;
};

// A process's group and command line as `ps` shows them; none when it is not running.
std::optional<ProcessInfo> process_info(int64_t pid) {
    // "pgid=" and "args=" drop the headers, and -ww keeps long command lines whole, so the text is
    // the group id, a space and the full command.
    const auto out = util::child_process::capture(
        {"ps", {"-ww", "-o", "pgid=", "-o", "args=", "-p", std::to_string(pid)}}, tool_limit);
    if (!out || out->exit_code != 0) {
        return std::nullopt;
    }
    // For example, " 4242 sh /x/run.sh\n" gives group 4242 and command "sh /x/run.sh"; output with
    // no digits, or with nothing after them, gives none.
    const std::string text = util::text::sanitize_utf8(out->output);
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t digits_end = text.find_first_not_of("0123456789", at);
    // Requires exactly one space after the group id, which is how the command is split from it.
    if (digits_end == at || digits_end == std::string::npos || text[digits_end] != ' ') {
        return std::nullopt;
    }
    ProcessInfo info;
    try {
        info.pgid = std::stoll(text.substr(at, digits_end - at));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    info.command = text.substr(digits_end + 1);
    while (!info.command.empty() && (info.command.back() == '\n' || info.command.back() == '\r')) {
        info.command.pop_back();
    }
    return info;
}

// Whether a server of ours listens on the note's application port.
bool listener_is_ours(const Instance& note) {
    if (!note.pgid || !is_ours(note)) {
        return false;
    }
    // -t prints only process ids, of sockets listening on the note's application port; any of them
    // in the note's group is enough.
    const auto out = util::child_process::capture(
        {"lsof", {"-nP", "-ti", "tcp:" + std::to_string(note.app), "-sTCP:LISTEN"}}, tool_limit);
    if (!out) {
        return false;
    }
    for (const int64_t pid : pids_in(util::text::sanitize_utf8(out->output))) {
        if (const auto info = process_info(pid); info && info->pgid == *note.pgid) {
            return true;
        }
    }
    return false;
}

// Takes our child out of the slot; the caller ends it outside the lock.
std::optional<Child> take_child() {
    ChildSlot& slot = child_slot();
    std::lock_guard lock(slot.mutex);
    // Reset after the move because a moved-from optional still holds a (moved-from) child.
    std::optional<Child> taken = std::move(slot.child);
    slot.child.reset();
    return taken;
}

void put_child(Child child) {
    std::optional<Child> previous;
    {
        ChildSlot& slot = child_slot();
        std::lock_guard lock(slot.mutex);
        // The earlier child is destroyed when `previous` goes out of scope at the end of the
        // function.
        previous = std::move(slot.child);
        slot.child = std::move(child);
    }
    // `previous` (an earlier attempt that exited) is collected here, outside the lock.
}

std::optional<int64_t> slot_pid() {
    ChildSlot& slot = child_slot();
    std::lock_guard lock(slot.mutex);
    return slot.child ? std::optional<int64_t>(slot.child->pid()) : std::nullopt;
}

enum class SlotState { Empty, Running, Exited };

// Exited means the child has ended but has not yet been taken out, so a failed start stays visible
// to poll_start.
SlotState slot_state() {
    ChildSlot& slot = child_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.child) {
        return SlotState::Empty;
    }
    return slot.child->exited() ? SlotState::Exited : SlotState::Running;
}

// The note's application port when a note exists; otherwise the first port of the range, which is
// where a fresh start is tried first.
uint16_t watched_port() {
    const auto note = read_instance(folder());
    return note ? note->app : ports().first;
}

// The device of the record: one the descriptor offers, else the default.
std::string device_setting(const ExtensionRecord& record) {
    // Relies on the first setting of the descriptor being the device choice; a stored value that
    // is not one of its options falls back to its default.
    const ExtensionSetting& device = descriptor(grobid_id)->settings[0];
    std::string value = record.setting(device);
    for (const ChoiceOption& option : device.options) {
        if (option.value == value) {
            return value;
        }
    }
    return std::string(device.default_value);
}

enum class Section { None, Application, Admin };

// Walks the lines of grobid.yaml and hands each to `line` with the connector section it is in
// and whether it is that section's first port line.
template <class Visit>
std::string edit_lines(std::string_view yaml, Visit visit) {
    std::string out;
    Section section = Section::None;
    bool app_port_seen = false;
    bool admin_port_seen = false;
    size_t start = 0;
    while (start < yaml.size()) {
        size_t end = yaml.find('\n', start);
        if (end == std::string_view::npos) {
            end = yaml.size();
        }
        std::string_view line = yaml.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = end + 1;

        const size_t text_at = line.find_first_not_of(" \t");
        const std::string_view indent =
            line.substr(0, text_at == std::string_view::npos ? line.size() : text_at);
        const std::string_view text =
            text_at == std::string_view::npos ? std::string_view() : line.substr(text_at);
        if (text.rfind("applicationConnectors:", 0) == 0) {
            section = Section::Application;
        } else if (text.rfind("adminConnectors:", 0) == 0) {
            section = Section::Admin;
        } else if (!line.empty() && line.front() != ' ') {
            section = Section::None;
        }
        bool first_port = false;
        if (text.rfind("port:", 0) == 0) {
            // Only the first port line of each section is marked; later connectors keep their
            // ports.
            if (section == Section::Application && !app_port_seen) {
                first_port = app_port_seen = true;
            } else if (section == Section::Admin && !admin_port_seen) {
                first_port = admin_port_seen = true;
            }
        }
        visit(out, line, indent, first_port ? section : Section::None);
    }
    return out;
}

} // namespace

fs::path config_path(const fs::path& dir) {
    return dir / "grobid-home" / "config" / "grobid.yaml";
}

fs::path instance_path(const fs::path& dir) {
    return dir / "instance.json";
}

fs::path log_path(const fs::path& dir) {
    return dir / "service.log";
}

std::string bundle_file_name(std::string_view device) {
    return "grobid-" + std::string(device) + "-" + std::string(bundle::platform_tag()) + ".tar.gz";
}

Ports ports() {
    std::lock_guard lock(g_settings_mutex);
    return g_ports;
}

void set_ports(Ports range) {
    std::lock_guard lock(g_settings_mutex);
    g_ports = range;
}

const util::http::Agent& agent() {
    // Ten seconds per request, used for the isalive probes; extraction requests use their own
    // agent.
    static const util::http::Agent instance(util::http::AgentOptions{.timeout = 10s});
    return instance;
}

std::string bind_host_edit(std::string_view yaml) {
    return edit_lines(yaml, [](std::string& out, std::string_view line, std::string_view indent,
                               Section first_port_of) {
        out.append(line).push_back('\n');
        if (first_port_of != Section::None) {
            out.append(indent).append("bindHost: 127.0.0.1\n");
        }
    });
}

// Rewrites only the two marked port lines; for app 8071 they become "port: 8071" and "port: 8072",
// keeping their indent.
std::string port_edit(std::string_view yaml, uint16_t app) {
    return edit_lines(yaml, [app](std::string& out, std::string_view line, std::string_view indent,
                                  Section first_port_of) {
        if (first_port_of == Section::None) {
            out.append(line).push_back('\n');
            return;
        }
        const int port = first_port_of == Section::Application ? app : app + 1;
        out.append(indent).append("port: ").append(std::to_string(port)).push_back('\n');
    });
}

std::optional<uint16_t> choose_port(Ports range) {
    // Stops below 65535 so that port + 1 still fits in 16 bits. For example, with range 8070 to
    // 8079 and 8071 taken, 8070 and 8071 fail, and 8072 is chosen if 8072 and 8073 are free.
    for (uint32_t p = range.first; p <= range.last && p < 65535; ++p) {
        const auto port = static_cast<uint16_t>(p);
        if (can_bind(port) && can_bind(static_cast<uint16_t>(port + 1))) {
            return port;
        }
    }
    return std::nullopt;
}

void prepare_service_dirs(const fs::path& dir) {
    std::error_code ignored;
    fs::create_directories(dir / "grobid-home" / "tmp", ignored);
}

std::optional<Instance> read_instance(const fs::path& dir) {
    // A note of 64 KiB or more, malformed JSON, or a missing or out-of-range port gives none, and
    // the server is then treated as not known.
    const auto text = read_small_file(instance_path(dir), 64 * 1024);
    if (!text) {
        return std::nullopt;
    }
    const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto port = [&](const char* key) -> std::optional<uint16_t> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 65535) {
            return std::nullopt;
        }
        return static_cast<uint16_t>(it->get<uint64_t>());
    };
    const auto app = port("app");
    const auto admin = port("admin");
    if (!app || !admin) {
        return std::nullopt;
    }
    Instance instance{*app, *admin, std::nullopt, {}};
    if (auto it = json.find("pgid");
        it != json.end() && it->is_number_integer() && it->get<int64_t>() > 1) {
        instance.pgid = it->get<int64_t>();
    }
    if (auto it = json.find("command"); it != json.end() && it->is_string()) {
        instance.command = it->get<std::string>();
    }
    return instance;
}

bool write_instance(const fs::path& dir, const Instance& instance) {
    nlohmann::ordered_json json;
    json["app"] = instance.app;
    json["admin"] = instance.admin;
    // The group and command are written only together, since is_ours needs both.
    if (instance.pgid) {
        json["pgid"] = *instance.pgid;
        json["command"] = instance.command;
    }
    // Invalid UTF-8 in a command line is replaced rather than making dump throw.
    return replace_file(instance_path(dir),
                        json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string our_process_marker() {
    // The command line that ps shows for the launch script as spawned by ensure_running.
    return "sh " + (folder() / launch_script).string();
}

bool is_ours(const Instance& instance) {
    if (!instance.pgid || instance.command.empty()) {
        return false;
    }
    // Asks ps about the pid equal to the group id, so a match needs a living group leader whose
    // command is exactly the noted one; a reused pid with another command does not match.
    const auto info = process_info(*instance.pgid);
    return info && info->pgid == *instance.pgid && info->command == instance.command;
}

void sweep_our_instances() {
    const auto note = read_instance(folder());
    // A group that is our own slot child is left alone here because it is ended through the slot.
    if (!note || !note->pgid || slot_pid() == note->pgid || !is_ours(*note)) {
        return;
    }
    const auto group = static_cast<pid_t>(*note->pgid);
    ::kill(-group, SIGTERM);
    // Sending signal 0 to the group only checks whether it still exists; ten checks 50 ms apart
    // match stop_grace.
    for (int i = 0; i < 10 && ::kill(-group, 0) == 0; ++i) {
        util::clock::sleep_for(50ms);
    }
    // Still there after its grace: the same checks again before the group is killed.
    if (::kill(-group, 0) == 0 && is_ours(*note)) {
        ::kill(-group, SIGKILL);
    }
}

bool is_alive_on(uint16_t port) {
    util::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/isalive";
    // The expected answer is a few bytes, so a longer body is not read.
    request.max_body_bytes = 64;
    const util::http::Result result = agent().send(request);
    if (!result.ok()) {
        return false;
    }
    const util::http::Response& response = result.response();
    return response.status >= 200 && response.status < 300 &&
           (response.body == "true" || response.body == "true\n");
}

// Each round sleeps first, then probes; a server that answers counts as ready even if the slot's
// state has changed.
PollOutcome poll_start() {
    const uint16_t port = watched_port();
    for (int poll = 0; poll < poll_count; ++poll) {
        util::clock::sleep_for(poll_interval);
        if (poll == slow_start_poll) {
            set_progress(grobid_id, "Still starting; the first start loads the models…");
        }
        if (is_alive_on(port)) {
            return PollOutcome::Ready;
        }
        switch (slot_state()) {
        case SlotState::Exited:
            // An exit seen at the first or second poll, within about two seconds, is reported as
            // immediate and may be retried.
            return poll <= 1 ? PollOutcome::ExitedAtOnce : PollOutcome::Exited;
        case SlotState::Empty:
            // Stopped meanwhile (quit, the switch, uninstall): nothing is left to wait for.
            return PollOutcome::Exited;
        case SlotState::Running:
            break;
        }
    }
    return PollOutcome::TimedOut;
}

util::Result<void> install() {
    const ExtensionRecord record = queries::record(grobid_id);
    const std::string device = device_setting(record);
    // The GPU bundle is refused before any download.
    if (device == "gpu") {
        return util::fail(std::string(
            "GPU acceleration needs an NVIDIA GPU; this machine can run GROBID on the CPU."));
    }
    const std::string name = bundle_file_name(device);
    const fs::path dir = folder();

    auto obtained = bundle::obtain(grobid_id, name, "GROBID");
    if (!obtained) {
        return util::fail(obtained.error());
    }
    auto verified = bundle::install_verified(grobid_id, obtained->bundle, obtained->checksum, dir,
                                             fs::path(launch_script));
    // The downloaded bundle's folder is removed whether verification passed or failed.
    if (obtained->download_folder) {
        std::error_code ignored;
        fs::remove_all(*obtained->download_folder, ignored);
    }
    if (!verified) {
        return verified;
    }
    prepare_service_dirs(dir);
    // Read again: a setting may have changed during the download.
    ExtensionRecord installed = queries::record(grobid_id);
    installed.installed = true;
    commands::save_record(grobid_id, installed);
    return {};
}

void uninstall() {
    set_progress(grobid_id, "Stopping the service…");
    // Our child is stopped first; the sweep then ends a server started by an earlier run, if the
    // note still proves it ours.
    if (auto child = take_child()) {
        child->stop(stop_grace);
    }
    sweep_our_instances();
    set_progress(grobid_id, "Removing the files…");
    std::error_code ignored;
    // The files go only after the servers have been stopped.
    fs::remove_all(folder(), ignored);
    ExtensionRecord record = queries::record(grobid_id);
    record.installed = false;
    commands::save_record(grobid_id, record);
    set_runtime_status(grobid_id, RuntimeStatus::idle());
}

void stop_service() {
    if (auto child = take_child()) {
        child->stop(stop_grace);
    }
    sweep_our_instances();
    set_runtime_status(grobid_id, RuntimeStatus::idle());
}

// Order of steps: enable the service, check the install, add bindHost once, reuse a running child,
// adopt a server from the note, and otherwise start a new one. Anything that returns before the
// start sets the status to running or failed.
util::Result<void> ensure_running() {
    std::lock_guard start_lock(g_start_mutex);
    if (!service::enabled(grobid_id)) {
        service::set_enabled(grobid_id, true);
    }
    const fs::path dir = folder();
    std::error_code ec;
    if (!queries::record(grobid_id).installed || !fs::is_regular_file(dir / launch_script, ec)) {
        return fail("GROBID is not installed.");
    }
    prepare_service_dirs(dir);
    const fs::path config = config_path(dir);
    if (const auto yaml = read_small_file(config, max_config_bytes);
        yaml && yaml->find("bindHost") == std::string::npos) {
        replace_file(config, bind_host_edit(*yaml));
    }

    switch (slot_state()) {
    case SlotState::Running: {
        // The usual case once it runs: answer at once rather than after the first poll.
        if (is_alive_on(watched_port())) {
            set_runtime_status(grobid_id, RuntimeStatus::running());
            return {};
        }
        switch (poll_start()) {
        case PollOutcome::Ready:
            set_runtime_status(grobid_id, RuntimeStatus::running());
            return {};
        case PollOutcome::ExitedAtOnce:
        case PollOutcome::Exited:
            return fail("The GROBID service exited; see its service.log.");
        case PollOutcome::TimedOut:
            return fail("GROBID did not become ready in time.");
        }
        break;
    }
    case SlotState::Exited:
        // The exited child is destroyed here, and the code goes on to adopt or start.
        take_child(); // collected as it goes
        break;
    case SlotState::Empty:
        break;
    }

    // A server from an earlier run is adopted only if it answers and its listener belongs to the
    // noted group, so an unrelated program on that port is not taken for it.
    if (const auto note = read_instance(dir);
        note && is_alive_on(note->app) && listener_is_ours(*note)) {
        set_runtime_status(grobid_id, RuntimeStatus::running());
        return {};
    }

    set_runtime_status(grobid_id, RuntimeStatus::starting());
    set_progress(grobid_id, "Starting the service…");
    // Clears a noted server that is ours but no longer answers, so that its ports can be reused.
    sweep_our_instances();
    util::clock::sleep_for(300ms);

    // Read after the bindHost edit, and used as the base of every attempt, so each attempt
    // rewrites the same port lines.
    const auto yaml = read_small_file(config, max_config_bytes);
    if (!yaml) {
        return fail("The service's config could not be read.");
    }
    const Ports range = ports();
    const std::string command_line = our_process_marker();
    for (int attempt = 1; attempt <= start_attempts; ++attempt) {
        if (attempt > 1) {
            set_progress(grobid_id, "Retrying the start on a fresh port…");
        }
        const auto port = choose_port(range);
        if (!port) {
            return fail(ports_message(range));
        }
        if (!replace_file(config, port_edit(*yaml, *port))) {
            return fail("The service's config could not be written.");
        }
        // Written before the spawn with ports only, so watched_port follows the new port even if
        // the group is never recorded.
        Instance note{*port, static_cast<uint16_t>(*port + 1), std::nullopt, {}};
        if (!write_instance(dir, note)) {
            return fail("The instance note could not be written.");
        }
        // Opened for appending, so each start adds to the same log; O_NOFOLLOW refuses a symbolic
        // link at that path.
        const int log_fd = ::open(log_path(dir).c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (log_fd < 0) {
            return fail("The service log could not be opened.");
        }
        // A second descriptor for standard error, so the child gets its own descriptor for each
        // stream.
        const int error_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
        if (error_fd < 0) {
            ::close(log_fd);
            return fail("The service log could not be shared.");
        }
        auto spawned = Child::spawn({"sh", {(dir / launch_script).string()}, dir},
                                    {std::nullopt, log_fd, error_fd});
        ::close(log_fd);
        ::close(error_fd);
        if (!spawned) {
            return fail("The GROBID service could not be started: " + spawned.error());
        }
        Child& child = *spawned;
        // Recorded at once, so that a later run (or a sweep) can recognise this server.
        note.pgid = child.pid();
        note.command = command_line;
        write_instance(dir, note);
        const int64_t pid = child.pid();
        // The slot takes ownership before polling, so poll_start can see an exit and a stop from
        // another thread can end the child.
        put_child(std::move(child));

        switch (poll_start()) {
        case PollOutcome::Ready: {
            // The launch script may have replaced itself with the server: recognise what runs.
            if (const auto info = process_info(pid); info && info->pgid == pid) {
                note.command = info->command;
                write_instance(dir, note);
            }
            set_runtime_status(grobid_id, RuntimeStatus::running());
            return {};
        }
        case PollOutcome::ExitedAtOnce:
            // Retried with a newly chosen port; put_child then releases the exited child.
            if (attempt < start_attempts) {
                continue;
            }
            return fail("The GROBID service exited at once; see its service.log.");
        case PollOutcome::Exited:
            return fail("The GROBID service exited; see its service.log.");
        case PollOutcome::TimedOut:
            return fail("GROBID did not become ready in time.");
        }
    }
    return fail("The GROBID service exited at once; see its service.log.");
}

} // namespace state::extensions::grobid
