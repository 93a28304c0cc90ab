#pragma once

#include "util/observers.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace diagnostics {

// errors.log in the data folder; none when the home folder cannot be determined.
std::optional<std::filesystem::path> log_path();

// Appends "<UTC time> [context] error" to errors.log, at most once per context every 5 s.
// Never fails and never throws on I/O; callable from any thread.
void log_error(std::string_view context, std::string_view error);
void log_error(std::string_view context, const std::exception& error);
void log_error(std::string_view context, const std::error_code& error);

// Reports a failed save: a log line, a telemetry error and (at most once per context every
// 5 s) a toast with the user-facing `message`, shown at the next render of the main window.
void write_failed(std::string_view context, std::string_view message, std::string_view error);
void write_failed(std::string_view context, std::string_view message, const std::exception& error);
void write_failed(std::string_view context, std::string_view message, const std::error_code& error);

// Appends `text` to a log file with one write, first emptying the file when it is larger than
// 1,000,000 bytes; creates its folder as needed and ignores every failure.
void append_log_text(const std::filesystem::path& path, std::string_view text);

// Takes every queued toast text out, oldest first.
std::vector<std::string> take_pending_errors();

// Calls `on_queued` whenever a toast text joins the queue, on the thread that queued it, until
// the subscription goes: the window takes the queue then, instead of polling it.
[[nodiscard]] util::Subscription on_toast_queued(std::function<void()> on_queued);

} // namespace diagnostics
