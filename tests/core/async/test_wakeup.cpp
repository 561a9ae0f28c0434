#include "core/async/wakeup.h"
#include "core/await_blocking.h"

#include <QTest>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>

using namespace tolvane;

namespace {

// Emits one signal; records whether it is still inside that emission.
class Emitter : public QObject {
    Q_OBJECT
public:
    bool emitting = false;
    void fire() {
        emitting = true;
        emit fired();
        emitting = false;
    }
signals:
    void fired();
};

// A coroutine the test holds by its handle, to destroy it while it is still suspended.
struct Held {
    struct promise_type {
        Held get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Held awaitOnce(Wakeup<int>& wakeup, bool& resumed) {
    co_await wakeup;
    resumed = true;
}

} // namespace

class TestWakeup : public QObject {
    Q_OBJECT

private slots:
    // Woken from inside a signal, the coroutine resumes from the event loop once the emission is over, with
    // the first reason given.
    void resumesAfterTheEmissionWithTheFirstReason() {
        auto emitter = std::make_unique<Emitter>();
        bool resumedInside = true;
        const auto wait = [&]() -> QCoro::Task<int> {
            Wakeup<int> wakeup;
            QObject::connect(emitter.get(), &Emitter::fired, wakeup.context(), [&] {
                wakeup.wake(1);
                wakeup.wake(2);
            });
            QTimer::singleShot(0, emitter.get(), [&] { emitter->fire(); });
            const int reason = co_await wakeup;
            resumedInside = emitter->emitting;
            emitter.reset(); // allowed: the emission is over
            co_return reason;
        };
        QCOMPARE(awaitBlocking(wait()), 1);
        QVERIFY(!resumedInside);
        QVERIFY(!emitter);
    }

    // Woken before it is awaited, it does not suspend at all.
    void aReasonGivenBeforeTheAwaitIsTakenAtOnce() {
        const auto wait = []() -> QCoro::Task<int> {
            Wakeup<int> wakeup;
            wakeup.wake(7);
            co_return co_await wakeup;
        };
        QCOMPARE(awaitBlocking(wait()), 7);
    }

    // A resumption still queued when its Wakeup is gone is dropped.
    void aQueuedResumptionOfAWakeupThatIsGoneIsDropped() {
        auto wakeup = std::make_unique<Wakeup<int>>();
        bool resumed = false;
        const Held waiting = awaitOnce(*wakeup, resumed);
        wakeup->wake(1); // queues the resumption
        wakeup.reset();
        QCoreApplication::processEvents();
        QVERIFY(!resumed);
        waiting.handle.destroy(); // never resumed: its frame is the test's to free
    }
};

QTEST_GUILESS_MAIN(TestWakeup)
#include "test_wakeup.moc"
