/*
 * Tests the GROBID extension end to end. It covers the config edits that pin each connector to
 * loopback and rewrite its ports, the choice of a free pair of adjacent ports, the exact
 * health-check answer, and installing from a served bundle or from a development checkout with a
 * checksum. It also covers starting, adopting, stopping and uninstalling the service. Each Grobid
 * test gets a bundle served in SetUp, usually installs it with install_fake, then calls
 * ensure_running. It then checks the instance note, the config, the service log and the runtime
 * status, while BusyPort holds ports open so they look taken by other apps.
 */
#include "state/extensions/grobid.h"

#include "bundle_files.h"
#include "processes.h"
#include "state/extensions/commands.h"
#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "state/extensions/service.h"
#include "util/child_process.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <regex>

namespace ext = state::extensions;
namespace grobid = state::extensions::grobid;
namespace bundle = state::extensions::bundle;
namespace fs = std::filesystem;
using namespace extension_tests;
using namespace std::chrono_literals;
using ext::RuntimeStatus;
using test_support::eventually;
using test_support::HttpResponse;
using test_support::process_ended;
using test_support::read_file;
using test_support::write_file;

namespace {

// Holds a listening socket on 127.0.0.1, making the port busy.
class BusyPort {
public:
    // Failure to get the port is not thrown but kept in held_. SO_REUSEADDR lets the bind succeed
    // on a port that an earlier test's socket may still hold in TIME_WAIT.
    explicit BusyPort(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Both bind and listen must succeed for held_ to be true; because of the short-circuit,
        // listen is skipped when bind fails.
        held_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    ~BusyPort() { ::close(fd_); }
    // Copying is deleted and no move is declared, so each descriptor is closed by one object; the
    // tests keep several of them in vectors of unique_ptr for this reason.
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Counts overlapping matches too, because the search resumes one character after each hit: "aaa"
// with "aa" gives 2. An empty word matches at every position, giving text.size() + 1.
size_t count_of(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++n;
    }
    return n;
}

// SetUp serves the bundle before every test, so install() and ext::install() find it in the
// storage. The clock starts at scale 20, and the never-ready test raises it.
class Grobid : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        serve_fake_grobid();
    }

    fs::path dir() const { return ext::extension_dir("grobid"); }
    std::string service_log() const { return read_file(grobid::log_path(dir())); }

    // Installs the stand-in bundle from the storage without starting it.
    void install_fake() {
        // ASSERT in a void helper only leaves the helper; the calling test goes on unless it
        // checks for the fatal failure.
        ASSERT_EQ(error_of(grobid::install()), std::nullopt);
        ASSERT_TRUE(fs::exists(dir() / "launch.sh"));
    }

    // Waits for the launcher to write server.pid. If the wait gives up, the read fails and 0 is
    // returned.
    int64_t server_pid() const {
        int64_t pid = 0;
        eventually([&] { return fs::exists(dir() / "server.pid"); });
        std::ifstream(dir() / "server.pid") >> pid;
        return pid;
    }

    ScaledClock clock{20};
};

} // namespace

// Only the first port line after each connector header gets a bindHost line, indented like that
// port line; the later port line and the other section stay as they are. CRLF endings become LF,
// and the last line gains a newline.
TEST(GrobidConfig, TheBindHostFollowsTheFirstPortLineOfEachConnectorSection) {
    const std::string yaml = "server:\r\n"
                             "  applicationConnectors:\r\n"
                             "  - type: http\r\n"
                             "    port: 8070\r\n"
                             "    port: 9999\r\n"
                             "\r\n"
                             "  adminConnectors:\r\n"
                             "  - type: http\r\n"
                             "      port: 8071\r\n"
                             "other:\n"
                             "  port: 1\n"
                             "last line without end";
    EXPECT_EQ(grobid::bind_host_edit(yaml), "server:\n"
                                            "  applicationConnectors:\n"
                                            "  - type: http\n"
                                            "    port: 8070\n"
                                            "    bindHost: 127.0.0.1\n"
                                            "    port: 9999\n"
                                            "\n"
                                            "  adminConnectors:\n"
                                            "  - type: http\n"
                                            "      port: 8071\n"
                                            "      bindHost: 127.0.0.1\n"
                                            "other:\n"
                                            "  port: 1\n"
                                            "last line without end\n");
    // port_edit sets the application connector's first port to the given value and the admin
    // connector's first port to one above it: 8075 and 8076 here.
    EXPECT_EQ(grobid::port_edit(yaml, 8075), "server:\n"
                                             "  applicationConnectors:\n"
                                             "  - type: http\n"
                                             "    port: 8075\n"
                                             "    port: 9999\n"
                                             "\n"
                                             "  adminConnectors:\n"
                                             "  - type: http\n"
                                             "      port: 8076\n"
                                             "other:\n"
                                             "  port: 1\n"
                                             "last line without end\n");
}

