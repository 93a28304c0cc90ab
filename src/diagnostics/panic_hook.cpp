/*
 * Records panics and crashes in panic.log and forwards them to the report sink along three paths.
 * A contained panic reaches on_contained_panic through the panic observer, an uncaught one reaches
 * on_terminate, and the five fatal signals reach on_fatal_signal. The first two build a Report
 * with allocation (message, location, thread, backtrace) and append it with append_log_text. The
 * signal path uses only fixed buffers and a path stored at installation. install_panic_hook must
 * run first: it warms caches, records the previous handlers, which each path then hands on to, and
 * shares g_dying so that a terminate followed by SIGABRT writes one block.
 */
#include "diagnostics/panic_hook.h"

#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "diagnostics/report_sink.h"
#include "diagnostics/throw_trace.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/threads.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace diagnostics {
namespace {

// The signal path's own size check, matching the one append_log_text applies to the other paths.
constexpr off_t max_panic_log_bytes = 1'000'000;
constexpr int max_frames = 64;
// The request's own 3 s and a margin; the dying process waits no longer than this.
constexpr std::chrono::milliseconds crash_flush_limit{4000};

// g_previous_actions is indexed in this same order.
constexpr int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int fatal_signal_count = sizeof fatal_signals / sizeof fatal_signals[0];

std::terminate_handler g_previous_terminate = nullptr;
PanicObserver g_previous_observer = nullptr;
struct sigaction g_previous_actions[fatal_signal_count];

// Raised by the terminate handler and by the first fatal signal: the process is going down,
// and a signal that follows (abort() of the previous terminate handler, a crash inside this
// code) writes nothing more.
std::atomic<int> g_dying{0};
// A panic raised while this thread is already reporting one is handed on without a report.
thread_local bool t_reporting = false;

// Fixed at installation, so the signal handler needs no allocation to find its file.
char g_signal_dir[4096] = {};
// An empty first character means no path was stored; the signal handler then writes nothing.
char g_signal_log[4096] = {};

// With SA_ONSTACK the handler runs here, so a SIGSEGV from an exhausted thread stack can still
// write its block.
alignas(16) char g_alternate_stack[128 * 1024];

struct Report {
    std::string message;
    std::string location;
    std::string thread;
    std::string backtrace;
};

// __cxa_demangle returns a malloc'd buffer, hence std::free; on any failure the raw symbol is
// returned unchanged.
std::string demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

// "/usr/lib/libfoo.so" gives "libfoo.so"; a path without a slash is returned whole.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

struct FrameText {
    std::string symbol; // "function+0x1f", empty when unknown
    std::string object; // "binary+0x1234", empty when unknown
    std::string object_path;
};

// Offsets come from the unadjusted address: a symbol starting at 0x1000 and an address 0x1020 give
// "name+0x20". Each part stays empty when dladdr lacks its fields.
FrameText describe_frame(void* address, bool return_address) {
    FrameText out;
    Dl_info info{};
    // A return address points after the call; look up the call itself.
    const auto lookup = reinterpret_cast<uintptr_t>(address) - (return_address ? 1 : 0);
    if (::dladdr(reinterpret_cast<void*>(lookup), &info) == 0) {
        return out;
    }
    char offset[32];
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        std::snprintf(offset, sizeof offset, "+0x%" PRIxPTR,
                      reinterpret_cast<uintptr_t>(address) -
                          reinterpret_cast<uintptr_t>(info.dli_saddr));
        out.symbol = demangle(info.dli_sname) + offset;
    }
    if (info.dli_fname != nullptr && info.dli_fbase != nullptr) {
        std::snprintf(offset, sizeof offset, "+0x%" PRIxPTR,
                      reinterpret_cast<uintptr_t>(address) -
                          reinterpret_cast<uintptr_t>(info.dli_fbase));
        out.object = std::string(base_name(info.dli_fname)) + offset;
        out.object_path = info.dli_fname;
    }
    return out;
}

// Each line reads like "   3: name+0x1f (app+0x1234)"; without a symbol the raw pointer stands in,
// and the object part is left off when unknown.
std::string render_backtrace(const std::vector<void*>& frames) {
    std::string out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameText frame = describe_frame(frames[i], true);
        char head[64];
        std::snprintf(head, sizeof head, "%4zu: ", i);
        out += head;
        if (!frame.symbol.empty()) {
            out += frame.symbol;
        } else {
            char raw[32];
            std::snprintf(raw, sizeof raw, "%p", frames[i]);
            out += raw;
        }
        if (!frame.object.empty()) {
            out += " (" + frame.object + ")";
        }
        out += '\n';
    }
    return out;
}

