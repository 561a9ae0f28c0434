#pragma once

#include "support/peer_script.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace tolvane::test {

/// A scripted HTTPS peer that speaks HTTP/2 (h2_peer.py on the h2 library), in a process of its own with
/// the test certificate. Stopped on destruction.
///
/// Started with posix_spawn rather than QProcess: under qemu-user (the arm64 suites) QProcess cannot start a
/// child at all, as qemu refuses the clone() flags Qt asks for, while a spawn is run as a plain fork.
class H2Peer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray body;
    };

    H2Peer() = default;
    ~H2Peer();
    H2Peer(const H2Peer&) = delete;
    H2Peer& operator=(const H2Peer&) = delete;
    H2Peer(H2Peer&&) = delete;
    H2Peer& operator=(H2Peer&&) = delete;

    /// Plays one of Ok, Status, Chain, Loop, Big, Silent or Reset. host: the address to listen on.
    bool start(PeerScript script, const QString& host = QStringLiteral("127.0.0.1"),
               const QString& certificate = QStringLiteral("server.pem"));
    [[nodiscard]] quint16 port() const { return m_port; }

    /// The requests completed so far, in order.
    [[nodiscard]] QList<Request> requests();
    /// Bytes received after the TLS handshake, over every connection that has ended so far.
    [[nodiscard]] qint64 bytesReceived();
    /// Whether any connection has ended since the peer started.
    [[nodiscard]] bool anyConnectionEnded();

private:
    void read();
    [[nodiscard]] bool running();

    pid_t m_pid = -1;
    int m_input = -1;  ///< the peer's standard input: it ends when this closes
    int m_output = -1; ///< the peer's standard output, read without blocking
    QByteArray m_pending;
    QList<Request> m_requests;
    qint64 m_bytes = 0;
    bool m_connectionEnded = false;
    quint16 m_port = 0;
};

} // namespace tolvane::test
