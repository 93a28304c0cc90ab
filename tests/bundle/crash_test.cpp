#include "bundle/export.h"
#include "state/library/commands.h"
#include "state/library/staging.h"
#include "util/child_process.h"

#include "bundle_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

using namespace bundle_test;
using test_support::count_rows;
using test_support::rows_of;
using test_support::write_file;
namespace commands = state::library::commands;

namespace {

// Bytes that look like nothing in particular, so no copy can be told from another by luck.
std::string noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

class Crash : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        // The bundle the helper imports: a dozen papers with their files, exported from this
        // library, which is then emptied again.
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < 12; ++i) {
            const fs::path source = inbox() / ("bundled " + std::to_string(i) + ".pdf");
            write_file(source, noise(128 << 10, i));
            const auto added = commands::add_resource(
                {"Bundled " + std::to_string(i), "paper", {"Ada"}, std::nullopt, {}, source, {}});
            ASSERT_TRUE(added.ok());
            ids.push_back(added.value());
        }
        const auto exported = bundle::export_bundle(exports());
        ASSERT_TRUE(exported) << exported.error();
        bundle_ = exported->path;
        commands::delete_resources(ids, true);
        ASSERT_TRUE(names_in(root()).empty());
        write_file(inbox() / "paper.pdf", noise(256 << 10, 99));
    }

    // What a crash must never leave, once the start-up clean-up ran: a damaged database, a row
    // without its file, a stored file without its row, a resource in no folder, a staging
    // folder or journal. Empty when all is well.
    std::vector<std::string> damage() const {
        std::vector<std::string> found;
        const auto integrity = rows_of("PRAGMA integrity_check");
        if (integrity != std::vector<std::string>{"ok"}) {
            found.push_back("integrity_check: " + (integrity.empty() ? "" : integrity.front()));
        }
        std::set<std::string> paths;
        for (const std::string& path : rows_of("SELECT path FROM files")) {
            paths.insert(path);
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                found.push_back("a row without its file: " + path);
            }
        }
        for (const std::string& name : names_in(root())) {
            if (!paths.contains((root() / name).string())) {
                found.push_back("a stored file without its row: " + name);
            }
        }
        if (const auto orphans = count_rows("SELECT count(*) FROM resources r WHERE NOT EXISTS "
                                            "(SELECT 1 FROM resource_folders WHERE "
                                            "resource_id = r.id)");
            orphans != 0) {
            found.push_back(std::to_string(orphans) + " resources without a membership");
        }
        for (const std::string& name : names_in(data_dir())) {
            if (name.find("staging-") != std::string::npos) {
                found.push_back("left in the data folder: " + name);
            }
        }
        return found;
    }

    fs::path bundle_;
};

TEST_F(Crash, KilledAtRandomPointsTheStoreKeepsItsRowsAndFilesTogether) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kills = 36;
    size_t cleaned_files = 0;
    size_t interrupted = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess helper;
        ASSERT_TRUE(util::child_process::start(
            helper, {TAVREL_CRASH_HELPER, {bundle_.string(), inbox().string()}, std::nullopt}))
            << helper.errorString().toStdString();
        // A random number of finished steps, then a random moment inside the next one.
        const int steps = 1 + static_cast<int>(random() % 6);
        int seen = 0;
        while (seen <= steps) {
            if (!helper.canReadLine() && !helper.waitForReadyRead(20'000)) {
                break;
            }
            while (helper.canReadLine()) {
                helper.readLine();
                ++seen;
            }
        }
        ASSERT_GT(seen, steps) << helper.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
        ASSERT_TRUE(helper.waitForFinished(20'000));

        const auto cleaned = state::library::staging::clean_up();
        cleaned_files += cleaned.files;
        interrupted += cleaned.writes;
        const auto found = damage();
        EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
        if (!found.empty()) {
            break;
        }
    }
    RecordProperty("interrupted_writes", static_cast<int>(interrupted));
    RecordProperty("files_cleaned_up", static_cast<int>(cleaned_files));
    // The helper spends nearly all its time inside a write, so most kills interrupt one and
    // leave a journal for the clean-up: the test did reach what it is about.
    EXPECT_GE(interrupted, static_cast<size_t>(kills / 3));
}

} // namespace
