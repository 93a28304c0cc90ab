/*
 * Keeps a name for the current thread, whole in thread-local storage and cut to the system's limit
 * for the OS. current_name_into reports "main" on the main thread, else the name set here, else
 * the system's name unless it equals the process name a thread inherits when started, in which
 * case it reports nothing. current_name first reads the process name once (Linux only), so
 * current_name_into can recognise that inherited name without itself touching files.
 */
#include "util/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace util::threads {
namespace {

constexpr std::size_t name_capacity = 64;

// The name given through set_current_name, whole; trivially constructed, so a crash handler
// can read it.
thread_local char t_name[name_capacity] = {};

// The process name as the kernel gave it to the main thread at start, which threads started
// from the main thread inherit.
char g_process_name[name_capacity] = {};
std::atomic<bool> g_process_name_known{false};

// Copies at most size - 1 bytes and always terminates; size 0 writes nothing. Example:
// "worker-pool" into 8 bytes gives "worker-".
void copy_cut(char* out, std::size_t size, const char* text) noexcept {
    if (size == 0) {
        return;
    }
    std::size_t n = std::strlen(text);
    if (n >= size) {
        n = size - 1;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void learn_process_name() {
#if defined(__linux__)
    // call_once makes concurrent first callers read the file once; when it cannot be read nothing
    // is recorded and the check in current_name_into is skipped.
    static std::once_flag once;
    std::call_once(once, [] {
        char buf[name_capacity] = {};
        const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // One byte is kept back for the terminator; the newline the kernel appends is stripped
        // below.
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
        while (len > 0 && buf[len - 1] == '\n') {
            --len;
        }
        buf[len] = '\0';
        if (len > 0) {
            copy_cut(g_process_name, sizeof g_process_name, buf);
            // The release store pairs with the acquire load in current_name_into, so a reader that
            // sees true also sees the whole name.
            g_process_name_known.store(true, std::memory_order_release);
        }
    });
#endif
}

} // namespace

bool is_main_thread() {
#if defined(__linux__)
    // On Linux the main thread's thread id equals the process id; platforms without a branch never
    // report a main thread.
    return ::syscall(SYS_gettid) == ::getpid();
#elif defined(__APPLE__)
    return ::pthread_main_np() != 0;
#else
    return false;
#endif
}

void set_current_name(std::string_view name) {
    const std::size_t n = std::min(name.size(), name_capacity - 1);
    std::memcpy(t_name, name.data(), n);
    t_name[n] = '\0';
#if defined(__linux__)
    // Linux thread names hold 15 bytes and a terminator, so the system gets a cut copy while
    // t_name keeps up to 63 bytes.
    char system_name[16];
    copy_cut(system_name, sizeof system_name, t_name);
    ::pthread_setname_np(::pthread_self(), system_name);
#elif defined(__APPLE__)
    ::pthread_setname_np(t_name);
#endif
}

void current_name_into(char* out, std::size_t size) noexcept {
    if (size == 0) {
        return;
    }
    out[0] = '\0';
    // The main thread reports "main" even after set_current_name gave it another name.
    if (is_main_thread()) {
        copy_cut(out, size, "main");
        return;
    }
    if (t_name[0] != '\0') {
        copy_cut(out, size, t_name);
        return;
    }
    char system_name[name_capacity] = {};
    if (::pthread_getname_np(::pthread_self(), system_name, sizeof system_name) != 0 ||
        system_name[0] == '\0') {
        return;
    }
    // A thread never named here carries the inherited process name, which is treated as no name;
    // before current_name has run once, that inherited name is reported as is.
    if (g_process_name_known.load(std::memory_order_acquire) &&
        std::strcmp(system_name, g_process_name) == 0) {
        return;
    }
    copy_cut(out, size, system_name);
}

std::optional<std::string> current_name() {
    learn_process_name();
    char buf[name_capacity];
    current_name_into(buf, sizeof buf);
    if (buf[0] == '\0') {
        return std::nullopt;
    }
    return std::string(buf);
}

} // namespace util::threads
