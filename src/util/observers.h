#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace util {

// Ends an observation when it goes (or on reset): from then on the callback is never called,
// and a call already under way on another thread has returned by the time it does. A callback
// may end its own observation.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) {
            cancel();
        }
    }

private:
    std::function<void()> cancel_;
};

// Callbacks that any thread may add, drop or call. Each runs on the thread that notifies;
// one callback never runs on two threads at once.
template <class... Args>
class Observers {
public:
    using Callback = std::function<void(Args...)>;

    [[nodiscard]] Subscription add(Callback callback) {
        auto entry = std::make_shared<Entry>(std::move(callback));
        {
            std::lock_guard lock(list_->mutex);
            list_->entries.push_back(entry);
        }
        return Subscription([weak = std::weak_ptr<List>(list_), entry] {
            if (auto list = weak.lock()) {
                std::lock_guard lock(list->mutex);
                std::erase(list->entries, entry);
            }
            // Waits for a call under way elsewhere; re-entered when a callback ends itself.
            std::lock_guard calling(entry->calling);
            entry->active = false;
        });
    }

    // Calls every observer in the order they were added. One that throws does not keep the
    // others from their call: its exception goes to `on_error`, which must not throw.
    void notify(const std::function<void(std::exception_ptr)>& on_error, Args... args) const {
        std::vector<std::shared_ptr<Entry>> current;
        {
            std::lock_guard lock(list_->mutex);
            current = list_->entries;
        }
        for (const auto& entry : current) {
            std::lock_guard calling(entry->calling);
            if (!entry->active) {
                continue;
            }
            try {
                entry->callback(args...);
            } catch (...) {
                on_error(std::current_exception());
            }
        }
    }

    size_t size() const {
        std::lock_guard lock(list_->mutex);
        return list_->entries.size();
    }

private:
    struct Entry {
        explicit Entry(Callback c) : callback(std::move(c)) {}
        Callback callback;
        std::recursive_mutex calling; // held while the callback runs
        bool active = true;           // only touched with `calling` held
    };
    struct List {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<List> list_ = std::make_shared<List>();
};

} // namespace util
