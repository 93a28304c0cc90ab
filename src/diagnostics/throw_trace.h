#pragma once

#include <exception>

// Where the calling thread's most recent exception was thrown, so a panic can be reported
// with the stack of its throw site rather than of the guard that caught it.
namespace diagnostics::throw_trace {

struct Trace {
    static constexpr int capacity = 64;
    const void* object = nullptr; // the thrown object
    int depth = 0;
    void* frames[capacity] = {}; // return addresses, throw site first
};

// The trace of `payload` when it is the calling thread's most recent throw; otherwise null
// (it was thrown on another thread, or another exception was thrown since).
const Trace* of(const std::exception_ptr& payload);

} // namespace diagnostics::throw_trace
