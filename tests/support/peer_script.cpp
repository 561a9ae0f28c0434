/*
 * Turns a script into the behaviour of a test peer: a name for the one run as a separate program,
 * a request handler for the in-process TLS server. The handler is called with a request and writes
 * raw HTTP/1.1 to its socket. Scripts that break out of the switch share the plain 200 answer at
 * the end; the others return after their own answer, or after none. Bodies sent over time come
 * from a timer owned by the socket, so the handler itself does not block the event loop.
 */
#include "support/peer_script.h"

#include <QTimer>

namespace tolvane::test {
namespace {

QByteArray redirectTo(const QByteArray& location) {
    return "HTTP/1.1 307 Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Writes `chunk` to the socket every `interval` ms, for as long as the socket lives.
void feed(QSslSocket* socket, const QByteArray& chunk, int interval) {
    // The socket is the timer's parent, so closing down the connection's socket object also ends
    // the feeding.
    auto* feeder = new QTimer(socket);
    QObject::connect(feeder, &QTimer::timeout, socket, [socket, chunk] { socket->write(chunk); });
    feeder->start(interval);
}

} // namespace

QString peerScriptName(PeerScript script) {
    switch (script) {
    case PeerScript::Ok:
        return QStringLiteral("ok");
    case PeerScript::Status:
        return QStringLiteral("status");
    case PeerScript::Chain:
        return QStringLiteral("chain");
    case PeerScript::Loop:
        return QStringLiteral("loop");
    case PeerScript::Big:
        return QStringLiteral("big");
    case PeerScript::Silent:
        return QStringLiteral("silent");
    case PeerScript::Reset:
        return QStringLiteral("reset");
    case PeerScript::VirtualHost:
        return QStringLiteral("vhost");
    case PeerScript::Trickle:
        return QStringLiteral("trickle");
    case PeerScript::Endless:
        return QStringLiteral("endless");
    case PeerScript::Truncated:
        return QStringLiteral("truncated");
    case PeerScript::DeflateBomb:
        return QStringLiteral("deflate-bomb");
    }
    return {};
}

TlsTestServer::Handler scripted(PeerScript script) {
    return [script](QSslSocket* socket, const TlsTestServer::Request& request) {
        switch (script) {
        case PeerScript::Silent:
            return;
        case PeerScript::Reset:
            // abort() closes at once and discards unsent data, unlike disconnectFromHost(), which
            // writes it first.
            socket->abort();
            return;
        case PeerScript::Status:
            socket->write(TlsTestServer::answer(500, "application/json", R"({"status":"ERROR"})"));
            return;
        case PeerScript::Big:
            socket->write(
                TlsTestServer::answer(200, "application/json", QByteArray(qsizetype{2} * 1024 * 1024, ' ')));
            return;
        case PeerScript::Loop:
            socket->write(redirectTo("/quarnel/login.php"));
            return;
        case PeerScript::Chain:
            if (!request.target.startsWith("/hop/3")) {
                // The next hop is read from the path: the login path gives 1, /hop/1 gives 2,
                // /hop/2 gives 3, and /hop/3 falls through to the 200. A client thus makes four
                // requests and follows three redirects, and the handler keeps no state between
                // them.
                const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() + 1 : 1;
                socket->write(redirectTo("/hop/" + QByteArray::number(hop)));
                return;
            }
            break;
        case PeerScript::Trickle:
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            // The full body would take 1000 x 100 ms = 100 s, yet the line is not quiet for much
            // longer than 100 ms, so a limit on silence alone does not end the call; one on total
            // time does.
            feed(socket, " ", 100);
            return;
        case PeerScript::Endless:
            // Without a Content-Length the body lasts until the connection closes, which this
            // script does not do, so the client has to stop by its own limit.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
            feed(socket, QByteArray(qsizetype{16} * 1024, ' '), 1);
            return;
        case PeerScript::Truncated:
            // Only 9 of the 100 announced bytes are sent before the close, so the client can tell
            // the body is incomplete.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\"");
            socket->flush();
            socket->disconnectFromHost();
            return;
        case PeerScript::DeflateBomb: {
            // zlib's stream, as Content-Encoding: deflate names it: qCompress's without its size prefix.
            const QByteArray body = qCompress(QByteArray(qsizetype{2} * 1024 * 1024, ' ')).mid(4);
            // Content-Length counts the compressed bytes, so the 2 MiB show only while the client
            // inflates the body.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: deflate\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            return;
        }
        case PeerScript::VirtualHost:
            if (request.header("host") != "localhost:" + QByteArray::number(socket->localPort())) {
                socket->write(TlsTestServer::answer(421, "application/json", R"({"status":"ERROR"})"));
                return;
            }
            break;
        case PeerScript::Ok:
            break;
        }
        socket->write(TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
    };
}

} // namespace tolvane::test
