#pragma once

#include "util/clock.h"

#include <chrono>
#include <optional>

// The popups of the list screens close on a press outside them; when that press lands on the
// popup's own trigger, the click that follows it must not open the popup again.
namespace components::reopen_guard {

// A click this soon after the close belongs to the press that closed it.
inline constexpr std::chrono::milliseconds window{300};

// True when a close was recorded less than `window` ago. Within the window the click is
// swallowed; the record is consumed either way, so only one click is ever swallowed.
bool swallows_click(std::optional<util::clock::MonoTime>& closed_at);

// True when `at` lies less than `window` before now.
bool within_window(util::clock::MonoTime at);

} // namespace components::reopen_guard