// A pair is an application port p with the admin port p + 1. With first and first + 1 busy, and
// likewise with only first + 1 busy, the answer is first + 2. The last case shows the admin port
// of range.last may lie outside the range, and that pair is refused.
TEST(GrobidPorts, ThePairStartsAtTheFirstPortWhoseNeighbourIsFreeToo) {
    const grobid::Ports range = test_ports();
    ASSERT_EQ(grobid::choose_port(range), range.first);
    {
        BusyPort first(range.first);
        BusyPort second(static_cast<uint16_t>(range.first + 1));
        // If some other process already holds one of these ports, the expected answers would not
        // follow, so the test stops here.
        ASSERT_TRUE(first.held() && second.held());
        EXPECT_EQ(grobid::choose_port(range), range.first + 2);
    }
    {
        // The administration port busy alone is enough to pass the pair over.
        BusyPort admin(static_cast<uint16_t>(range.first + 1));
        EXPECT_EQ(grobid::choose_port(range), range.first + 2);
    }
    {
        // The last application port is free but its neighbour is not.
        std::vector<std::unique_ptr<BusyPort>> busy;
        // Stops before range.last so that it stays free; only its neighbour is taken below.
        for (uint16_t p = range.first; p < range.last; ++p) {
            busy.push_back(std::make_unique<BusyPort>(p));
        }
        busy.push_back(std::make_unique<BusyPort>(static_cast<uint16_t>(range.last + 1)));
        EXPECT_EQ(grobid::choose_port(range), std::nullopt);
    }
}

TEST_F(Grobid, WithEveryRealPortTakenTheStartNamesTheRange) {
    install_fake();
    // An empty value leaves choose_port the range that the error names, 8071 to 8089.
    grobid::set_ports({});
    std::vector<std::unique_ptr<BusyPort>> busy;
    for (uint16_t p = 8071; p <= 8089; ++p) {
        busy.push_back(std::make_unique<BusyPort>(p)); // ports others hold are busy already
    }
    // The same message is both returned and recorded as the failed runtime status.
    EXPECT_EQ(error_of(grobid::ensure_running()),
              "Ports 8071 to 8089 are used by other apps. Free one and try again.");
    EXPECT_EQ(ext::runtime_status("grobid"),
              RuntimeStatus::failed(
                  "Ports 8071 to 8089 are used by other apps. Free one and try again."));
}

// Only status 200 with the body "true", or "true" plus one newline, counts as alive. Other case, a
// trailing space, two newlines or status 503 all fail, as does a server that has stopped.
TEST_F(Grobid, TheHealthCheckWantsExactlyTrue) {
    test_support::HttpServer server;
    const struct {
        HttpResponse answer;
        bool alive;
    } cases[] = {
        {HttpResponse::text("true"), true},      {HttpResponse::text("true\n"), true},
        {HttpResponse::text("TRUE"), false},     {HttpResponse::text("true "), false},
        {HttpResponse::text("true\n\n"), false}, {HttpResponse::text("true", 503), false},
    };
    for (const auto& c : cases) {
        server.on("GET", "/api/isalive", c.answer);
        EXPECT_EQ(grobid::is_alive_on(server.port()), c.alive) << c.answer.body;
    }
    server.stop();
    EXPECT_FALSE(grobid::is_alive_on(server.port()));
}

