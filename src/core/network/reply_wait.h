#pragma once

#include <QDeadlineTimer>
#include <QFuture>

#include <QCoro/QCoroTask>

class QNetworkReply;

namespace tolvane {

/// How waiting for a reply ended.
enum class ReplyEnding {
    Finished,  ///< the reply finished, well or not
    TotalTime, ///< the deadline passed first
    TooLarge,  ///< the answer grew, or announced itself, past the byte bound first
};

/// Waits for the reply to finish, or for the first bound it crosses: the deadline, or maxBodyBytes of answer
/// received or announced. Resumes from the event loop, never inside one of the reply's own emissions, so the
/// caller may abort or delete the reply at once.
QCoro::Task<ReplyEnding> finishedOrLimit(QNetworkReply* reply, QDeadlineTimer deadline, qint64 maxBodyBytes);

/// Waits for a lookup (a proxy, an address to connect to) within a deadline: true when it finished in time.
/// A lookup that never answers ends the wait like a peer that never answers.
QCoro::Task<bool> knownBefore(QFuture<void> lookup, QDeadlineTimer deadline);

} // namespace tolvane
