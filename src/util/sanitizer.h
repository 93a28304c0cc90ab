#pragma once

// What the thread sanitizer needs told: Qt's mutexes, wait conditions and QThread::wait sleep
// on futexes directly, which the sanitizer cannot see, so an object handed to another thread
// through Qt (a task given to the thread pool, a call queued to another thread, a thread's
// last writes read after QThread::wait) looks unguarded to it. Our code marks such hand-overs
// here; outside a thread sanitizer build these are nothing.
#if defined(__SANITIZE_THREAD__)
#define TAVREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVREL_THREAD_SANITIZER 1
#endif
#endif

#ifdef TAVREL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace util::sanitizer {

// The side that hands over, once it is done with what it hands over: all it wrote before
// counts as seen by whoever then calls take_over with the same `token`.
inline void hand_over([[maybe_unused]] const void* token) {
#ifdef TAVREL_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

// The side that takes over, before it touches what was handed over.
inline void take_over([[maybe_unused]] const void* token) {
#ifdef TAVREL_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

} // namespace util::sanitizer
