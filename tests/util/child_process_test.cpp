#include "util/child_process.h"

#include "processes.h"
#include "temp_home.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::process_ended;
using test_support::read_file;
using test_support::timed;
using util::child_process::Command;

namespace {

// A stand-in for a service that does not listen to SIGTERM, with a grandchild of its own.
const Command stubborn{"/bin/sh", {"-c", "trap '' TERM; sleep 30 & echo $!; wait"}};
const Command polite{"/bin/sleep", {"30"}};

int64_t grandchild_of(QProcess& process) {
    if (!process.waitForReadyRead(3000)) {
        return 0;
    }
    return std::atoll(process.readLine().trimmed().constData());
}

} // namespace

TEST(ChildProcesses, StartedChildrenAreRegisteredUntilTheyEnd) {
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, {"/bin/sh", {"-c", "exit 3"}}));
    ASSERT_TRUE(process.waitForFinished(3000));
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_TRUE(util::child_process::running().empty());

    QProcess missing;
    const auto started = util::child_process::start(missing, {"/nonexistent/program", {}});
    ASSERT_FALSE(started.ok());
    EXPECT_FALSE(started.error().empty());
    EXPECT_TRUE(util::child_process::running().empty());
}

TEST(ChildProcesses, ArgumentsArriveAsTheyAreWithoutAShell) {
    test_support::TempDir dir;
    QProcess process;
    const std::string tricky = "a b; echo pwned > injected '$HOME' \"q\"";
    ASSERT_TRUE(util::child_process::start(
        process, {"/usr/bin/printf", {"%s|", tricky, "second"}, dir.path()}));
    ASSERT_TRUE(process.waitForFinished(3000));
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), tricky + "|second|");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "injected"));
}

TEST(ChildProcesses, AChildLeadsItsOwnProcessGroup) {
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, polite));
    const auto pid = static_cast<pid_t>(process.processId());
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    util::child_process::stop(process, 1s);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
}

TEST(ChildProcesses, StopAllTerminatesWaitsAndKillsWhatIsLeft) {
    QProcess first, second;
    ASSERT_TRUE(util::child_process::start(first, stubborn));
    ASSERT_TRUE(util::child_process::start(second, polite));
    const int64_t grandchild = grandchild_of(first);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(util::child_process::running().size(), 2u);

    size_t stopped = 0;
    const auto took = timed([&] { stopped = util::child_process::stop_all(300ms); });
    EXPECT_EQ(stopped, 2u);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(eventually([&] { return process_ended(first.processId()); }));
    EXPECT_TRUE(eventually([&] { return process_ended(second.processId()); }));
    EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));
    EXPECT_TRUE(util::child_process::running().empty());
    EXPECT_TRUE(first.waitForFinished(3000));
    EXPECT_TRUE(second.waitForFinished(3000));
}

TEST(ChildProcesses, StopEndsAChildThatIgnoresTerminationAndItsGroup) {
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, stubborn));
    const int64_t grandchild = grandchild_of(process);
    ASSERT_GT(grandchild, 0);
    util::child_process::stop(process, 200ms);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));
}

// Runs only inside the process the next test starts: starts a child, tells its pid, and
// waits to be killed.
TEST(ChildProcesses, DISABLED_HelperStartsAChildAndWaits) {
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, polite));
    std::printf("home %s\nchild %lld\n", std::getenv("HOME"),
                static_cast<long long>(process.processId()));
    std::fflush(stdout);
    std::this_thread::sleep_for(30s);
}

TEST(ChildProcesses, ChildrenEndWhenTheProgramDies) {
    QProcess helper;
    helper.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=ChildProcesses.DISABLED_HelperStartsAChildAndWaits",
                  "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(helper.waitForStarted(3000));
    int64_t child = 0;
    std::string helper_home;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (child == 0 && std::chrono::steady_clock::now() < until) {
        helper.waitForReadyRead(100);
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line.startsWith("home ")) {
                helper_home = line.mid(5).toStdString();
            } else if (line.startsWith("child ")) {
                child = std::atoll(line.mid(6).constData());
            }
        }
    }
    ASSERT_GT(child, 0);
    ASSERT_FALSE(process_ended(child));

    helper.kill(); // no quit path runs: only the system can end the child now
    ASSERT_TRUE(helper.waitForFinished(3000));
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
    // The killed helper could not clean up its temporary home.
    if (helper_home.find("tavrel-test-") != std::string::npos) {
        std::filesystem::remove_all(helper_home);
    }
}
