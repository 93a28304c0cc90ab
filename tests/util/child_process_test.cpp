/*
 * Tests the child-process helpers. start() launches a QProcess as the leader of a new process
 * group and lists it in running() until it ends. stop() and stop_all() ask children to end, wait
 * for the given time, then kill the whole group, so grandchildren die too. Child::spawn starts a
 * process without QProcess, and a Child that goes out of scope ends its process. capture() runs a
 * tool with empty input, a cap on output and a time limit. The test_support helpers poll for a
 * process's end (eventually, process_ended) and time calls (timed).
 */
#include "util/child_process.h"

#include "processes.h"
#include "temp_home.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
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
// Unlike stubborn, sleep has no handler for SIGTERM, so the first termination request ends it.
const Command polite{"/bin/sleep", {"30"}};

// Reads the pid that the stubborn shell prints with echo $!, which is its background sleep.
// Returns 0 if nothing arrives within 3 s, and the callers' ASSERT_GT then stops the test.
int64_t grandchild_of(QProcess& process) {
    if (!process.waitForReadyRead(3000)) {
        return 0;
    }
    return std::atoll(process.readLine().trimmed().constData());
}

} // namespace

// A child that exits with code 3 is gone from running() once it has finished. A start that fails
// returns an error with text and registers nothing.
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

// If a shell ran the command, the semicolon would create a file named injected in dir, the
// Command's third field and so the child's working directory. Its absence, together with the exact
// printf output, shows that each argument arrives as one word.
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

// getpgid(pid) == pid means the child leads its own group. Comparing with getpgid(0) shows it has
// left the test's group, so signalling the group cannot reach the test itself.
TEST(ChildProcesses, AChildLeadsItsOwnProcessGroup) {
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, polite));
    const auto pid = static_cast<pid_t>(process.processId());
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    util::child_process::stop(process, 1s);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
}

// stubborn ignores TERM, so stop_all has to fall back to a kill after its 300 ms wait. The
// background sleep also ends, which shows that the kill reached the process group and not just the
// shell. The return value counts both children, and the whole call stays under 2 s.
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
    // The QProcess objects still see their children finish after stop_all has ended them.
    EXPECT_TRUE(first.waitForFinished(3000));
    EXPECT_TRUE(second.waitForFinished(3000));
}

// A process ended by a signal is reported by QProcess as CrashExit. That tells the test the 200 ms
// wait ran out and the kill was used.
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
    // HOME is printed so the parent can remove this process's temporary home, since the parent
    // kills this process before it can clean up. The 30 s sleep keeps it alive until then.
    QProcess process;
    ASSERT_TRUE(util::child_process::start(process, polite));
    std::printf("home %s\nchild %lld\n", std::getenv("HOME"),
                static_cast<long long>(process.processId()));
    std::fflush(stdout);
    std::this_thread::sleep_for(30s);
}

