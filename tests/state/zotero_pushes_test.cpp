/*
 * Checks the outbox of zotero_pushes rows that carry local changes to Zotero: which changes queue
 * a push, for which folder, and which waiting pushes they drop or replace. The Outbox fixture
 * files resources with member and seeds pushes directly with queue. outbox reads the whole queue
 * back in insertion order, with NULL shown as "-". Pending pushes are the ones later changes drop
 * or replace, while failed ones stay in each case below. The manual clock makes every new stamp
 * read 1781000000 until it is advanced.
 */
#include "state/library/commands.h"
#include "state/notices.h"
#include "state/zotero/commands.h"
#include "state/zotero/pushes.h"
#include "state/zotero/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

namespace pushes = state::zotero::pushes;
using test_support::count_rows;
using test_support::insert_file;
using test_support::insert_resource;
using test_support::link_to_zotero;
using test_support::rows_of;

namespace {

// Folders "synced" and "synced2" are kept in sync, "once" was imported once, "plain" has no
// link. Resource "local" (with a stored file) was made here, "zot" came from Zotero.
class Outbox : public test_support::LibraryTest {
protected:
    // insert_file gives "local" a stored file, and "zot" carries the key ZKEY that delete and
    // detach pushes copy.
    void SetUp() override {
        LibraryTest::SetUp();
        db::lock()->execute("INSERT INTO folders (id, name, position, created_at) VALUES "
                            "('synced', 'Synced', 1, 0), ('synced2', 'Synced 2', 2, 0), "
                            "('once', 'Once', 3, 0), ('plain', 'Plain', 4, 0)");
        link_to_zotero("synced");
        link_to_zotero("synced2");
        link_to_zotero("once", "once");
        insert_resource("local");
        insert_file("local");
        insert_resource("zot", "zotero", std::string("ZKEY"));
    }

    static void member(const std::string& resource, const std::string& folder) {
        db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                            "VALUES (?1, ?2, 0)",
                            resource, folder);
    }

    // Both stamps are 0, so seeded rows differ from those the code stamps with the clock; the key,
    // when left empty, binds NULL.
    static void queue(const std::string& id, const std::string& resource, const std::string& folder,
                      const std::string& op, const std::string& state = "pending",
                      const std::optional<std::string>& key = std::nullopt) {
        db::lock()->execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, "
                            "zotero_key, state, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0)",
                            id, resource, folder, op, key, state);
    }

    // "resource|folder|op|key|state" of every push, in queue order.
    static std::vector<std::string> outbox() {
        // rowid follows insertion, so a replaced push shows up at the end.
        return rows_of("SELECT resource_id, folder_id, op, zotero_key, state FROM zotero_pushes "
                       "ORDER BY rowid");
    }

    test_support::ManualClock clock;
};

} // namespace

TEST_F(Outbox, FilingALocalResourceIntoASyncedFolderQueuesCreateAndFileOnce) {
    // A pending detach and a failed create are already waiting for the same pair.
    queue("old-detach", "local", "synced", "detach");
    queue("failed-create", "local", "synced", "create", "failed");
    {
        auto conn = db::lock();
        // "synced" appears twice to check that a repeat adds nothing; "once" and "plain" are not
        // kept in sync.
        for (const char* folder : {"synced", "synced", "once", "plain"}) {
            pushes::enqueue_for_membership(*conn, "local", folder);
        }
        // zot came from Zotero and the unknown resource has no row, so neither queues anything.
        pushes::enqueue_for_membership(*conn, "zot", "synced");
        pushes::enqueue_for_membership(*conn, "no-such-resource", "synced");
    }
    // The pending detach is dropped, the failed create stays first, and one create, then one file,
    // are queued.
    EXPECT_EQ(outbox(), (std::vector<std::string>{"local|synced|create|-|failed",
                                                  "local|synced|create|-|pending",
                                                  "local|synced|file|-|pending"}));
    // A new push starts with no attempts and both stamps from the clock.
    EXPECT_EQ(rows_of("SELECT attempts, created_at, updated_at FROM zotero_pushes "
                      "WHERE state = 'pending' AND op = 'file'"),
              std::vector<std::string>{"0|1781000000|1781000000"});
}

