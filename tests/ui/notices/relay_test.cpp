/*
 * Tests for notices::Relay, which carries store notices and failed-write reports from worker
 * threads to the relay's own thread. Announcements made elsewhere are held until that thread
 * processes events; they then arrive merged into one set of areas in a single store_changed, with
 * one toasts_queued for all the errors queued meanwhile. A relay destroyed before that point
 * receives nothing.
 */
#include "ui/notices/relay.h"

#include "diagnostics/log.h"
#include "state/notices.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using state::notices::Area;
using state::notices::Areas;

namespace {

class NoticeRelay : public test_support::TempHome {};

} // namespace

TEST_F(NoticeRelay, NoticesFromWorkersArriveMergedAsOneSignalOnTheUiThread) {
    notices::Relay relay;
    std::vector<Areas> told;
    std::vector<QThread*> told_on;
    int toasts = 0;
    QObject::connect(&relay, &notices::Relay::store_changed, [&](Areas areas) {
        told.push_back(areas);
        told_on.push_back(QThread::currentThread());
    });
    QObject::connect(&relay, &notices::Relay::toasts_queued, [&toasts] { ++toasts; });

    // Announced while the UI thread is busy elsewhere: nothing reaches it before its turn.
    std::thread([] {
        state::notices::announce(Area::Folders);
        state::notices::announce(Areas(Area::Library) | Area::Tags);
        state::notices::announce(Area::Folders);
        diagnostics::write_failed("test.relay", "Couldn't save.", "disk full");
        diagnostics::write_failed("test.relay.other", "Couldn't save either.", "disk full");
    }).join();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(toasts, 0);

    QCoreApplication::processEvents();
    // Folders announced twice plus Library and Tags arrive as one merged set in a single signal.
    ASSERT_EQ(told, std::vector<Areas>{Areas(Area::Folders) | Area::Library | Area::Tags});
    // The handler ran on the relay's thread, not on the worker's.
    EXPECT_EQ(told_on, std::vector<QThread*>{relay.thread()});
    // Two failed writes produce one toasts_queued signal; the errors themselves stay pending until
    // taken.
    EXPECT_EQ(toasts, 1);
    EXPECT_EQ(diagnostics::take_pending_errors().size(), 2u);

    // The next notice is a signal of its own.
    state::notices::announce(Area::SyncEpoch);
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back(), Areas(Area::SyncEpoch));
}

TEST_F(NoticeRelay, AGoneRelayIsToldNothingAndItsQueuedDeliveryIsDropped) {
    int told = 0;
    {
        notices::Relay relay;
        QObject::connect(&relay, &notices::Relay::store_changed, [&told] { ++told; });
        // The relay is destroyed at the end of the block while this delivery is still queued.
        std::thread([] { state::notices::announce(Area::Folders); }).join();
        // The delivery is queued; the relay goes before the UI thread gets to it.
    }
    // A later announcement with no relay alive must reach no one either.
    std::thread([] { state::notices::announce(Area::Folders); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 0);
}