// The saved settings survive the install; only the installed flag becomes true, and the bundle's
// grobid-home/tmp folder is created.
TEST_F(Grobid, InstallingUnpacksTheBundleAndMarksTheRecord) {
    ext::commands::save_record("grobid", {false, {{"auto_analyze", "false"}}});
    install_fake();
    EXPECT_TRUE(fs::is_directory(dir() / "grobid-home" / "tmp"));
    EXPECT_EQ(ext::queries::record("grobid"),
              (ext::ExtensionRecord{true, {{"auto_analyze", "false"}}}));
    // The downloaded files are gone.
    EXPECT_EQ(storage.request_count(), 2u);
}

// The generic install dispatch both installs and starts, so the port in the instance note answers
// the health check right away.
TEST_F(Grobid, TheInstallDispatchStartsTheServiceAtOnce) {
    EXPECT_EQ(error_of(ext::install("grobid")), std::nullopt);
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::running());
    const auto note = grobid::read_instance(dir());
    ASSERT_TRUE(note);
    EXPECT_TRUE(grobid::is_alive_on(note->app));
}

// A "gpu" device is refused by grobid::install and by the generic dispatch with the same message.
// The second half uses a development checkout: its dist bundle is refused until a .sha256 file
// sits beside it. Once verified it installs without any storage request and is left in place.
TEST_F(Grobid, InstallRefusesTheGpuAndAnUnverifiedDevelopmentBundle) {
    ext::commands::save_record("grobid", {false, {{"device", "gpu"}}});
    EXPECT_EQ(error_of(grobid::install()),
              "GPU acceleration needs an NVIDIA GPU; this machine can run GROBID on the CPU.");
    EXPECT_EQ(error_of(ext::install("grobid")),
              "GPU acceleration needs an NVIDIA GPU; this machine can run GROBID on the CPU.");

    ext::commands::save_record("grobid", {});
    test_support::TempDir checkout;
    const fs::path dist = checkout.path() / "extensions" / "grobid" / "dist";
    const std::string tar = make_tar_gz(fake_grobid_entries());
    write_file(dist / grobid::bundle_file_name("cpu"), tar);
    bundle::set_dev_checkout(checkout.path());
    EXPECT_EQ(error_of(grobid::install()),
              "The bundle's checksum file is missing; refusing to install unverified.");
    write_file(dist / (grobid::bundle_file_name("cpu") + ".sha256"), sha256_hex(tar));
    EXPECT_EQ(error_of(grobid::install()), std::nullopt);
    EXPECT_EQ(storage.request_count(), 0u);
    EXPECT_TRUE(fs::exists(dist / grobid::bundle_file_name("cpu"))); // a development file stays
}

// With range.first taken, the application port becomes first + 1 and the admin port first + 2. The
// note records both, the process group and our marker, and the config gets a loopback bindHost
// after each rewritten port.
TEST_F(Grobid, AStartFindsPortsWritesTheConfigAndRunsTheServerOnLoopback) {
    install_fake();
    const grobid::Ports range = test_ports();
    BusyPort taken(range.first);
    EXPECT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::running());
    EXPECT_EQ(ext::progress("grobid"), "");

    const auto note = grobid::read_instance(dir());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->app, range.first + 1);
    EXPECT_EQ(note->admin, range.first + 2);
    ASSERT_TRUE(note->pgid);
    EXPECT_EQ(note->command, grobid::our_process_marker());
    EXPECT_TRUE(grobid::is_ours(*note));

    const std::string yaml = read_file(grobid::config_path(dir()));
    EXPECT_NE(
        yaml.find("    port: " + std::to_string(range.first + 1) + "\n    bindHost: 127.0.0.1\n"),
        std::string::npos);
    EXPECT_NE(
        yaml.find("    port: " + std::to_string(range.first + 2) + "\n    bindHost: 127.0.0.1\n"),
        std::string::npos);
    EXPECT_NE(service_log().find("listening on 127.0.0.1 " + std::to_string(range.first + 1)),
              std::string::npos);

    // Running already: answered at once, nothing new started, the bind host not added again.
    EXPECT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    // One "launch " line proves the second call reused the running server. Two bindHost lines
    // prove the config was not edited a second time.
    EXPECT_EQ(count_of(service_log(), "launch "), 1u);
    EXPECT_EQ(count_of(read_file(grobid::config_path(dir())), "bindHost"), 2u);
}

