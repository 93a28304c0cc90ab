#pragma once

#include <QTest>

#include <functional>

namespace test_support {

// Runs the event loop until `done` holds or `limit_ms` has passed (real time): for work that
// finishes on Qt's thread pool and reports back through queued calls. Its final answer.
inline bool until(const std::function<bool()>& done, int limit_ms = 20000) {
    return QTest::qWaitFor(done, limit_ms);
}

} // namespace test_support
