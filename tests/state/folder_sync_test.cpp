/*
 * Exercises folder references, where a source folder's memberships flow into a target folder and
 * each flowed membership is marked with the reference that brought it. Each test builds folders
 * with make_folder and fill, acts through the library commands, and reads results back with
 * members, which renders each membership of a folder as its resource id plus the name of the
 * marking reference's source. SQLite triggers abort chosen writes to force failures. Tests then
 * check the returned counts, the pending toasts and the error log. Stopping a sync turns marked
 * memberships back into direct ones, and reconcile_folder_sync_links re-marks memberships at
 * start-up.
 */
#include "state/library/commands.h"
#include "state/library/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "store_rows.h"

#include <gtest/gtest.h>

#include <map>

using namespace state::library;
using queries::FolderSyncSource;
using test_support::count_rows;
using test_support::insert_resource;
using test_support::rows_of;

namespace {

class FolderSync : public test_support::LibraryTest {
protected:
    // On failure this records a test failure naming the folder and returns an empty id, so the
    // test carries on instead of stopping here.
    std::string make_folder(const std::string& name) {
        auto folder = commands::add_folder(name, "topic", std::nullopt);
        EXPECT_TRUE(folder) << name;
        return folder ? folder->id : std::string();
    }

    // Files each resource (made when missing) into the folder directly.
    static void fill(const std::string& folder, const std::vector<std::string>& resources) {
        for (const auto& r : resources) {
            // Checking first lets several fill calls name the same resource, so one resource can
            // be filed into more than one folder.
            if (count_rows("SELECT count(*) FROM resources WHERE id = ?1", r) == 0) {
                insert_resource(r);
            }
        }
        commands::attach_resources(resources, folder);
    }

    // "resource|mark" for each member of the folder, by resource id; the mark is the name of
    // the source whose reference it names, "direct" for none.
    static std::vector<std::string> members(const std::string& folder) {
        // A mark naming a reference that no longer exists, or whose source folder row is gone,
        // shows as 'gone'. Ordering by resource id keeps the expected vectors stable.
        return rows_of("SELECT rf.resource_id, "
                       "CASE WHEN rf.flowed_via IS NULL THEN 'direct' "
                       "ELSE IFNULL((SELECT f.name FROM folder_references r JOIN folders f "
                       "ON f.id = r.source_folder_id WHERE r.id = rf.flowed_via), 'gone') END "
                       "FROM resource_folders rf WHERE rf.folder_id = ?1 ORDER BY rf.resource_id",
                       folder);
    }

    // Drains the pending user-facing errors, so each call sees only those raised since the
    // previous one.
    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }
};

} // namespace

TEST_F(FolderSync, AReferenceFilesTheSourceAndAdoptsDirectMemberships) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    fill(source, {"r1", "r2", "r3"});
    fill(target, {"r2", "own"});

    // The third argument lists resources to leave out. r3 is skipped, r1 is filed, and r2, already
    // filed directly, takes the reference's mark, so the count is 2. own stays direct.
    EXPECT_EQ(commands::reference_folder(source, target, {"r3"}), 2u);
    EXPECT_EQ(members(target), (std::vector<std::string>{"own|direct", "r1|Source", "r2|Source"}));
    // Each source is listed with its id, name and the number of target memberships its reference
    // marks.
    EXPECT_EQ(queries::list_folder_sync_sources(target),
              (std::vector<FolderSyncSource>{{source, "Source", 2}}));

    // While the reference exists, filing into the source also files into the target, giving own,
    // r1, r2 and later.
    fill(source, {"later"});
    EXPECT_EQ(members(target).size(), 4u) << "a resource that joins the source follows";

    // Stopping returns how many marked memberships it turned direct: r1, r2 and later make 3. The
    // resources stay in the target.
    EXPECT_EQ(commands::stop_folder_sync(source, target), 3u);
    EXPECT_EQ(members(target),
              (std::vector<std::string>{"later|direct", "own|direct", "r1|direct", "r2|direct"}));
    EXPECT_TRUE(queries::list_folder_sync_sources(target).empty());
    // With the reference gone, new source members no longer reach the target.
    fill(source, {"after-stop"});
    EXPECT_EQ(members(target).size(), 4u);

    // Stopping a sync that no longer exists returns 0 and raises no toast.
    EXPECT_EQ(commands::stop_folder_sync(source, target), 0u);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(FolderSync, AMembershipKeepsTheFirstReferenceThatReachedIt) {
    const auto first = make_folder("First");
    const auto second = make_folder("Second");
    const auto target = make_folder("Target");
    fill(first, {"r"});
    fill(second, {"r"});
    EXPECT_EQ(commands::reference_folder(first, target, {}), 1u);
    // The second reference still counts r as 1, but r keeps First's mark, so Second is listed with
    // 0 marked memberships.
    EXPECT_EQ(commands::reference_folder(second, target, {}), 1u);
    EXPECT_EQ(members(target), std::vector<std::string>{"r|First"});
    EXPECT_EQ(queries::list_folder_sync_sources(target),
              (std::vector<FolderSyncSource>{{first, "First", 1}, {second, "Second", 0}}));
}

