// The store's change notices over a real library: what each write announces, when, on which
// thread, and what an observer that fails does to the others.

#include "state/notices.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "state/settings/commands.h"
#include "state/user/commands.h"
#include "state/zotero/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using state::notices::Area;
using state::notices::Areas;

namespace state::notices {

// Prints the set as the integer values of its areas in all_areas order, as "{ n n }", so failed
// expectations on Areas are readable.
void PrintTo(const Areas& areas, std::ostream* out) {
    *out << "{";
    for (const Area area : all_areas) {
        if (areas.contains(area)) {
            *out << " " << static_cast<int>(area);
        }
    }
    *out << " }";
}

} // namespace state::notices

namespace {

// Records every Areas value the notices deliver, from whichever thread announces it, until
// take_told hands them out.
class Notices : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Subscribes once the base fixture is set up. The mutex guards told_ because writes made
        // on other threads call this observer on those threads.
        observing_ = state::notices::observe([this](Areas areas) {
            std::lock_guard lock(mutex_);
            told_.push_back(areas);
        });
    }

    std::vector<Areas> take_told() {
        std::lock_guard lock(mutex_);
        // Returns the notices so far and leaves the list empty, so each check sees only what the
        // writes since the last take announced.
        return std::exchange(told_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Areas> told_;
    // Holds the registration. Declared last, it is destroyed before told_ and mutex_, which its
    // callback uses.
    util::Subscription observing_;
};

} // namespace

TEST_F(Notices, EachCommittedCommandAnnouncesTheAreasItWrote) {
    const auto folder = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    // The folder with its evidence table: one write, announced once committed.
    EXPECT_EQ(take_told(), std::vector<Areas>{Areas(Area::Folders) | Area::Evidence});

    struct Case {
        const char* name;
        std::function<void()> write;
        Areas areas;
    };
    // Each case writes once and names the exact areas it must announce. The cases run in order,
    // and several reuse the folder created above, so the deletion comes after the rename.
    const Case cases[] = {
        {"a resource filed in a folder",
         [&] {
             state::library::commands::NewResource resource;
             resource.title = "On things";
             resource.authors = {"Ada"};
             resource.folder_id = folder->id;
             ASSERT_TRUE(state::library::commands::add_resource(resource).ok());
         },
         Area::Library},
        {"a renamed folder",
         [&] {
             ASSERT_TRUE(
                 state::library::commands::update_folder(folder->id, "Dissertation", std::nullopt));
         },
         Area::Folders},
        {"the profile", [] { state::user::commands::create_user("Ada", "", "", "#2563eb"); },
         Area::User},
        {"the resources folder",
         [this] { state::settings::commands::set_resources_root(home() / "Elsewhere"); },
         Area::Settings},
        {"a deleted folder with its memberships and evidence table, all in one",
         [&] { state::library::commands::delete_folder(folder->id); },
         Areas(Area::Folders) | Area::Library | Area::Evidence},
        {"the sync epoch", [] { state::zotero::commands::raise_epoch(); }, Area::SyncEpoch},
    };
    for (const Case& c : cases) {
        // Snapshots the change count of every area, indexed by the area's integer value, before
        // the write.
        std::array<uint64_t, state::notices::all_areas.size()> before{};
        for (const Area area : state::notices::all_areas) {
            before[static_cast<size_t>(area)] = state::notices::change_count(area);
        }
        c.write();
        // Exactly one notice per write, carrying all its areas together.
        EXPECT_EQ(take_told(), std::vector<Areas>{c.areas}) << c.name;
        for (const Area area : state::notices::all_areas) {
            // Each announced area's count rises by one and every other count stays the same. For
            // example, the folder deletion raises Folders, Library and Evidence and leaves User,
            // Settings and SyncEpoch as they were.
            EXPECT_EQ(state::notices::change_count(area),
                      before[static_cast<size_t>(area)] + (c.areas.contains(area) ? 1 : 0))
                << c.name << ", area " << static_cast<int>(area);
        }
    }
}

