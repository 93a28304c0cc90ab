#pragma once

#include <exception>
#include <mutex>

namespace util {

// A mutex that remembers being released while an exception unwound through its holder.
// Shared state behind it may then be half-updated; each owner decides how to recover.
class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : m_(m), exceptions_(std::uncaught_exceptions()) {
            m_.mutex_.lock();
            was_poisoned_ = m_.poisoned_;
        }
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) {
                m_.poisoned_ = true;
            }
            m_.mutex_.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        // True when the mutex was already poisoned as this guard took it.
        bool was_poisoned() const { return was_poisoned_; }
        void clear_poison() {
            m_.poisoned_ = false;
            was_poisoned_ = false;
        }

    private:
        PoisonMutex& m_;
        int exceptions_;
        bool was_poisoned_ = false;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false; // only touched while mutex_ is held
};

} // namespace util