TEST_F(FolderSync, ReferencingAgainKeepsOneReferenceAndFilesWhatIsMissing) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    fill(source, {"a", "b"});
    EXPECT_EQ(commands::reference_folder(source, target, {}), 2u);
    // Detaching a flowed membership removes it without ending the reference.
    commands::detach_resource("a", target);
    // c flows into the target at once, because the reference already exists.
    fill(source, {"c"});
    // Referencing again reuses the single reference row and refiles a. It counts a and c, the two
    // source resources not excluded. b keeps its existing mark even though it is now excluded.
    EXPECT_EQ(commands::reference_folder(source, target, {"b"}), 2u);
    EXPECT_EQ(count_rows("SELECT count(*) FROM folder_references"), 1);
    EXPECT_EQ(members(target), (std::vector<std::string>{"a|Source", "b|Source", "c|Source"}));
}

TEST_F(FolderSync, SelfAndCircularReferencesFlowOneLevelAndStop) {
    const auto self = make_folder("Self");
    fill(self, {"x", "y"});
    // A folder may reference itself. Its two direct memberships take the reference's mark and no
    // duplicate rows appear.
    EXPECT_EQ(commands::reference_folder(self, self, {}), 2u);
    EXPECT_EQ(members(self), (std::vector<std::string>{"x|Self", "y|Self"}));
    EXPECT_EQ(queries::list_folder_sync_sources(self),
              (std::vector<FolderSyncSource>{{self, "Self", 2}}));
    // A resource filed into a self-referencing folder gets no second row, so the folder holds 3
    // memberships.
    fill(self, {"z"});
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE folder_id = ?1", self), 3);

    const auto s = make_folder("S");
    const auto t = make_folder("T");
    const auto u = make_folder("U");
    // S and T reference each other, and T also feeds U.
    commands::reference_folder(s, t, {});
    commands::reference_folder(t, s, {});
    commands::reference_folder(t, u, {});
    // new is filed directly into S and flows once into T. The copy in T is neither passed on to U
    // nor re-marked in S.
    fill(s, {"new"});
    EXPECT_EQ(members(s), std::vector<std::string>{"new|direct"});
    EXPECT_EQ(members(t), std::vector<std::string>{"new|S"});
    EXPECT_TRUE(members(u).empty()) << "what flowed into T is not passed on";
}

TEST_F(FolderSync, AFailedReferenceFilesNothing) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    // Linking the target to Zotero lets the last check show that no push was queued for it.
    test_support::link_to_zotero(target);
    fill(source, {"r"});
    // The trigger is created after fill, so only the reference insert is refused.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON folder_references "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // With the reference row refused, the command files nothing from the source, returns 0 and
    // raises one toast.
    EXPECT_EQ(commands::reference_folder(source, target, {}), 0u);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't link the folder."});
    EXPECT_TRUE(members(target).empty());
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_pushes"), 0);
}

TEST_F(FolderSync, AResourceThatCannotBeFiledIsNotCounted) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    fill(source, {"ok", "refused"});
    // Only the membership for 'refused' aborts. The command goes on with the other resource and
    // counts only the one that was filed.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON resource_folders "
                              "WHEN NEW.resource_id = 'refused' "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_EQ(commands::reference_folder(source, target, {}), 1u);
    EXPECT_EQ(members(target), std::vector<std::string>{"ok|Source"});
    EXPECT_NE(errors_log().find("[library.insert_membership] refused by test"), std::string::npos);
}

TEST_F(FolderSync, AFailedStopKeepsTheReferenceAndItsMarks) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    fill(source, {"r"});
    commands::reference_folder(source, target, {});
    // Refusing the reference's delete makes the whole stop fail. It returns 0, raises a toast, and
    // r keeps its mark instead of turning direct.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON folder_references "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_EQ(commands::stop_folder_sync(source, target), 0u);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't stop the folder sync."});
    EXPECT_EQ(members(target), std::vector<std::string>{"r|Source"});
}

