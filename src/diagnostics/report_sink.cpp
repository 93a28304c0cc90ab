#include "diagnostics/report_sink.h"

#include <atomic>

namespace diagnostics {
namespace {

// Separate atomics rather than a locked struct: the terminate handler reads them and must not
// wait on a lock a dying thread may hold.
std::atomic<decltype(ReportSink::write_failed)> g_write_failed{nullptr};
std::atomic<decltype(ReportSink::panic)> g_panic{nullptr};
std::atomic<decltype(ReportSink::flush)> g_flush{nullptr};

} // namespace

void set_report_sink(const ReportSink& sink) {
    g_write_failed.store(sink.write_failed);
    g_panic.store(sink.panic);
    g_flush.store(sink.flush);
}

void report_write_failed(std::string_view context, std::string_view error) {
    if (auto f = g_write_failed.load()) {
        f(context, error);
    }
}

void report_panic(std::string_view message, std::string_view location, std::string_view backtrace) {
    if (auto f = g_panic.load()) {
        f(message, location, backtrace);
    }
}

void report_flush(std::chrono::milliseconds limit) {
    if (auto f = g_flush.load()) {
        f(limit);
    }
}

} // namespace diagnostics