TEST_F(Notices, ARolledBackWriteAnnouncesNothing) {
    {
        auto conn = db::lock();
        // The transaction leaves scope without a commit, so the inserted folder is never
        // committed.
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO folders (id, name, position, created_at) "
                      "VALUES ('f', 'Gone', 1, 0)");
    }
    // A command whose write fails announces nothing either.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON folders "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // The trigger aborts every folder insert, so add_folder returns nothing.
    EXPECT_FALSE(state::library::commands::add_folder("Refused", "topic", std::nullopt));
    EXPECT_TRUE(take_told().empty());
    // Folders still counts zero: neither the uncommitted insert nor the refused command was
    // counted.
    EXPECT_EQ(state::notices::change_count(Area::Folders), 0u);
}

TEST_F(Notices, AWorkersWriteIsAnnouncedOnTheWorkerAfterItsCommitIsVisible) {
    std::thread::id told_on;
    std::vector<std::string> seen;
    // Gets notices on the thread that announces them, and reads the library from inside the
    // callback.
    auto reading = state::notices::observe([&](Areas areas) {
        if (areas.contains(Area::Folders)) {
            told_on = std::this_thread::get_id();
            // The reader already sees the row: the notice comes after the commit.
            for (const auto& folder : state::library::queries::list_folders()) {
                seen.push_back(folder.name);
            }
        }
    });
    std::thread::id worker_id;
    // worker_id and told_on are set on the worker and read only after join.
    std::thread worker([&worker_id] {
        worker_id = std::this_thread::get_id();
        state::library::commands::add_folder("From a worker", "topic", std::nullopt);
    });
    worker.join();
    EXPECT_EQ(told_on, worker_id);
    EXPECT_EQ(seen, std::vector<std::string>{"From a worker"});
}

TEST_F(Notices, AnObserverThatThrowsIsLoggedAndTheOthersAreStillTold) {
    test_support::ManualClock clock;
    auto broken =
        state::notices::observe([](Areas) { throw std::runtime_error("observer broke"); });
    // Throws a value that is not an exception object, which is logged as "unknown panic payload".
    auto odd = state::notices::observe([](Areas) { throw 42; });
    int later = 0;
    auto counting = state::notices::observe([&later](Areas) { ++later; });

    state::zotero::commands::raise_epoch();
    // Although two observers threw, the counting observer and the fixture's observer were each
    // told once.
    EXPECT_EQ(later, 1);
    EXPECT_EQ(take_told().size(), 1u);
    EXPECT_NE(errors_log().find("[store.notice] observer broke\n"), std::string::npos);

    clock.advance(std::chrono::seconds(6));
    // The second write, made with broken reset, still reaches the counting observer and logs the
    // non-exception throw.
    broken.reset();
    state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    EXPECT_EQ(later, 2);
    EXPECT_NE(errors_log().find("[store.notice] unknown panic payload\n"), std::string::npos);
}

TEST_F(Notices, EveryTableOfTheSchemaBelongsToAnArea) {
    // A table added later without an area would change silently: its writes told nobody.
    auto conn = db::read();
    // Every user table in the schema, leaving out SQLite's own sqlite_ tables and
    // schema_migrations.
    auto stmt = conn->prepare("SELECT name FROM sqlite_master WHERE type = 'table' "
                              "AND name NOT LIKE 'sqlite_%' AND name <> 'schema_migrations'");
    int tables = 0;
    while (stmt.step()) {
        ++tables;
        EXPECT_TRUE(state::notices::area_of_table(stmt.text(0))) << stmt.text(0);
    }
    // Guards against a query that finds no tables and so checks nothing.
    EXPECT_GT(tables, 20);
    // schema_migrations belongs to no area.
    EXPECT_FALSE(state::notices::area_of_table("schema_migrations"));
}