// The two calls run on separate threads at the same time. Both must succeed while only one launch
// reaches the log.
TEST_F(Grobid, TwoCallsThatMeetStartOneServer) {
    install_fake();
    auto first = std::async(std::launch::async, [] { return grobid::ensure_running(); });
    auto second = std::async(std::launch::async, [] { return grobid::ensure_running(); });
    EXPECT_EQ(error_of(first.get()), std::nullopt);
    EXPECT_EQ(error_of(second.get()), std::nullopt);
    EXPECT_EQ(count_of(service_log(), "launch "), 1u) << service_log();
}

// The server pid comes from the file the launcher writes, so it is a different process from the
// group leader in the note. Both must end after stop_service, and the status returns to idle.
TEST_F(Grobid, StoppingEndsTheWholeProcessGroup) {
    install_fake();
    ASSERT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    const int64_t server = server_pid();
    const auto note = grobid::read_instance(dir());
    ASSERT_TRUE(note && note->pgid);
    ASSERT_FALSE(process_ended(server));

    grobid::stop_service();
    // Not only the launcher: the server it started is gone too.
    EXPECT_TRUE(eventually([&] { return process_ended(server); }));
    EXPECT_TRUE(process_ended(*note->pgid));
    EXPECT_FALSE(grobid::is_alive_on(note->app));
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::idle());
}

TEST_F(Grobid, QuittingEndsTheServiceThroughTheChildRegistry) {
    install_fake();
    ASSERT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    const int64_t server = server_pid();
    // The launcher is registered with the child-process registry, so stopping all children within
    // 500ms ends exactly one child and, through it, the server.
    EXPECT_EQ(util::child_process::stop_all(500ms), 1u);
    EXPECT_TRUE(eventually([&] { return process_ended(server); }));
}

// The exit-at-once file in the extension folder makes the launcher fail immediately.
// ensure_running retries, and three attempts leave three log lines before the failure is recorded.
TEST_F(Grobid, AServerThatExitsAtOnceIsTriedThreeTimes) {
    install_fake();
    write_file(dir() / "exit-at-once", "");
    EXPECT_EQ(error_of(grobid::ensure_running()),
              "The GROBID service exited at once; see its service.log.");
    EXPECT_EQ(count_of(service_log(), "failing at once"), 3u);
    EXPECT_EQ(ext::runtime_status("grobid"),
              RuntimeStatus::failed("The GROBID service exited at once; see its service.log."));
}

// The exit-later file makes the launcher fail after starting, which is reported with a different
// message after a single attempt.
TEST_F(Grobid, AServerThatExitsLaterFailsWithoutRetrying) {
    install_fake();
    write_file(dir() / "exit-later", "");
    EXPECT_EQ(error_of(grobid::ensure_running()),
              "The GROBID service exited; see its service.log.");
    EXPECT_EQ(count_of(service_log(), "failing later"), 1u);
}

// The wait is measured on clock.mono(), the program's clock, whose scale is raised here. After the
// timeout the process group is still alive, and a second call waits on it again rather than
// launching anew.
TEST_F(Grobid, AServerThatNeverAnswersTimesOutAndStaysUntilStopped) {
    install_fake();
    write_file(dir() / "never-ready", "");
    clock.set_scale(200);
    const auto before = clock.mono();
    EXPECT_EQ(error_of(grobid::ensure_running()), "GROBID did not become ready in time.");
    // Ninety polls a second apart, on the program's clock.
    EXPECT_GE(clock.mono() - before, 90s);
    const auto note = grobid::read_instance(dir());
    ASSERT_TRUE(note && note->pgid);
    EXPECT_FALSE(process_ended(*note->pgid));

    // Still ours and still starting: the next call waits for it again.
    EXPECT_EQ(error_of(grobid::ensure_running()), "GROBID did not become ready in time.");
    EXPECT_EQ(count_of(service_log(), "launch "), 1u);
    grobid::stop_service();
    EXPECT_TRUE(process_ended(*note->pgid));
}

