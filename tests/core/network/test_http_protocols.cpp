#include "support/h2_peer.h"
#include "support/peer_script.h"
#include "support/test_clients.h"
#include "support/tls_test_server.h"

#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

// The client's main rows over HTTP/1.1 and, with a peer that offers it by ALPN, over HTTP/2: the outcomes and
// the limits mean the same on both.
class TestHttpProtocols : public QObject {
    Q_OBJECT

private slots:
    void theRowsHoldOnBothProtocols_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<PeerScript>("peer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("paths"); // every request the peer received
        QTest::addColumn<bool>("mayResend");
        const QString first = u"/quarnel/login.php"_s;
        for (const QString& protocol : {u"HTTP/1.1"_s, u"HTTP/2"_s}) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(protocol), name) << protocol;
            };
            row("success") << PeerScript::Ok << u"status 200"_s << QStringList{first} << false;
            row("a status other than 200")
                << PeerScript::Status << u"status 500"_s << QStringList{first} << false;
            row("three same-origin 307s")
                << PeerScript::Chain << u"status 200"_s
                << QStringList{first, u"/hop/1"_s, u"/hop/2"_s, u"/hop/3"_s} << false;
            row("a sixth redirect") << PeerScript::Loop << u"client redirect"_s << QStringList(6, first)
                                    << false;
            row("an answer over the size limit")
                << PeerScript::Big << u"client too large"_s << QStringList{first} << false;
            row("a silent peer") << PeerScript::Silent << u"client inactivity"_s << QStringList{first}
                                 << false;
            // Qt's HTTP/1.1 sends a request again, on a new connection, when the peer closes without
            // answering (its way back from a stale kept-alive connection): the same POST, whole, up to 3 more
            // times. HTTP/2 ends at the stream's reset. Either way the call ends as a transport error.
            row("a peer that resets")
                << PeerScript::Reset << u"client transport"_s << QStringList{first} << true;
        }
    }
    void theRowsHoldOnBothProtocols() {
        QFETCH(QString, protocol);
        QFETCH(PeerScript, peer);
        QFETCH(QString, outcome);
        QFETCH(QStringList, paths);
        QFETCH(bool, mayResend);
        const auto httpClient = peer == PeerScript::Silent ? impatientTestClient() : testClient();
        QStringList received;
        if (protocol == u"HTTP/2") {
            H2Peer h2;
            QVERIFY(h2.start(peer));
            QCOMPARE(postCredentials(httpClient, u"127.0.0.1:%1"_s.arg(h2.port())), outcome);
            // The peer prints a request once it has it whole; give the last one a moment to arrive.
            QTRY_COMPARE(h2.requests().size(), paths.size());
            for (const auto& request : h2.requests()) {
                QCOMPARE(request.method, "POST");
                QCOMPARE(request.body, kTestCredentials);
                received.append(QString::fromLatin1(request.path));
            }
        } else {
            TlsTestServer server;
            QVERIFY(server.listen());
            server.setHandler(scripted(peer));
            QCOMPARE(postCredentials(httpClient, server.host()), outcome);
            for (const auto& request : server.requests()) {
                QCOMPARE(request.body, kTestCredentials);
                received.append(QString::fromLatin1(request.target));
            }
        }
        if (mayResend) {
            QVERIFY(received.size() <= 4);
            received.removeDuplicates();
        }
        QCOMPARE(received, paths);
    }
};

QTEST_GUILESS_MAIN(TestHttpProtocols)
#include "test_http_protocols.moc"