TEST_F(FolderSync, StartUpMarksDirectMembershipsAndBringsNothingBack) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    const auto empty = make_folder("Empty");
    fill(source, {"flowed", "detached", "direct"});
    commands::reference_folder(source, target, {});
    // A reference from an empty folder gives reconcile a link with nothing to mark.
    commands::reference_folder(empty, target, {});
    // A detached member of the source must not be refiled by reconcile.
    commands::detach_resource("detached", target);
    // Clearing the mark makes 'direct' look like a direct membership, although its source still
    // references the target.
    db::lock()->execute("UPDATE resource_folders SET flowed_via = NULL "
                        "WHERE resource_id = 'direct' AND folder_id = ?1",
                        target);

    // Reconcile marks only 'direct', the one unmarked target membership that is also in a
    // referencing source, and returns 1. 'detached' stays out.
    EXPECT_EQ(commands::reconcile_folder_sync_links(), 1u);
    EXPECT_EQ(members(target), (std::vector<std::string>{"direct|Source", "flowed|Source"}));
    // A second run finds nothing left to mark, so it returns 0.
    EXPECT_EQ(commands::reconcile_folder_sync_links(), 0u);
}

TEST_F(FolderSync, StartUpMarksASourceOfAnySize) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back("r" + std::to_string(i));
    }
    fill(source, many);
    // Filing all forty into the target first makes the reference adopt them rather than file them.
    fill(target, many);
    commands::reference_folder(source, target, {});
    // Clearing every mark leaves forty target memberships for reconcile to mark again.
    db::lock()->execute("UPDATE resource_folders SET flowed_via = NULL");

    // With at most 8 values per statement, one statement over the whole list would fail.
    test_support::limit_bound_values(8);
    // A count of 40 with no reconcile error in the log shows that every membership was marked
    // under the limit.
    EXPECT_EQ(commands::reconcile_folder_sync_links(), 40u);
    EXPECT_EQ(errors_log().find("library.reconcile"), std::string::npos);
}

TEST_F(FolderSync, StartUpFailuresAreLoggedAndCountNothing) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    fill(source, {"r"});
    fill(target, {"r"});
    commands::reference_folder(source, target, {});
    db::lock()->execute("UPDATE resource_folders SET flowed_via = NULL");

    // With updates refused, marking fails. Reconcile logs the failure and counts nothing.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON resource_folders "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_EQ(commands::reconcile_folder_sync_links(), 0u);
    EXPECT_NE(errors_log().find("[library.reconcile_memberships] refused by test"),
              std::string::npos);

    // With the reference table renamed, reading the links fails before any marking starts.
    db::lock()->execute_batch("ALTER TABLE folder_references RENAME TO elsewhere;");
    EXPECT_EQ(commands::reconcile_folder_sync_links(), 0u);
    EXPECT_NE(errors_log().find("[library.reconcile_links] no such table: folder_references"),
              std::string::npos);
    // Start-up failures are only logged, never raised as toasts.
    EXPECT_TRUE(toasts().empty());
}

TEST_F(FolderSync, SourcesAreListedByNameBytesAndVanishWithTheirFolder) {
    const auto target = make_folder("Target");
    std::map<std::string, std::string> ids;
    // The names differ by letter case or by prefix, so the listing shows its sort order.
    for (const char* name : {"beta", "Zeta", "alpha", "Alpha", "Al"}) {
        ids[name] = make_folder(name);
        commands::reference_folder(ids[name], target, {});
    }
    // Removing the folder row directly leaves its reference behind, yet the listing omits it.
    db::lock()->execute("DELETE FROM folders WHERE id = ?1", ids["Zeta"]);
    std::vector<std::string> names;
    for (const auto& source : queries::list_folder_sync_sources(target)) {
        names.push_back(source.name);
    }
    // Byte order puts uppercase before lowercase and a prefix before longer names: Al, Alpha,
    // alpha, beta.
    EXPECT_EQ(names, (std::vector<std::string>{"Al", "Alpha", "alpha", "beta"}));

    // A failing query yields an empty list and an entry in the error log.
    db::lock()->execute_batch("ALTER TABLE folder_references RENAME TO elsewhere;");
    EXPECT_TRUE(queries::list_folder_sync_sources(target).empty());
    EXPECT_NE(errors_log().find("[library.folder_sync_sources]"), std::string::npos);
}
