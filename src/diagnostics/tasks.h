#pragma once

#include "diagnostics/guards.h"
#include "util/clock.h"
#include "util/sanitizer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <chrono>

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace diagnostics {

// The one way to run blocking work off the UI thread: `work` runs on the background pool,
// then `apply(receiver, result)` runs on the UI thread, unless the receiver was destroyed in
// the meantime, in which case the result is dropped. The whole task runs guarded under
// `label` (a literal such as "task.app.1"): a panic in either half ends it with a log line,
// and nothing is applied after a panic in `work`.
template <class Receiver, class Work, class Apply>
void spawn(std::string_view label, Receiver* receiver, Work work, Apply apply) {
    using Result = std::invoke_result_t<Work&>;
    // Shared by both halves: the guard counter stays raised until the task ends or is dropped.
    auto scope = std::make_shared<diagnostics::GuardScope>();
    QPointer<Receiver> target(receiver);
    util::sanitizer::hand_over(scope.get());
    QThreadPool::globalInstance()->start(
        [label, scope, target, work = std::move(work), apply = std::move(apply)]() mutable {
            util::sanitizer::take_over(scope.get());
            auto result = std::make_shared<
                std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>>>();
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    result->emplace(work());
                }
            } catch (...) {
                diagnostics::contain_panic(label, std::current_exception());
                return;
            }
            util::sanitizer::hand_over(result.get());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [label, scope, target, result, apply = std::move(apply)]() mutable {
                    util::sanitizer::take_over(result.get());
                    if (!target) {
                        return;
                    }
                    try {
                        if constexpr (std::is_void_v<Result>) {
                            apply(target.data());
                        } else {
                            apply(target.data(), std::move(**result));
                        }
                    } catch (...) {
                        diagnostics::contain_panic(label, std::current_exception());
                    }
                },
                Qt::QueuedConnection);
        });
}

// The one way to run delayed work on the UI thread: `body` runs once `delay` has passed on
// the program's clock (util::clock), guarded under `label` (a literal), unless there is no
// receiver or it was destroyed meanwhile.
template <class Body>
void after(std::string_view label, QObject* receiver, std::chrono::milliseconds delay, Body body) {
    if (receiver != nullptr) {
        util::clock::after(*receiver, delay, diagnostics::catch_async(label, std::move(body)));
    }
}

} // namespace diagnostics
