/*
 * Accepts local connections, reads one request head from each and, depending on the mode, answers
 * with an error or opens a connection to the named target and relays bytes both ways. All of it
 * runs on socket signals in the event loop. A client's progress is held in its "head" property and
 * in the state of its target socket, and the readyRead handler picks its branch from these two.
 */
#include "support/connect_proxy.h"

#include <QTcpSocket>

namespace tolvane::test {

ConnectProxy::ConnectProxy(Mode mode, QObject* parent) : QObject(parent), m_mode(mode) {
    connect(&m_server, &QTcpServer::newConnection, this, &ConnectProxy::accept);
}

bool ConnectProxy::listen() {
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ConnectProxy::accept() {
    while (auto* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The target is a child of the client, so deleting the client on disconnect removes both
        // ends.
        auto* target = new QTcpSocket(client);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, target] {
            if (target->state() == QAbstractSocket::ConnectedState) {
                const QByteArray bytes = client->readAll();
                m_tunnelled += bytes.size();
                target->write(bytes);
                return;
            }
            if (!client->property("head").isNull()) {
                return; // the head is being read, or the tunnel is still opening
            }
            // Peeking leaves an incomplete head in the socket, to be looked at again whole when
            // more bytes arrive.
            QByteArray head = client->peek(qint64{64} * 1024);
            const auto end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            // The 4 keeps the blank line in the recorded head. Only the head is then consumed, so
            // bytes sent right behind it stay queued for the tunnel.
            head.truncate(end + 4);
            client->read(head.size());
            client->setProperty("head", head);
            m_heads.append(head);
            const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
            if (m_mode == Mode::Refuse || line.value(0) != "CONNECT") {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            if (m_mode == Mode::RequireCredentials) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            const QByteArray authority = line.value(1);
            // The last colon separates the port, since an IPv6 host has colons of its own:
            // "[::1]:443" splits at index 5, and stripping the brackets leaves "::1".
            const auto colon = authority.lastIndexOf(':');
            QByteArray host = authority.left(colon);
            if (host.startsWith('[')) {
                host = host.mid(1, host.size() - 2);
            }
            connect(target, &QTcpSocket::connected, client, [this, client, target] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                // Bytes that came while the target was connecting were left unread by the handler
                // above. They are forwarded here, as no further readyRead may come for them.
                const QByteArray early = client->readAll();
                m_tunnelled += early.size();
                target->write(early);
            });
            connect(target, &QTcpSocket::readyRead, client,
                    [client, target] { client->write(target->readAll()); });
            connect(target, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            target->connectToHost(QString::fromLatin1(host), authority.mid(colon + 1).toUShort());
        });
    }
}

} // namespace tolvane::test
