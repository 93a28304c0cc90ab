// Interposes the C++ runtime's throw entry point to record a stack trace at every throw.
// No throw expression may appear in this file: the compiler declares its own __cxa_throw
// for them.
#include "diagnostics/throw_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace diagnostics::throw_trace {
namespace {

thread_local Trace t_last;

using ThrowFn = void (*)(void*, void*, void (*)(void*));

ThrowFn real_throw() {
    static std::atomic<ThrowFn> cached{nullptr};
    ThrowFn fn = cached.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<ThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
        if (fn == nullptr) {
            std::abort();
        }
        cached.store(fn, std::memory_order_release);
    }
    return fn;
}

const void* object_of(const std::exception_ptr& payload) {
    // Both C++ runtimes in use (libstdc++, libc++) hold exactly the thrown object's address.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* raw = nullptr;
    std::memcpy(&raw, static_cast<const void*>(&payload), sizeof raw);
    return raw;
}

} // namespace

const Trace* of(const std::exception_ptr& payload) {
    if (!payload || t_last.object == nullptr || t_last.object != object_of(payload)) {
        return nullptr;
    }
    return &t_last;
}

} // namespace diagnostics::throw_trace

extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
    using diagnostics::throw_trace::Trace;
    Trace& t = diagnostics::throw_trace::t_last;
    void* frames[Trace::capacity + 2];
    // Frame 0 is this function and the throw site follows it, unless a sanitizer's own
    // backtrace stands in between: the trace starts where this function returns to.
    const int depth = ::backtrace(frames, Trace::capacity + 2);
    int first = depth > 1 ? 1 : depth;
    for (int i = 0; i < depth && i < 3; ++i) {
        if (frames[i] == __builtin_return_address(0)) {
            first = i;
            break;
        }
    }
    t.depth = std::min(depth - first, Trace::capacity);
    std::memcpy(t.frames, frames + first, sizeof(void*) * static_cast<size_t>(t.depth));
    t.object = object;
    diagnostics::throw_trace::real_throw()(object, type, destructor);
    std::abort();
}
