#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace tolvane {

/// The network managers of one client: the one that requests go through now, and those retired, each
/// with every connection it keeps.
///
/// Qt pools a manager's connections and sends a later request on any idle one without asking again how
/// it was made. A connection whose handshake ended after the reply that waited for it gave up (a press or a
/// preparation that ran out of time, Qt's inactivity limit) was reported to nobody, so it was never checked;
/// a network change leaves connections that lead nowhere. Retiring the manager is how such a connection is
/// dropped: nothing is sent through it again, and it is freed, connections and thread with it, once its
/// last reply is gone. Swapping, not Qt's clearConnectionCache(), which waits on this thread for Qt's
/// network thread and strands a reply in flight; and never freed under a reply that a coroutine awaits
/// (QCoro 0.8 crashes then).
class Managers {
public:
    /// setUp readies each new manager before its first request (its proxies, its checks).
    explicit Managers(std::function<void(QNetworkAccessManager&)> setUp);
    ~Managers();
    Managers(const Managers&) = delete;
    Managers& operator=(const Managers&) = delete;
    Managers(Managers&&) = delete;
    Managers& operator=(Managers&&) = delete;

    /// The manager to send through now, made at the first call after the last retirement.
    QNetworkAccessManager& current();

    /// Sends nothing more through manager: the next current() is a new one. Nothing when manager is not
    /// the current one (retired already, or never made here).
    void retire(const QNetworkAccessManager& manager);
    void retireCurrent();

private:
    void freeThoseDone();

    std::function<void(QNetworkAccessManager&)> m_setUp;
    std::unique_ptr<QNetworkAccessManager> m_current;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_retired;
    /// Receives the retired replies' ends, and goes first, with whatever was queued for it.
    QObject m_context;
};

} // namespace tolvane
