#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <optional>
#include <utility>

namespace tolvane {

/// Suspends a coroutine until something wakes it, and resumes it from the event loop: never from inside the
/// signal emission that called wake(). The coroutine may then abort or destroy whatever emitted (a reply, a
/// socket, a timer) without pulling an object out from under Qt while it is still emitting.
///
/// Connect the signals that should wake it with context() as their context: the connections, and a
/// resumption still queued, end with the Wakeup, so nothing lands in a coroutine frame that is gone.
template <typename Reason> class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    Wakeup(Wakeup&&) = delete;
    Wakeup& operator=(Wakeup&&) = delete;
    ~Wakeup() = default;

    [[nodiscard]] QObject* context() { return &m_context; }

    /// The first reason wins; later calls until the coroutine has resumed change nothing.
    void wake(Reason reason) {
        if (m_reason) {
            return;
        }
        m_reason = reason;
        if (m_waiter) {
            // Posted to the application rather than to m_context: the resumed coroutine may destroy this
            // Wakeup, and an object is not destroyed inside its own event. The guard drops a resumption whose
            // Wakeup is already gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive = QPointer<QObject>(&m_context)] {
                    if (alive) {
                        std::exchange(m_waiter, {}).resume();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    auto operator co_await() {
        struct Awaiter {
            Wakeup& wakeup;
            [[nodiscard]] bool await_ready() const noexcept { return wakeup.m_reason.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup.m_waiter = waiter; }
            Reason await_resume() { return *std::exchange(wakeup.m_reason, std::nullopt); }
        };
        return Awaiter{*this};
    }

private:
    QObject m_context;
    std::coroutine_handle<> m_waiter;
    std::optional<Reason> m_reason;
};

} // namespace tolvane
