/*
 * Suspends a coroutine until the first of several signals and timers fires, and returns which one
 * it was. Each wait connects its sources to a Wakeup in its own frame, starts its timers and
 * awaits once. finishedOrLimit() also shares state with its caller through ReplyWatch: it notes
 * there what it hears, and lends it a callback for the length of the wait.
 */
#include "core/network/reply_wait.h"

#include "core/async/wakeup.h"

#include <QFutureWatcher>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tolvane {
namespace {

// Never negative, so a deadline already passed starts a timer of 0 ms, which still fires from the
// event loop. A deadline that never expires reports -1 and becomes 0 too: pass one that ends.
std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

QCoro::Task<ReplyEnding> finishedOrLimit(QNetworkReply* reply, QDeadlineTimer deadline, qint64 maxBodyBytes,
                                         ReplyWatch* watch) {
    // A finished reply does not emit finished() again, so waiting for it would last until the
    // deadline.
    if (reply->isFinished()) {
        co_return ReplyEnding::Finished;
    }
    Wakeup<ReplyEnding> wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, wakeup.context(),
                     [&] { wakeup.wake(ReplyEnding::TotalTime); });
    QObject::connect(reply, &QNetworkReply::finished, wakeup.context(),
                     [&] { wakeup.wake(ReplyEnding::Finished); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, wakeup.context(),
                     [&](qint64 received, qint64 total) {
                         // total is -1 while the length is unknown, and then only received counts.
                         // With a bound of 1000, an announced 5000 ends the wait at the first
                         // progress signal.
                         if (received > maxBodyBytes || total > maxBodyBytes) {
                             wakeup.wake(ReplyEnding::TooLarge);
                         }
                     });
    timer.start(remaining(deadline));

    // Precise: a coarse timer may look 5 % early, before the transport has had its time to show anything.
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QTimer strand;
    strand.setTimerType(Qt::PreciseTimer);
    // Unlike m_heard, which stays set once anything came, this is cleared at each network change:
    // bytes from before the change do not prove that the connection survived it.
    bool heardSinceChange = false;
    if (watch) {
        const auto heard = [&] {
            watch->m_heard = true;
            heardSinceChange = true;
            look.stop(); // what comes back shows the request arrived
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, wakeup.context(), heard);
        QObject::connect(reply, &QNetworkReply::readyRead, wakeup.context(), heard);
        if (watch->m_undelivered && !watch->m_heard) {
            QObject::connect(&look, &QTimer::timeout, wakeup.context(), [&] {
                // The first look comes after 1000 ms, the next ones at about 1250 and 1500 ms.
                look.setInterval(ReplyWatch::kLookEvery);
                if (watch->m_undelivered()) {
                    wakeup.wake(ReplyEnding::Undelivered);
                }
            });
            look.start(ReplyWatch::kFirstLook);
        }
        strand.setSingleShot(true);
        QObject::connect(&strand, &QTimer::timeout, wakeup.context(), [&] {
            if (!heardSinceChange) {
                wakeup.wake(ReplyEnding::Stranded);
            }
        });
        // A second change during the grace restarts it: with 2 s of grace, changes at 0 s and 1 s
        // strand the reply at 3 s.
        watch->m_strand = [&](std::chrono::milliseconds grace) {
            heardSinceChange = false;
            strand.start(grace);
        };
    }
    const ReplyEnding ending = co_await wakeup;
    if (watch) {
        // The callback refers to strand and heardSinceChange in this frame, so it must be gone
        // before the frame is.
        watch->m_strand = {};
    }
    co_return ending;
}

QCoro::Task<bool> knownBefore(QFuture<void> lookup, QDeadlineTimer deadline) {
    if (lookup.isFinished()) {
        co_return true;
    }
    Wakeup<bool> wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, wakeup.context(), [&] { wakeup.wake(false); });
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, wakeup.context(), [&] { wakeup.wake(true); });
    // Set after connecting, so that a lookup that finishes in between is still reported. When time
    // runs out the lookup is not cancelled, only no longer waited for.
    watcher.setFuture(lookup);
    timer.start(remaining(deadline));
    co_return co_await wakeup;
}

} // namespace tolvane
