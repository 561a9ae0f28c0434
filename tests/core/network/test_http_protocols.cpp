#include "support/client_outcome.h"
#include "support/h2_peer.h"
#include "support/test_certs.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QTest>
#include <QTimer>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray kCredentials = R"({"username":"ann","password":"pw"})";
const QByteArray kOk = R"({"status":"x","message":"ok"})";

std::shared_ptr<QtHttpClient> client() {
    static const auto instance = keptTestClient();
    return instance;
}

std::shared_ptr<QtHttpClient> impatientClient() {
    static const auto instance =
        keptTestClient({.inactivity = 500ms * timeScale(), .total = 2000ms * timeScale()});
    return instance;
}

/// The client's outcome as the table names it: `status N` without the body (the HTTP/2 peer writes its JSON
/// with spaces), or what ended the call.
QString postTo(const std::shared_ptr<QtHttpClient>& client, const QString& host) {
    const QString outcome =
        outcomeOf(client->post(QUrl(u"https://"_s + host + u"/quarnel/login.php"_s),
                               {{"Content-Type", "application/json"}}, QString::fromLatin1(kCredentials)));
    return outcome.startsWith(u"status ") ? outcome.section(u' ', 0, 1) : outcome;
}

QByteArray redirectTo(const QByteArray& location) {
    return "HTTP/1.1 307 Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

/// The HTTP/1.1 peer, scripted like h2_peer.py's modes.
void script(TlsTestServer& server, const QString& mode) {
    server.setHandler([mode](QSslSocket* socket, const TlsTestServer::Request& request) {
        if (mode == u"silent") {
            return;
        }
        if (mode == u"reset") {
            socket->abort();
        } else if (mode == u"status") {
            socket->write(TlsTestServer::answer(500, "application/json", R"({"status":"ERROR"})"));
        } else if (mode == u"big") {
            socket->write(TlsTestServer::answer(200, "application/json", QByteArray(2 * 1024 * 1024, ' ')));
        } else if (mode == u"loop") {
            socket->write(redirectTo("/quarnel/login.php"));
        } else if (mode == u"chain" && !request.target.startsWith("/hop/3")) {
            const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() + 1 : 1;
            socket->write(redirectTo("/hop/" + QByteArray::number(hop)));
        } else {
            socket->write(TlsTestServer::answer(200, "application/json", kOk));
        }
    });
}

} // namespace

// The client's main rows over HTTP/1.1 and, with a peer that offers it by ALPN, over HTTP/2: the outcomes and
// the limits mean the same on both.
class TestHttpProtocols : public QObject {
    Q_OBJECT

private slots:
    void theRowsHoldOnBothProtocols_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("paths"); // every request the peer received
        const QString first = u"/quarnel/login.php"_s;
        for (const QString& protocol : {u"HTTP/1.1"_s, u"HTTP/2"_s}) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(protocol), name) << protocol;
            };
            row("success") << u"ok"_s << u"status 200"_s << QStringList{first};
            row("a status other than 200") << u"status"_s << u"status 500"_s << QStringList{first};
            row("three same-origin 307s")
                << u"chain"_s << u"status 200"_s << QStringList{first, u"/hop/1"_s, u"/hop/2"_s, u"/hop/3"_s};
            row("a sixth redirect") << u"loop"_s << u"client redirect"_s << QStringList(6, first);
            row("an answer over the size limit") << u"big"_s << u"client too large"_s << QStringList{first};
            row("a silent peer") << u"silent"_s << u"client inactivity"_s << QStringList{first};
            row("a peer that resets") << u"reset"_s << u"client transport"_s << QStringList{first};
        }
    }
    void theRowsHoldOnBothProtocols() {
        QFETCH(QString, protocol);
        QFETCH(QString, mode);
        QFETCH(QString, outcome);
        QFETCH(QStringList, paths);
        const auto httpClient = mode == u"silent" ? impatientClient() : client();
        QStringList received;
        if (protocol == u"HTTP/2") {
            H2Peer peer;
            QVERIFY(peer.start(mode));
            QCOMPARE(postTo(httpClient, u"127.0.0.1:%1"_s.arg(peer.port())), outcome);
            // The peer prints a request once it has it whole; give the last one a moment to arrive.
            QTRY_COMPARE(peer.requests().size(), paths.size());
            for (const auto& request : peer.requests()) {
                QCOMPARE(request.method, "POST");
                QCOMPARE(request.body, kCredentials);
                received.append(QString::fromLatin1(request.path));
            }
        } else {
            TlsTestServer server;
            QVERIFY(server.listen());
            script(server, mode);
            QCOMPARE(postTo(httpClient, server.host()), outcome);
            for (const auto& request : server.requests()) {
                QCOMPARE(request.body, kCredentials);
                received.append(QString::fromLatin1(request.target));
            }
        }
        if (mode == u"reset") {
            // Qt's HTTP/1.1 sends a request again, on a new connection, when the peer closes without
            // answering (its way back from a stale kept-alive connection): the same POST, whole, up to 3 more
            // times. HTTP/2 ends at the stream's reset. Either way the call ends as a transport error.
            QVERIFY(received.size() <= 4);
            received.removeDuplicates();
        }
        QCOMPARE(received, paths);
    }
};

QTEST_GUILESS_MAIN(TestHttpProtocols)
#include "test_http_protocols.moc"
