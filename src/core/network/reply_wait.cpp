/*
 * Bounds each wait on the network by a deadline. A wait whose subject is already finished returns
 * at once; otherwise a timer and the completion signal share one Wakeup, and its value says which
 * came. Deadlines arrive as points in time and become timer intervals just before suspending.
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

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    // A deadline that never expires reports -1 and so becomes 0: it ends the wait at once.
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

QCoro::Task<ReplyEnding> finishedOrLimit(QNetworkReply* reply, QDeadlineTimer deadline, qint64 maxBodyBytes) {
    // A finished reply emits no second finished signal: the wait would run to the deadline.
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
                         // total is -1 while the length is unknown; a body of exactly maxBodyBytes
                         // passes.
                         if (received > maxBodyBytes || total > maxBodyBytes) {
                             wakeup.wake(ReplyEnding::TooLarge);
                         }
                     });
    timer.start(remaining(deadline));
    co_return co_await wakeup;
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
    // Set after connecting, so no finish is missed.
    watcher.setFuture(lookup);
    timer.start(remaining(deadline));
    co_return co_await wakeup;
}

} // namespace tolvane
