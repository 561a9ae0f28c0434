#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace tolvane::test {

/// A TCP relay on 127.0.0.1 that stands on the path to a peer, as an on-path attacker or a failing network
/// does: each connection it accepts leads to the upstream port its number names, and it can hold a
/// connection's handshake for as long as it likes, or let a path die.
class PathRelay : public QObject {
    Q_OBJECT
public:
    /// upstreamFor(n): the port on 127.0.0.1 that the n-th connection accepted (from 0) leads to.
    explicit PathRelay(std::function<quint16(int)> upstreamFor, QObject* parent = nullptr);
    ~PathRelay() override;
    PathRelay(const PathRelay&) = delete;
    PathRelay& operator=(const PathRelay&) = delete;

    bool listen();
    /// "127.0.0.1:<port>", the host a client is pointed at.
    [[nodiscard]] QString host() const;
    [[nodiscard]] int accepted() const { return static_cast<int>(m_legs.size()); }

    /// Connections accepted from now on wait, with nothing passed either way and their upstream not yet
    /// connected, until release().
    void hold();
    /// Every held connection now connects upstream and passes what it holds.
    void release();
    /// Connection n's path dies: nothing more passes either way, and neither end is told.
    void cut(int n);
    /// Closes connection n at both ends.
    void drop(int n);

private:
    struct Leg {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pending; ///< from the client, before the upstream stands
        quint16 port = 0;
        bool held = false;
        bool cut = false;
    };
    void accept();
    void connectUpstream(Leg& leg);

    std::function<quint16(int)> m_upstreamFor;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Leg>> m_legs;
    bool m_holding = false;
};

} // namespace tolvane::test
