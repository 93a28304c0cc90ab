#pragma once

#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util::http {
class Agent;
}

// The GROBID extension: a local GROBID server delivered as a checksummed bundle whose entry
// point is "launch.sh". Installs and removes the bundle, prepares its folders and
// configuration, starts the server as a child in a process group of its own on the first free
// pair of local ports, adopts a server of ours that an earlier run left running, watches it
// come up, and stops it. Never started at launch: after installing, when its switch is turned
// on, and for the first header extraction. Stopped when the switch goes off and at quit.
//
// ensure_running, install and uninstall block (ensure_running for minutes); run them on
// background tasks, never on the UI thread.
namespace state::extensions::grobid {

// The bundle's entry point and the files this module keeps in the extension folder.
inline constexpr std::string_view launch_script = "launch.sh";
std::filesystem::path config_path(const std::filesystem::path& folder);   // grobid.yaml
std::filesystem::path instance_path(const std::filesystem::path& folder); // instance.json
std::filesystem::path log_path(const std::filesystem::path& folder);      // service.log

// The bundle for a device ("cpu"): "grobid-cpu-" + platform tag + ".tar.gz".
std::string bundle_file_name(std::string_view device);

// Installs the bundle for the device the record names (the extension folder is replaced) and
// marks the record installed. Fails with the sentence to show.
util::Result<void> install();
// Stops the server and removes the extension's files, keeping its settings.
void uninstall();

// Makes sure a server of ours answers: turns the switch on, reuses our running child or a
// server of ours an earlier run left, else starts one (up to three attempts). Sets the status
// Starting, Running or Failed. Calls that meet are served one after the other, so they start
// one server. Fails with the sentence to show.
util::Result<void> ensure_running();
// Ends our server with its whole process group, and a server of ours an earlier run left;
// status Idle. Quick: called at quit.
void stop_service();

// Creates "grobid-home/tmp" in the folder; failures are ignored (the start reports them).
void prepare_service_dirs(const std::filesystem::path& folder);

enum class PollOutcome { Ready, ExitedAtOnce, Exited, TimedOut };
// Waits for our child to answer: 90 polls one second apart on the program's clock.
PollOutcome poll_start();

// Whether a GROBID server on 127.0.0.1 at `port` answers its health check with "true".
bool is_alive_on(uint16_t port);

// The instance note: the ports of the most recent start, and how to recognise that server
// later: its process group and the exact command line of the group's leader.
struct Instance {
    uint16_t app = 0;
    uint16_t admin = 0;
    std::optional<int64_t> pgid;
    std::string command;

    bool operator==(const Instance&) const = default;
};
std::optional<Instance> read_instance(const std::filesystem::path& folder);
bool write_instance(const std::filesystem::path& folder, const Instance& instance);

// The exact command line our server starts with: "sh" and the full path of "launch.sh".
std::string our_process_marker();
// Whether the process group the note names is still ours: its leader is alive, leads that
// group and runs exactly the recorded command line.
bool is_ours(const Instance& instance);
// Ends the server of ours the instance note names, unless it is the child we hold.
void sweep_our_instances();

// The two edits of "grobid.yaml": a "bindHost: 127.0.0.1" line after the first port line of
// the application and of the administration connectors; and those port lines set to `app` and
// `app + 1`. Lines end with a line feed afterwards.
std::string bind_host_edit(std::string_view yaml);
std::string port_edit(std::string_view yaml, uint16_t app);

// The application ports tried, in order; the administration port is always the next one.
struct Ports {
    uint16_t first = 8071;
    uint16_t last = 8088;
};
Ports ports();
// For tests, which must not compete for the real ports.
void set_ports(Ports ports);
// The first port p of the range for which p and p + 1 can both be bound on 127.0.0.1.
std::optional<uint16_t> choose_port(Ports ports);

// The health checks' agent: 10 s for each whole request.
const util::http::Agent& agent();

} // namespace state::extensions::grobid
