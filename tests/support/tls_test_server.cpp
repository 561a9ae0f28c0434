/*
 * Accepts TLS connections, cuts the bytes of each one into HTTP requests and hands the complete
 * ones to a replaceable handler. accept() wires a new socket to readFrom(), which joins the new
 * bytes to the socket's unparsed rest, takes requests off the front with takeRequest(), records
 * each, calls the handler and then emits requestReceived(). The unparsed rest stays with its
 * socket, so connections do not mix, while the request list, the handler and the counters are
 * shared by all of them.
 */
#include "support/tls_test_server.h"

#include "support/test_certs.h"

#include <QFile>
#include <QSslKey>

namespace tolvane::test {
namespace {

// Dynamic property that holds a socket's unparsed bytes; stored there, they go away with the
// socket.
const char* const kBuffer = "tolvane_buffer";

// One parsed request from the front of buffer, or nullopt while it is incomplete.
std::optional<TlsTestServer::Request> takeRequest(QByteArray& buffer) {
    const auto headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return std::nullopt;
    }
    TlsTestServer::Request request;
    // Splitting at '\n' leaves a '\r' on the lines; the trimmed() calls below remove it.
    const auto lines = buffer.left(headerEnd).split('\n');
    // value() yields an empty array for a missing index, so a short request line leaves method or
    // target empty instead of asserting.
    const auto requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    // A request without Content-Length counts as having no body.
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon < 0) {
            continue;
        }
        auto name = lines[i].left(colon).trimmed();
        auto value = lines[i].mid(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            length = value.toLongLong();
        }
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    const auto bodyStart = headerEnd + 4;
    // With headerEnd 50 and length 10 the body starts at 54 and 64 bytes are needed. Until then
    // buffer stays untouched, and the headers are parsed again when more arrives.
    if (buffer.size() < bodyStart + length) {
        return std::nullopt;
    }
    request.body = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    return request;
}

} // namespace

QByteArray TlsTestServer::Request::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    // A missing header gives a null array, while one sent without a value gives an empty one.
    return {};
}

TlsTestServer::TlsTestServer(const QString& certificate, QObject* parent)
    : TlsTestServer(certificate, QStringLiteral("server.key"), parent) {}

TlsTestServer::TlsTestServer(const QString& certificate, const QString& key, QObject* parent)
    : QObject(parent) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromPath(certPath(certificate)));
    QFile keyFile(certPath(key));
    keyFile.open(QIODevice::ReadOnly);
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(config);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &TlsTestServer::accept);
    // Until a handler is set, requests are recorded but get no answer.
    m_handler = [](QSslSocket*, const Request&) {};
}

TlsTestServer::~TlsTestServer() {
    // The sockets are children, which ~QObject deletes after the members are gone; aborting here
    // closes them while the object is still whole.
    dropConnections();
}

void TlsTestServer::dropConnections() {
    for (const auto& socket : std::as_const(m_sockets)) {
        // The list keeps entries of closed connections; their QPointer turns null once deleteLater
        // has run.
        if (socket) {
            socket->abort();
        }
    }
}

void TlsTestServer::restrictProtocol(QSsl::SslProtocol protocol) {
    auto config = m_server.sslConfiguration();
    config.setProtocol(protocol);
    m_server.setSslConfiguration(config);
}

bool TlsTestServer::listen(const QHostAddress& address, quint16 port) {
    return m_server.listen(address, port);
}

QString TlsTestServer::host() const {
    const QHostAddress address = m_server.serverAddress();
    // An IPv6 address holds colons itself, so brackets set it apart from the port.
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port())
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port());
}

void TlsTestServer::respondWith(QByteArray raw) {
    m_handler = [raw = std::move(raw)](QSslSocket* socket, const Request&) { socket->write(raw); };
}

QByteArray TlsTestServer::answer(int status, const QByteArray& contentType, const QByteArray& body) {
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    // QByteArray() leaves the header out; an empty but non-null value still writes it.
    if (!contentType.isNull()) {
        raw += "Content-Type: " + contentType + "\r\n";
    }
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "Connection: keep-alive\r\n\r\n";
    return raw + body;
}

void TlsTestServer::accept() {
    // Several connections may be waiting by the time the slot runs, so take them all.
    while (m_server.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
        if (!socket) {
            continue;
        }
        ++m_encrypted;
        socket->setParent(this);
        // One write per answer and no Nagle delay, so timings are not skewed by 40 ms waits.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_sockets.append(socket);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would follow for
        // them.
        readFrom(socket);
    }
}

void TlsTestServer::readFrom(QSslSocket* socket) {
    const QByteArray received = socket->readAll();
    m_bytesReceived += received.size();
    QByteArray buffer = socket->property(kBuffer).toByteArray() + received;
    // One read may bring several requests, or the end of one and the start of the next.
    while (auto request = takeRequest(buffer)) {
        m_requests.append(*request);
        m_handler(socket, m_requests.constLast());
        emit requestReceived();
    }
    socket->setProperty(kBuffer, buffer);
}

} // namespace tolvane::test