// The files of the C++ runtime, whose frames (the library's own throw helpers) say nothing
// about where the program went wrong; in a sanitizer build also the sanitizer's runtime,
// which wraps the throw helper in one of its own.
bool in_cxx_runtime(const std::string& object_path) {
    // Built once: the addresses of two standard library functions locate the C++ runtime, and each
    // sanitizer symbol that dlsym finds adds that runtime's file.
    static const std::vector<std::string> runtime_objects = [] {
        std::vector<void*> probes = {reinterpret_cast<void*>(&std::terminate),
                                     reinterpret_cast<void*>(&std::rethrow_exception)};
        for (const char* name : {"__asan_init", "__tsan_init", "__ubsan_handle_type_mismatch_v1"}) {
            if (void* symbol = ::dlsym(RTLD_DEFAULT, name)) {
                probes.push_back(symbol);
            }
        }
        std::vector<std::string> paths;
        for (void* probe : probes) {
            Dl_info info{};
            if (::dladdr(probe, &info) != 0 && info.dli_fname != nullptr) {
                paths.emplace_back(info.dli_fname);
            }
        }
        return paths;
    }();
    // Paths must match exactly; the empty string passed at installation matches nothing and only
    // builds the list.
    for (const auto& path : runtime_objects) {
        if (path == object_path) {
            return true;
        }
    }
    return false;
}

// A Panic names its own file:line; any other payload is swallowed by catch(...), and the first
// frame outside the runtimes gives its symbol, else its object offset, else "unknown".
std::string location_of(const std::exception_ptr& payload, const std::vector<void*>& frames) {
    if (payload) {
        try {
            std::rethrow_exception(payload);
        } catch (const Panic& p) {
            return std::string(p.where().file_name()) + ":" + std::to_string(p.where().line());
        } catch (...) {
        }
    }
    for (void* address : frames) {
        const FrameText frame = describe_frame(address, true);
        if (in_cxx_runtime(frame.object_path)) {
            continue;
        }
        if (!frame.symbol.empty()) {
            return frame.symbol;
        }
        if (!frame.object.empty()) {
            return frame.object;
        }
    }
    return "unknown";
}

// noinline keeps this function a frame of its own, so skipping two frames drops exactly the
// intended ones.
[[gnu::noinline]] std::vector<void*> capture_here() {
    void* frames[max_frames + 2];
    const int depth = ::backtrace(frames, max_frames + 2);
    // Leave out this function and the hook that called it.
    const int skip = depth > 2 ? 2 : depth;
    return std::vector<void*>(frames + skip, frames + depth);
}

Report report_for(const std::exception_ptr& payload) {
    Report r;
    r.message = panic_message(payload);
    std::vector<void*> frames;
    // Frames recorded for the payload by throw_trace are preferred; only without them is the
    // current stack taken.
    if (const auto* trace = throw_trace::of(payload)) {
        frames.assign(trace->frames, trace->frames + trace->depth);
    } else {
        frames = capture_here();
    }
    r.location = location_of(payload, frames);
    r.thread = util::threads::current_name().value_or("<unnamed>");
    r.backtrace = render_backtrace(frames);
    return r;
}

// The block is dropped when the data folder cannot be determined.
void write_block(const Report& r) {
    std::string block = "\n===== ";
    block += util::clock::format_utc(util::clock::now_secs(), "%Y-%m-%d %H:%M:%S");
    block += " UTC =====\nthread: " + r.thread;
    block += "\nlocation: " + r.location;
    block += "\nmessage: " + r.message;
    block += "\nbacktrace:\n" + r.backtrace;
    if (const auto path = panic_log_path()) {
        append_log_text(*path, block);
    }
}

