#pragma once

#include <chrono>
#include <string_view>

// Where diagnostics hands what it records on to the layers above it (telemetry), which
// register themselves when they start. Until then, and in programs without them, the reports
// stop at errors.log and panic.log.
namespace diagnostics {

struct ReportSink {
    // A write that failed: the caller's context label and the error text.
    void (*write_failed)(std::string_view context, std::string_view error) = nullptr;
    // A panic, contained or not; whether it was fatal the receiver tells from open_guards().
    void (*panic)(std::string_view message, std::string_view location,
                  std::string_view backtrace) = nullptr;
    // The process is about to die: send what is held, within the limit.
    void (*flush)(std::chrono::milliseconds limit) = nullptr;
};

// Replaces the sink. Safe to call from any thread; a report under way uses the sink it read.
void set_report_sink(const ReportSink& sink);

// Each forwards to the sink's member when one is set. Safe in the terminate handler.
void report_write_failed(std::string_view context, std::string_view error);
void report_panic(std::string_view message, std::string_view location, std::string_view backtrace);
void report_flush(std::chrono::milliseconds limit);

} // namespace diagnostics