TEST_F(Outbox, DetachingDropsWaitingPushesAndDetachesZoteroItems) {
    queue("a", "zot", "synced", "update");
    queue("b", "zot", "synced", "create", "failed");
    queue("c", "zot", "synced2", "update");
    queue("d", "local", "synced", "create");
    {
        auto conn = db::lock();
        // Drops zot's pending update for synced but not the failed create or the synced2 push,
        // then queues a detach carrying ZKEY.
        pushes::enqueue_detach(*conn, "zot", "synced");
        // local has no Zotero key, so its pending create is dropped and no detach is queued.
        pushes::enqueue_detach(*conn, "local", "synced");
        // "once" is not kept in sync, so nothing changes.
        pushes::enqueue_detach(*conn, "zot", "once");
    }
    EXPECT_EQ(outbox(), (std::vector<std::string>{"zot|synced|create|-|failed",
                                                  "zot|synced2|update|-|pending",
                                                  "zot|synced|detach|ZKEY|pending"}));
}

TEST_F(Outbox, DeletingAFolderLinkDropsOnlyItsWaitingPushes) {
    queue("a", "local", "synced", "create");
    queue("b", "local", "synced", "file", "failed");
    queue("c", "local", "synced2", "create");
    {
        auto conn = db::lock();
        // Only the folder's pending pushes go: its failed push stays, as do synced2's pushes and
        // the other links.
        state::zotero::commands::delete_links_for_folder(*conn, "synced");
    }
    EXPECT_EQ(outbox(), (std::vector<std::string>{"local|synced|file|-|failed",
                                                  "local|synced2|create|-|pending"}));
    EXPECT_EQ(rows_of("SELECT folder_id FROM zotero_links ORDER BY folder_id"),
              (std::vector<std::string>{"once", "synced2"}));
}

TEST_F(Outbox, EditsOfZoteroResourcesAreStampedAndPushedOnce) {
    // zot is filed into plain, synced2 and then synced; the update goes to synced2, the first
    // synced folder in that order.
    member("zot", "plain");
    member("zot", "synced2");
    member("zot", "synced");
    member("local", "synced");
    {
        auto conn = db::lock();
        pushes::note_resource_edited(*conn, "zot");
        clock.advance(std::chrono::seconds(30));
        // The edit 30 seconds later restamps edited_at but adds no second update push.
        pushes::note_resource_edited(*conn, "zot");
        // local is not from Zotero, so it gets no stamp and no push; the unknown resource changes
        // nothing.
        pushes::note_resource_edited(*conn, "local");
        pushes::note_resource_edited(*conn, "no-such-resource");
    }
    EXPECT_EQ(rows_of("SELECT id, edited_at FROM resources ORDER BY id"),
              (std::vector<std::string>{"local|-", "zot|1781000030"}));
    EXPECT_EQ(outbox(), std::vector<std::string>{"zot|synced2|update|-|pending"})
        << "the first synced folder the resource was filed into";
}

