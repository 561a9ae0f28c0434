#include "support/path_relay.h"

#include <QHostAddress>

namespace tolvane::test {

PathRelay::PathRelay(std::function<quint16(int)> upstreamFor, QObject* parent)
    : QObject(parent), m_upstreamFor(std::move(upstreamFor)) {
    connect(&m_server, &QTcpServer::newConnection, this, &PathRelay::accept);
}

PathRelay::~PathRelay() {
    for (qsizetype n = 0; n < static_cast<qsizetype>(m_legs.size()); ++n) {
        drop(static_cast<int>(n));
    }
}

bool PathRelay::listen() {
    return m_server.listen(QHostAddress::LocalHost);
}

QString PathRelay::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

void PathRelay::hold() {
    m_holding = true;
}

void PathRelay::release() {
    m_holding = false;
    for (const auto& leg : m_legs) {
        if (leg->held) {
            leg->held = false;
            connectUpstream(*leg);
        }
    }
}

void PathRelay::cut(int n) {
    m_legs.at(n)->cut = true;
}

void PathRelay::drop(int n) {
    const Leg& leg = *m_legs.at(n);
    for (QTcpSocket* socket : {leg.client.data(), leg.upstream.data()}) {
        if (socket) {
            socket->abort();
        }
    }
}

void PathRelay::accept() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto& leg = *m_legs.emplace_back(std::make_unique<Leg>());
        leg.client = client;
        leg.port = m_upstreamFor(static_cast<int>(m_legs.size()) - 1);
        leg.held = m_holding;
        connect(client, &QTcpSocket::readyRead, this, [&leg] {
            const QByteArray bytes = leg.client->readAll();
            if (leg.cut) {
                return;
            }
            if (leg.upstream && leg.upstream->state() == QAbstractSocket::ConnectedState) {
                leg.upstream->write(bytes);
            } else {
                leg.pending += bytes;
            }
        });
        connect(client, &QTcpSocket::disconnected, this, [&leg] {
            if (leg.upstream && !leg.cut) {
                leg.upstream->disconnectFromHost();
            }
        });
        if (!leg.held) {
            connectUpstream(leg);
        }
    }
}

void PathRelay::connectUpstream(Leg& leg) {
    if (!leg.client || leg.client->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    auto* upstream = new QTcpSocket(this);
    upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    leg.upstream = upstream;
    connect(upstream, &QTcpSocket::connected, this, [&leg] {
        if (!leg.cut) {
            leg.upstream->write(leg.pending);
        }
        leg.pending.clear();
    });
    connect(upstream, &QTcpSocket::readyRead, this, [&leg] {
        const QByteArray bytes = leg.upstream->readAll();
        if (!leg.cut && leg.client) {
            leg.client->write(bytes);
        }
    });
    connect(upstream, &QTcpSocket::disconnected, this, [&leg] {
        if (leg.client && !leg.cut) {
            leg.client->disconnectFromHost();
        }
    });
    upstream->connectToHost(QHostAddress::LocalHost, leg.port);
}

} // namespace tolvane::test