// What the default report on the error output would say; a contained panic has no terminate
// handler to say it.
void print_report(const Report& r) {
    std::string text =
        "thread '" + r.thread + "' panicked at " + r.location + ":\n" + r.message + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

// The previous observer is called whether or not this thread reported the panic.
void on_contained_panic(std::exception_ptr payload) {
    if (!t_reporting) {
        t_reporting = true;
        try {
            const Report r = report_for(payload);
            write_block(r);
            report_panic(r.message, r.location, r.backtrace);
            print_report(r);
        } catch (...) {
            // Reporting must never turn a contained panic into an uncontained one.
        }
        // Cleared afterwards so the next panic on this thread is reported again.
        t_reporting = false;
    }
    if (g_previous_observer != nullptr) {
        g_previous_observer(payload);
    }
}

// g_dying is raised before reporting, so the SIGABRT from the abort() that follows writes no
// second block. The handler always ends in the previous terminate handler or abort().
[[noreturn]] void on_terminate() {
    if (!t_reporting) {
        t_reporting = true;
        g_dying.fetch_add(1);
        try {
            const Report r = report_for(std::current_exception());
            write_block(r);
            report_panic(r.message, r.location, r.backtrace);
            // The process ends with the previous handler; what telemetry holds would be lost.
            report_flush(crash_flush_limit);
        } catch (...) {
        }
    }
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

// ---- Fatal signals: only calls that are safe in a signal handler from here on. ----

class FixedText {
public:
    // Writes into the caller's buffer without allocating and keeps one byte spare; overflowing
    // text is cut off silently. No terminating NUL is written, so callers use size().
    FixedText(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

    void add(const char* text) {
        while (*text != '\0' && used_ + 1 < size_) {
            buffer_[used_++] = *text++;
        }
    }
    // Digits are collected lowest first, then copied out in reverse: 31 in base 16 gives "1f", and
    // 7 with min_digits 2 gives "07".
    void add_number(uint64_t value, unsigned base = 10, int min_digits = 1) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && n < 32);
        while (n < min_digits && n < 32) {
            digits[n++] = '0';
        }
        while (n > 0 && used_ + 1 < size_) {
            buffer_[used_++] = digits[--n];
        }
    }
    const char* data() const { return buffer_; }
    size_t size() const { return used_; }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

void add_utc_time(FixedText& out, int64_t secs) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int64_t rest = secs - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March (0 is March, 11 is February), so January and February fall in
    // the following year, which is the +1 below.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.add_number(static_cast<uint64_t>(year), 10, 4);
    out.add("-");
    out.add_number(static_cast<uint64_t>(month), 10, 2);
    out.add("-");
    out.add_number(static_cast<uint64_t>(day), 10, 2);
    out.add(" ");
    out.add_number(static_cast<uint64_t>(rest / 3600), 10, 2);
    out.add(":");
    out.add_number(static_cast<uint64_t>(rest / 60 % 60), 10, 2);
    out.add(":");
    out.add_number(static_cast<uint64_t>(rest % 60), 10, 2);
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "unknown signal";
    }
}

// Returns the instruction the signal interrupted, read from the saved context; on other platforms
// it is nullptr, and the block then says "unknown" and lists the backtrace from its top.
void* interrupted_pc(void* context) {
    if (context == nullptr) {
        return nullptr;
    }
    [[maybe_unused]] auto* uc = static_cast<ucontext_t*>(context);
#if defined(__linux__) && defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__linux__) && defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#elif defined(__APPLE__) && defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext->__ss.__rip);
#elif defined(__APPLE__) && defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext->__ss.__pc);
#else
    return nullptr;
#endif
}

// The signal-safe counterpart of describe_frame: names stay mangled, and output goes straight into
// the fixed buffer.
void add_frame(FixedText& out, void* address, bool return_address) {
    Dl_info info{};
    const auto lookup = reinterpret_cast<uintptr_t>(address) - (return_address ? 1 : 0);
    if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0) {
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            out.add(info.dli_sname);
            out.add("+0x");
            out.add_number(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(info.dli_saddr),
                           16);
        } else {
            out.add("0x");
            out.add_number(reinterpret_cast<uintptr_t>(address), 16);
        }
        if (info.dli_fname != nullptr && info.dli_fbase != nullptr) {
            out.add(" (");
            out.add(base_name(info.dli_fname));
            out.add("+0x");
            out.add_number(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(info.dli_fbase),
                           16);
            out.add(")");
        }
        return;
    }
    out.add("0x");
    out.add_number(reinterpret_cast<uintptr_t>(address), 16);
}

// "/a/b/c" creates "/a", "/a/b" and then "/a/b/c"; the leading slash is skipped and every mkdir
// error, including an existing folder, is ignored.
void make_folders(const char* dir) {
    char path[sizeof g_signal_dir];
    size_t n = 0;
    for (; dir[n] != '\0' && n + 1 < sizeof path; ++n) {
        path[n] = dir[n];
        if (dir[n] == '/' && n > 0) {
            path[n] = '\0';
            ::mkdir(path, 0777);
            path[n] = '/';
        }
    }
    path[n] = '\0';
    ::mkdir(path, 0777);
}

