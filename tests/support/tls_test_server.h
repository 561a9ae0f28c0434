#pragma once

#include "core/network/http_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>

#include <functional>

namespace tolvane::test {

/// A scripted HTTPS server on 127.0.0.1: records each request as it arrives on the wire and answers it
/// with raw bytes, or with whatever the handler does.
class TlsTestServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        HttpHeaders headers;
        QByteArray body;
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
    };
    using Handler = std::function<void(QSslSocket* socket, const Request& request)>;

    /// certificate: a file name in the test certificate folder (the chain it serves), served with server.key.
    explicit TlsTestServer(const QString& certificate = QStringLiteral("server.pem"),
                           QObject* parent = nullptr);
    /// The same, with the private key of another file there.
    TlsTestServer(const QString& certificate, const QString& key, QObject* parent = nullptr);
    ~TlsTestServer() override;
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    /// Serves only this protocol (for a peer stuck on an old TLS version). Call before listen().
    void restrictProtocol(QSsl::SslProtocol protocol);
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    /// "127.0.0.1:<port>" (or "[::1]:<port>"), the host a data source is pointed at.
    [[nodiscard]] QString host() const;
    /// Bytes received after TLS handshakes, over every connection: requests and anything else.
    [[nodiscard]] qint64 bytesReceived() const { return m_bytesReceived; }

    /// Closes every connection it holds, as a server that restarts does.
    void dropConnections();

    /// Every request gets these bytes, written in one go.
    void respondWith(QByteArray raw);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] int encryptedConnections() const { return m_encrypted; }

    /// A complete answer with Content-Length; contentType is left out when null.
    static QByteArray answer(int status, const QByteArray& contentType, const QByteArray& body);

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QSslSocket* socket);

    QSslServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<QPointer<QSslSocket>> m_sockets;
    int m_encrypted = 0;
    qint64 m_bytesReceived = 0;
};

} // namespace tolvane::test