// Runs this same test binary as a helper, filtered to the disabled test above. It reads the
// helper's lines until the child's pid has appeared or 10 s have passed. The check passes only if
// the child ends even though the helper had no chance to stop it.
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
        // Waits at most 100 ms per round, so the 10 s deadline is checked often. Both lines may
        // arrive in one read, so every complete line is handled.
        helper.waitForReadyRead(100);
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line.startsWith("home ")) {
                // mid(5) skips "home " and mid(6) skips "child ".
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

// The Child is spawned on a thread that has ended before any check runs. Its standard input is
// left unset, and its output and error go to out.log. The parent closes its own descriptor right
// after the spawn; the child keeps writing through its own copy.
TEST(SpawnedChildren, OutliveTheThreadThatStartedThemInAGroupOfTheirOwn) {
    test_support::TempDir dir;
    const int log = ::open((dir.path() / "out.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    std::optional<util::child_process::Child> child;
    std::thread starter([&] {
        // The third Command field sets the working directory, so the script's pwd prints dir. The
        // script then prints the pid of its TERM-proof grandchild.
        auto spawned = util::child_process::Child::spawn(
            {"sh", {"-c", "pwd; trap '' TERM; sleep 30 & echo $!; wait"}, dir.path()},
            {std::nullopt, log, log});
        ASSERT_TRUE(spawned) << spawned.error();
        child.emplace(std::move(spawned).value());
    });
    starter.join();
    ::close(log);
    ASSERT_TRUE(child);
    const auto pid = static_cast<pid_t>(child->pid());
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    int64_t grandchild = 0;
    // The first line is the working directory and the second the grandchild's pid. The file is
    // polled because the child writes at its own pace.
    ASSERT_TRUE(eventually([&] {
        std::istringstream lines(read_file(dir.path() / "out.log"));
        std::string cwd;
        return std::getline(lines, cwd) && (lines >> grandchild) && grandchild > 0;
    }));
    // The first line starts with dir's path, so the working directory took effect.
    EXPECT_EQ(read_file(dir.path() / "out.log").substr(0, dir.path().string().size()),
              dir.path().string());
    // The short pause gives an early exit time to show before exited() is checked. running() lists
    // exactly this one pid.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(child->exited());
    EXPECT_EQ(util::child_process::running(), std::vector<int64_t>{pid});

    // The shell ignores TERM, so stop(200ms) ends it with a kill. The grandchild ending too shows
    // that the kill reached the group.
    child->stop(200ms);
    EXPECT_TRUE(process_ended(pid));
    EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));
    EXPECT_TRUE(util::child_process::running().empty());
}

// exited() turns true as soon as the exit is seen, but the process is not yet collected. kill(pid,
// 0) still succeeds because the pid stays reserved until wait() reaps it and returns the exit code
// 7. A failed start gives the system's message as plain text.
TEST(SpawnedChildren, ExitIsSeenWithoutCollectingAndStartFailuresAreText) {
    auto spawned = util::child_process::Child::spawn({"/bin/sh", {"-c", "exit 7"}});
    ASSERT_TRUE(spawned);
    auto& child = *spawned;
    ASSERT_TRUE(eventually([&] { return child.exited(); }));
    // Seen, not collected: the number is still ours.
    EXPECT_EQ(::kill(static_cast<pid_t>(child.pid()), 0), 0);
    EXPECT_EQ(child.wait(), 7);

    auto missing = util::child_process::Child::spawn({"/nonexistent/program", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_TRUE(util::child_process::running().empty());
}

// No explicit stop is called. process_ended is checked at once, without polling, so the Child's
// destructor has already ended the sleep by the time the scope closes.
TEST(SpawnedChildren, ADroppedChildIsEnded) {
    int64_t pid = 0;
    {
        auto spawned = util::child_process::Child::spawn(polite);
        pid = spawned->pid();
    }
    EXPECT_TRUE(process_ended(pid));
    EXPECT_TRUE(util::child_process::running().empty());
}

// cat ends at once because standard input is empty, and echo err goes nowhere, so the output is
// just "a b\n" and the exit code is 3. The third argument caps the output in bytes: 10 printed, 4
// kept. A run past its limit and a missing tool both give an empty result, and the timed-out sleep
// is not left running.
TEST(Capture, AToolsOutputAndExitCodeAndALimitOnItsTime) {
    const auto printed = util::child_process::capture(
        {"sh", {"-c", "printf 'a b\\n'; cat; echo err >&2; exit 3"}}, 3s);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->output, "a b\n"); // standard input is empty, standard error dropped
    EXPECT_EQ(printed->exit_code, 3);

    const auto capped = util::child_process::capture({"sh", {"-c", "printf 0123456789"}}, 3s, 4);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->output, "0123");

    std::optional<util::child_process::Captured> hung;
    const auto took = timed([&] { hung = util::child_process::capture(polite, 200ms); });
    EXPECT_FALSE(hung);
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(util::child_process::capture({"/nonexistent/tool", {}}, 1s));
    EXPECT_TRUE(util::child_process::running().empty());
}

// Entries in Command::environment are added to the inherited variables, and a key that is already
// set takes the new value. "a=b c" shows that '=' and spaces in a value arrive intact. Both
// capture() and start() apply the variables.
TEST(SpawnedChildren, VariablesOfTheCommandJoinAndReplaceTheProgramsOwn) {
    ::setenv("TAVREL_TEST_KEPT", "kept", 1);
    ::setenv("TAVREL_TEST_REPLACED", "old", 1);
    Command command{"sh",
                    {"-c", "printf '%s|%s|%s' \"$TAVREL_TEST_KEPT\" \"$TAVREL_TEST_REPLACED\" "
                           "\"$TAVREL_TEST_ADDED\""}};
    command.environment = {{"TAVREL_TEST_REPLACED", "new"}, {"TAVREL_TEST_ADDED", "a=b c"}};
    const auto printed = util::child_process::capture(command, 3s);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->output, "kept|new|a=b c");

    QProcess process;
    // With separate channels, readAllStandardOutput returns only what printf wrote.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    ASSERT_TRUE(util::child_process::start(process, command));
    ASSERT_TRUE(process.waitForFinished(3000));
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "kept|new|a=b c");
    ::unsetenv("TAVREL_TEST_KEPT");
    ::unsetenv("TAVREL_TEST_REPLACED");
}
