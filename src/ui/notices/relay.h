#pragma once

#include "state/notices.h"
#include "util/observers.h"

#include <QObject>

#include <atomic>
#include <cstdint>

// Where the notices of the layers below reach the views.
namespace notices {

// Carries the store's change notices and the arrival of queued failure toasts to the UI
// thread, whichever thread announced them, as signals of an object that lives there. Notices
// that come in before the UI thread got to them are merged into one signal. Once the relay
// is gone no notice touches it, even one announced on a worker at that very moment.
class Relay : public QObject {
    Q_OBJECT
public:
    explicit Relay(QObject* parent = nullptr);
    ~Relay() override;

signals:
    // The areas announced since the last signal.
    void store_changed(state::notices::Areas areas);
    // One or more toasts were queued (diagnostics::take_pending_errors has them).
    void toasts_queued();

private:
    void deliver();

    // What the announcing threads left for the UI thread: area bits, and one bit above them
    // for the toasts. Zero while nothing waits, so only the first notice posts a delivery.
    std::atomic<uint64_t> waiting_{0};
    util::Subscription store_;
    util::Subscription toasts_;
};

} // namespace notices
