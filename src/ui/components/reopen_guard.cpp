/*
 * Decides whether a click just after a popup's close should be swallowed, by comparing the
 * recorded close time with the monotonic clock.
 */
#include "ui/components/reopen_guard.h"

namespace components::reopen_guard {

bool swallows_click(std::optional<util::clock::MonoTime>& closed_at) {
    if (!closed_at) {
        return false;
    }
    const util::clock::MonoTime closed = *closed_at;
    closed_at.reset();
    return within_window(closed);
}

bool within_window(util::clock::MonoTime at) {
    return util::clock::mono_now() - at < window;
}

} // namespace components::reopen_guard