// The frames above the interrupted instruction belong to the handler itself and are skipped. When
// pc is not among them the list starts at frame 0.
void write_signal_block(int sig, void* context) {
    char buffer[12 * 1024];
    FixedText out(buffer, sizeof buffer);
    char thread[64];
    util::threads::current_name_into(thread, sizeof thread);

    void* frames[max_frames];
    const int depth = ::backtrace(frames, max_frames);
    void* pc = interrupted_pc(context);
    int first = 0;
    for (int i = 0; i < depth; ++i) {
        if (frames[i] == pc) {
            first = i;
            break;
        }
    }

    out.add("\n===== ");
    add_utc_time(out, util::clock::now_secs());
    out.add(" UTC =====\nthread: ");
    out.add(thread[0] != '\0' ? thread : "<unnamed>");
    out.add("\nlocation: ");
    if (pc != nullptr) {
        add_frame(out, pc, false);
    } else {
        out.add("unknown");
    }
    out.add("\nmessage: fatal signal ");
    out.add(signal_name(sig));
    out.add("\nbacktrace:\n");
    for (int i = first; i < depth; ++i) {
        const int number = i - first;
        // Pads the number to the same four-column width as render_backtrace's "%4zu".
        out.add(number < 10 ? "   " : number < 100 ? "  " : " ");
        out.add_number(static_cast<uint64_t>(number));
        out.add(": ");
        // Only the interrupted instruction is looked up at its own address; every other frame is a
        // return address.
        add_frame(out, frames[i], i != first || pc == nullptr);
        out.add("\n");
    }

    // The text is built before this check and is discarded when no path was stored.
    if (g_signal_log[0] == '\0') {
        return;
    }
    make_folders(g_signal_dir);
    struct stat st {};
    // The same emptying rule as append_log_text, using only stat and truncate.
    if (::stat(g_signal_log, &st) == 0 && st.st_size > max_panic_log_bytes) {
        ::truncate(g_signal_log, 0);
    }
    const int fd = ::open(g_signal_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, out.data(), out.size());
    ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
    // The handler was reset to the default on entry and the signal is blocked while it runs,
    // so a crash in here ends the process instead of coming back.
    if (g_dying.fetch_add(1) == 0) {
        write_signal_block(sig, context);
    }
    // Puts back the action that was in place before installation, turning an ignored one into the
    // default.
    for (int i = 0; i < fatal_signal_count; ++i) {
        if (fatal_signals[i] != sig) {
            continue;
        }
        struct sigaction previous = g_previous_actions[i];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
            previous.sa_handler = SIG_DFL; // an ignored fault would only come back
        }
        ::sigaction(sig, &previous, nullptr);
    }
    // Delivered once this handler returns, to the previous handler or the default action.
    ::raise(sig);
}

// Copies both paths into fixed arrays; a file path too long for them leaves both empty, so signals
// write no block. The folder is shorter than the file path, so it fits whenever the file does.
void remember_signal_log_path() {
    const auto dir = util::paths::data_dir();
    if (!dir) {
        return;
    }
    const std::string folder = dir->string();
    const std::string file = (*dir / "panic.log").string();
    if (file.size() >= sizeof g_signal_log) {
        return;
    }
    std::memcpy(g_signal_dir, folder.c_str(), folder.size() + 1);
    std::memcpy(g_signal_log, file.c_str(), file.size() + 1);
}

} // namespace

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

void panic(const std::string& message, std::source_location where) {
    throw Panic(message, where);
}

std::optional<std::filesystem::path> panic_log_path() {
    auto dir = util::paths::data_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "panic.log";
}

// Warm-ups come first so no crash path pays for first use; the previous observer, terminate
// handler and signal actions are saved for chaining.
void install_panic_hook() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        return;
    }
    // Learned now, so the crash paths need neither a file read nor the unwinder's first-use
    // loading.
    util::threads::current_name();
    void* warm_up[2];
    ::backtrace(warm_up, 2);
    in_cxx_runtime("");
    remember_signal_log_path();

    g_previous_observer = set_panic_observer(&on_contained_panic);
    g_previous_terminate = std::set_terminate(&on_terminate);

    // sigaltstack applies only to the calling thread; other threads run the handler on their own
    // stacks.
    stack_t alternate{};
    alternate.ss_sp = g_alternate_stack;
    alternate.ss_size = sizeof g_alternate_stack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    // SA_RESETHAND restores the default action on entry, so a second fault ends the process.
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < fatal_signal_count; ++i) {
        ::sigaction(fatal_signals[i], &action, &g_previous_actions[i]);
    }
}

} // namespace diagnostics