TEST_F(Outbox, AnEditOfAResourceInNoSyncedFolderIsStampedButNotPushed) {
    // With once as its only folder, the edit is stamped, but neither it nor an annotation export
    // queues a push.
    member("zot", "once");
    {
        auto conn = db::lock();
        pushes::note_resource_edited(*conn, "zot");
        pushes::enqueue_annotation_export(*conn, "zot");
    }
    EXPECT_EQ(count_rows("SELECT edited_at FROM resources WHERE id = 'zot'"), 1781000000);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(Outbox, ResourcesAboutToBeDeletedQueueDeletesForTheirSyncedFolders) {
    // A resource from zotero with no key.
    insert_resource("zot-no-key", "zotero");
    for (const char* folder : {"synced", "synced2", "once"}) {
        member("zot", folder);
        member("zot-no-key", folder);
        member("local", folder);
    }
    queue("a", "zot", "synced", "update");
    queue("b", "local", "synced", "create");
    queue("c", "local", "synced", "file", "failed");
    {
        auto conn = db::lock();
        // An empty list changes nothing.
        pushes::prepare_resource_deletes(*conn, {});
        // Pending pushes of the listed resources are dropped and the failed one stays. zot, the
        // only one with a key, gets a delete for synced and synced2 but not for once.
        pushes::prepare_resource_deletes(*conn, {"zot", "zot-no-key", "local", "gone"});
    }
    EXPECT_EQ(outbox(), (std::vector<std::string>{"local|synced|file|-|failed",
                                                  "zot|synced|delete|ZKEY|pending",
                                                  "zot|synced2|delete|ZKEY|pending"}));
}

TEST_F(Outbox, AnnotationEditsAreStampedAndReplaceTheirWaitingUpdate) {
    member("zot", "synced");
    {
        auto conn = db::lock();
        // Three sources: mirrored came from Zotero under AKEY, from-pdf is on the local paper, and
        // made-here was made locally with no source id.
        conn->execute("INSERT INTO annotations (id, kind, resource_id, created_at, source, "
                      "source_id) VALUES "
                      "('mirrored', 'highlight', 'zot', 0, 'zotero', 'AKEY'), "
                      "('from-pdf', 'highlight', 'local', 0, 'pdf', 'digest'), "
                      "('made-here', 'highlight', 'zot', 0, 'local', NULL)");
    }
    queue("old", "zot", "synced", "anno_update", "pending", std::string("AKEY"));
    queue("other-key", "zot", "synced", "anno_update", "pending", std::string("BKEY"));
    {
        auto conn = db::lock();
        for (const char* id : {"mirrored", "from-pdf", "made-here", "no-such-annotation"}) {
            // Each edit stamps updated_at except made-here's, and the unknown id changes nothing.
            pushes::note_annotation_edited(*conn, id);
        }
    }
    EXPECT_EQ(
        rows_of("SELECT id, updated_at FROM annotations ORDER BY id"),
        (std::vector<std::string>{"from-pdf|1781000000", "made-here|-", "mirrored|1781000000"}));
    // The pending anno_update for AKEY is replaced by a new row at the end of the queue, while
    // BKEY's is untouched.
    EXPECT_EQ(outbox(), (std::vector<std::string>{"zot|synced|anno_update|BKEY|pending",
                                                  "zot|synced|anno_update|AKEY|pending"}));
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_pushes WHERE id = 'old'"), 0);
}

TEST_F(Outbox, NewAndDeletedAnnotationsOfZoteroPapersArePushed) {
    member("zot", "synced");
    member("local", "synced");
    {
        auto conn = db::lock();
        // Two exports of zot make one update; local, which is not from Zotero, gets neither an
        // update nor a delete.
        pushes::enqueue_annotation_export(*conn, "zot");
        pushes::enqueue_annotation_export(*conn, "zot");
        pushes::enqueue_annotation_export(*conn, "local");
        // The annotation key is kept on the anno_delete row.
        pushes::enqueue_annotation_delete(*conn, "zot", "AKEY");
        pushes::enqueue_annotation_delete(*conn, "local", "LKEY");
    }
    EXPECT_EQ(outbox(), (std::vector<std::string>{"zot|synced|update|-|pending",
                                                  "zot|synced|anno_delete|AKEY|pending"}));
}

TEST_F(Outbox, APaperHasASyncLinkOnlyThroughAFolderKeptInSync) {
    member("local", "once");
    member("zot", "synced");
    auto conn = db::lock();
    // Filing in once doesn't count; only a folder kept in sync does.
    EXPECT_FALSE(state::zotero::queries::paper_has_sync_link(*conn, "local"));
    EXPECT_TRUE(state::zotero::queries::paper_has_sync_link(*conn, "zot"));
    EXPECT_FALSE(state::zotero::queries::paper_has_sync_link(*conn, "no-such-resource"));
    // A failing query is read as no link.
    conn->execute_batch("ALTER TABLE zotero_links RENAME TO elsewhere;");
    EXPECT_FALSE(state::zotero::queries::paper_has_sync_link(*conn, "zot"));
}

TEST_F(Outbox, AHookThatFailsLeavesTheChangeItAnnouncesInPlace) {
    // Refuses every push insert.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON zotero_pushes "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // The attach still files local into synced and counts it; the failed push is only logged, with
    // no toast.
    EXPECT_EQ(state::library::commands::attach_resources({"local"}, "synced"), 1u);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders"), 1);
    EXPECT_NE(errors_log().find("[zotero.push_enqueue] refused by test"), std::string::npos);
    EXPECT_TRUE(diagnostics::take_pending_errors().empty());
}

TEST(SyncEpoch, StartsAtZeroAndCountsEachRaiseWithANotice) {
    // Expects no earlier raise in this process.
    const auto& epoch = state::zotero::commands::epoch();
    EXPECT_EQ(epoch.load(), 0u);
    std::vector<state::notices::Areas> told;
    auto observing =
        state::notices::observe([&told](state::notices::Areas areas) { told.push_back(areas); });
    // One raise adds one to the epoch, counts one change of the SyncEpoch area, and tells the
    // observer once, with that area alone.
    state::zotero::commands::raise_epoch();
    EXPECT_EQ(state::zotero::commands::epoch().load(), 1u);
    EXPECT_EQ(state::notices::change_count(state::notices::Area::SyncEpoch), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], state::notices::Areas(state::notices::Area::SyncEpoch));
}
