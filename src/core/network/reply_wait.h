#pragma once

#include <QDeadlineTimer>
#include <QFuture>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace tolvane {

/// How waiting for a reply ended.
enum class ReplyEnding {
    Finished,    ///< the reply finished, well or not
    TotalTime,   ///< the deadline passed first
    TooLarge,    ///< the answer grew, or announced itself, past the byte bound first
    Undelivered, ///< the transport showed first that the request never arrived (ReplyWatch)
    Stranded,    ///< the network changed, and no byte of an answer came within the grace (ReplyWatch)
};

/// What may end the wait for a reply besides its bounds, for one who watches the connection under it.
class ReplyWatch {
public:
    /// From kFirstLook after the wait began, then every kLookEvery, until a byte of an answer comes, the wait
    /// asks undelivered whether the transport has shown that the request never arrived.
    static constexpr std::chrono::milliseconds kFirstLook{1'000};
    static constexpr std::chrono::milliseconds kLookEvery{250};

    explicit ReplyWatch(std::function<bool()> undelivered = {}) : m_undelivered(std::move(undelivered)) {}

    /// The network changed under the reply: the wait ends as Stranded unless a byte of an answer comes within
    /// grace. Nothing when no wait is running.
    void networkChanged(std::chrono::milliseconds grace) {
        if (m_strand) {
            m_strand(grace);
        }
    }
    /// Whether any byte of an answer has come.
    [[nodiscard]] bool heard() const { return m_heard; }

private:
    friend QCoro::Task<ReplyEnding> finishedOrLimit(QNetworkReply* reply, QDeadlineTimer deadline,
                                                    qint64 maxBodyBytes, ReplyWatch* watch);
    std::function<bool()> m_undelivered;
    std::function<void(std::chrono::milliseconds)> m_strand; ///< set while a wait runs
    bool m_heard = false;
};

/// Waits for the reply to finish, or for the first bound it crosses: the deadline, or maxBodyBytes of answer
/// received or announced; or for what watch sees first. Resumes from the event loop, never inside one of the
/// reply's own emissions, so the caller may abort or delete the reply at once.
QCoro::Task<ReplyEnding> finishedOrLimit(QNetworkReply* reply, QDeadlineTimer deadline, qint64 maxBodyBytes,
                                         ReplyWatch* watch = nullptr);

/// Waits for a lookup (a proxy, an address to connect to) within a deadline: true when it finished in time.
/// A lookup that never answers ends the wait like a peer that never answers.
QCoro::Task<bool> knownBefore(QFuture<void> lookup, QDeadlineTimer deadline);

} // namespace tolvane
