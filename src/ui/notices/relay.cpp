#include "ui/notices/relay.h"

#include "diagnostics/log.h"

#include <QMetaObject>

namespace notices {
namespace {

constexpr uint64_t toast_bit = uint64_t{1} << 32;

} // namespace

Relay::Relay(QObject* parent) : QObject(parent) {
    // The callbacks run on any thread; the subscriptions end (waiting for a call under way)
    // before the rest of the relay goes, so `this` is alive whenever they run.
    const auto post = [this](uint64_t bits) {
        if (waiting_.fetch_or(bits) == 0) {
            QMetaObject::invokeMethod(this, &Relay::deliver, Qt::QueuedConnection);
        }
    };
    store_ = state::notices::observe([post](state::notices::Areas areas) { post(areas.bits()); });
    toasts_ = diagnostics::on_toast_queued([post] { post(toast_bit); });
}

Relay::~Relay() {
    store_.reset();
    toasts_.reset();
}

void Relay::deliver() {
    const uint64_t bits = waiting_.exchange(0);
    const auto areas = state::notices::Areas::from_bits(static_cast<uint32_t>(bits));
    if (!areas.empty()) {
        emit store_changed(areas);
    }
    if ((bits & toast_bit) != 0) {
        emit toasts_queued();
    }
}

} // namespace notices
