#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace tolvane::test {

/// A CONNECT proxy on 127.0.0.1, as a corporate network runs one: it reads each request head, records it,
/// and tunnels the bytes both ways, or refuses the tunnel as its mode says.
class ConnectProxy : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Tunnel,            ///< 200, then bytes both ways
        Refuse,            ///< 403 Forbidden
        RequireCredentials ///< 407 with a Basic challenge, whatever credentials came
    };

    explicit ConnectProxy(Mode mode = Mode::Tunnel, QObject* parent = nullptr);
    bool listen();
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

    /// Every request head received, in order ("CONNECT host:port HTTP/1.1\r\n...").
    [[nodiscard]] const QList<QByteArray>& heads() const { return m_heads; }
    /// Bytes passed on to the target after the head, over every tunnel.
    [[nodiscard]] qint64 bytesTunnelled() const { return m_tunnelled; }

private:
    void accept();

    QTcpServer m_server;
    Mode m_mode;
    QList<QByteArray> m_heads;
    qint64 m_tunnelled = 0;
};

} // namespace tolvane::test