// The checks run in order: an installation is required first, then a readable config. A record
// marked installed is not enough if launch.sh is missing.
TEST_F(Grobid, StartingNeedsAnInstallationAndItsConfig) {
    EXPECT_EQ(error_of(grobid::ensure_running()), "GROBID is not installed.");
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::failed("GROBID is not installed."));

    install_fake();
    fs::remove(grobid::config_path(dir()));
    EXPECT_EQ(error_of(grobid::ensure_running()), "The service's config could not be read.");

    // The record says installed but the launcher is gone.
    fs::remove(dir() / "launch.sh");
    EXPECT_EQ(error_of(grobid::ensure_running()), "GROBID is not installed.");
}

// A service switched off is switched back on by an explicit start.
TEST_F(Grobid, StartingTurnsTheSwitchBackOn) {
    install_fake();
    ext::service::set_enabled("grobid", false);
    EXPECT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    EXPECT_TRUE(ext::service::enabled("grobid"));
}

// Mimics an earlier run: a config with ports first and first + 1 on loopback, launch.sh spawned
// directly, and a note with its pid and our marker. ensure_running must adopt it instead of
// launching, and stop_service must end both the earlier launcher and its server.
TEST_F(Grobid, AServerOfOursLeftByAnEarlierRunIsAdoptedAndSweptAtStop) {
    install_fake();
    // What an earlier run left: its server, still running, and its note.
    const grobid::Ports range = test_ports();
    write_file(grobid::config_path(dir()),
               grobid::bind_host_edit(grobid::port_edit(fake_config, range.first)));
    auto spawned =
        util::child_process::Child::spawn({"sh", {(dir() / "launch.sh").string()}, dir()});
    ASSERT_TRUE(spawned) << spawned.error();
    auto& earlier = *spawned;
    ASSERT_TRUE(grobid::write_instance(dir(), {range.first, static_cast<uint16_t>(range.first + 1),
                                               earlier.pid(), grobid::our_process_marker()}));
    ASSERT_TRUE(eventually([&] { return grobid::is_alive_on(range.first); }));
    const int64_t server = server_pid();

    EXPECT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::running());
    EXPECT_FALSE(fs::exists(grobid::log_path(dir()))); // nothing new was started

    grobid::stop_service();
    EXPECT_TRUE(eventually([&] { return earlier.exited() && process_ended(server); }));
}

// The note points at a live health check and a live process with our marker, but the process's
// command line differs. So ensure_running starts its own server, and stop_service leaves both the
// stranger and the bystander running.
TEST_F(Grobid, AProcessThatIsNotOursIsNeitherAdoptedNorKilled) {
    install_fake();
    // A health check answers on the noted port, and the noted group is a live process, but
    // its command line is not our launcher's.
    test_support::HttpServer stranger;
    stranger.on("GET", "/api/isalive", HttpResponse::text("true"));
    auto spawned = util::child_process::Child::spawn({"sleep", {"30"}});
    ASSERT_TRUE(spawned) << spawned.error();
    auto& bystander = *spawned;
    ASSERT_TRUE(
        grobid::write_instance(dir(), {stranger.port(), static_cast<uint16_t>(stranger.port() + 1),
                                       bystander.pid(), grobid::our_process_marker()}));

    EXPECT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    EXPECT_EQ(count_of(service_log(), "launch "), 1u); // started our own
    grobid::stop_service();
    EXPECT_FALSE(bystander.exited());
    EXPECT_TRUE(grobid::is_alive_on(stranger.port()));
}

// Uninstalling ends the running server, deletes the extension folder and keeps the settings, with
// the installed flag false and the status back to idle.
TEST_F(Grobid, UninstallingStopsTheServerRemovesTheFilesAndKeepsTheSettings) {
    ext::commands::save_record("grobid", {false, {{"device", "cpu"}, {"auto_analyze", "false"}}});
    install_fake();
    ASSERT_EQ(error_of(grobid::ensure_running()), std::nullopt);
    const int64_t server = server_pid();

    ext::uninstall("grobid");
    EXPECT_TRUE(eventually([&] { return process_ended(server); }));
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(ext::queries::record("grobid"),
              (ext::ExtensionRecord{false, {{"device", "cpu"}, {"auto_analyze", "false"}}}));
    EXPECT_EQ(ext::runtime_status("grobid"), RuntimeStatus::idle());
}
