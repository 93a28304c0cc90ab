/*
 * Contains exceptions that escape guarded code: each one goes to the optional panic observer, then
 * to one errors.log line. Render keys whose step threw are kept in a set under a poisoning mutex,
 * so render_guard skips them until cleared, and an atomic counter tracks how many guards are open.
 */
#include "diagnostics/guards.h"

#include "diagnostics/log.h"
#include "util/poison_mutex.h"

#include <atomic>
#include <set>

namespace diagnostics {
namespace {

struct FailedRenders {
    util::PoisonMutex mutex;
    std::set<std::string, std::less<>> keys;
};

FailedRenders& failed_renders() {
    static FailedRenders f;
    return f;
}

std::atomic<PanicObserver> g_observer{nullptr};

} // namespace

std::string panic_message(std::exception_ptr payload) {
    if (!payload) {
        return "unknown panic payload";
    }
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s != nullptr ? s : "unknown panic payload";
    } catch (...) {
        return "unknown panic payload";
    }
}

bool render_failed(std::string_view key) {
    auto& f = failed_renders();
    auto guard = f.mutex.lock();
    // While the mutex is poisoned every key reads as not failed, and marking or clearing does
    // nothing.
    return !guard.was_poisoned() && f.keys.find(key) != f.keys.end();
}

void mark_render_failed(std::string_view key) {
    auto& f = failed_renders();
    auto guard = f.mutex.lock();
    if (!guard.was_poisoned()) {
        f.keys.emplace(key);
    }
}

void clear_render_failed(std::string_view key) {
    auto& f = failed_renders();
    auto guard = f.mutex.lock();
    if (guard.was_poisoned()) {
        return;
    }
    if (auto it = f.keys.find(key); it != f.keys.end()) {
        f.keys.erase(it);
    }
}

// A function-local static, initialised on its first call, which the language makes thread-safe.
std::atomic<uint64_t>& open_guards() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

GuardScope::GuardScope() {
    open_guards().fetch_add(1);
}

GuardScope::~GuardScope() {
    open_guards().fetch_sub(1);
}

PanicObserver set_panic_observer(PanicObserver observer) {
    return g_observer.exchange(observer);
}

void contain_panic(std::string_view label, std::exception_ptr payload) {
    if (PanicObserver observer = g_observer.load()) {
        observer(payload);
    }
    log_error(label, panic_message(payload));
}

bool render_guard(std::string_view key, const std::function<void()>& render_step) {
    // A key marked earlier returns false before the step runs, so a view that threw keeps showing
    // its error card until clear_render_failed is called.
    if (render_failed(key)) {
        return false;
    }
    GuardScope scope;
    try {
        render_step();
        return true;
    } catch (...) {
        // The panic is reported before the key is marked, so the observer and the log see it even
        // when marking is skipped on a poisoned mutex.
        contain_panic(key, std::current_exception());
        mark_render_failed(key);
        return false;
    }
}

} // namespace diagnostics
