#include "support/client_outcome.h"
#include "support/h2_peer.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray kOk = R"({"status":"x","message":"ok"})";

QUrl loginUrl(quint16 port) {
    return {u"https://localhost:%1/quarnel/login.php"_s.arg(port)};
}

HttpHeaders jsonHeaders() {
    return {{"Content-Type", "application/json"}};
}

} // namespace

// "localhost" names ::1 first and 127.0.0.1 after it; the peers listen on 127.0.0.1 only and every IPv6 SYN
// is dropped (broken_ipv6.sh), so the first address the system offers never answers. Each connection the
// client makes must move on to the next family soon, not after the socket's own 30 s.
class TestAddressFallback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const auto addresses = QHostInfo::fromName(u"localhost"_s).addresses();
        if (addresses.size() < 2 || addresses.first().protocol() != QAbstractSocket::IPv6Protocol) {
            QSKIP("localhost does not name ::1 first: run this suite through broken_ipv6.sh");
        }
    }

    void aLoginReachesTheSecondFamily_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("prepared");
        for (const QString& protocol : {u"HTTP/1.1"_s, u"HTTP/2"_s}) {
            QTest::addRow("%s", qPrintable(protocol)) << protocol << false;
            QTest::addRow("%s, prepared", qPrintable(protocol)) << protocol << true;
        }
    }
    void aLoginReachesTheSecondFamily() {
        QFETCH(QString, protocol);
        QFETCH(bool, prepared);
        // A fresh client for each row: nothing learnt by an earlier row helps this one.
        auto client = keptTestClient({.total = 5s * timeScale()});
        std::unique_ptr<TlsTestServer> server;
        H2Peer peer;
        quint16 port = 0;
        if (protocol == u"HTTP/2") {
            QVERIFY(peer.start(PeerScript::Ok));
            port = peer.port();
        } else {
            // A certificate for the name only: the client must check the name, not the address it reached.
            server = std::make_unique<TlsTestServer>(u"nameonly.pem"_s);
            QVERIFY(server->listen(QHostAddress::LocalHost));
            server->respondWith(TlsTestServer::answer(200, "application/json", kOk));
            port = server->port();
        }
        QElapsedTimer clock;
        clock.start();
        if (prepared) {
            client->prepare(loginUrl(port));
            QTest::qWait(1000);
            clock.restart();
        }
        QVERIFY(outcomeOf(client->post(loginUrl(port), jsonHeaders(), u"{}"_s)).startsWith(u"status 200 "));
        qInfo("%s login took %lld ms", prepared ? "the prepared" : "the first", clock.elapsed());
        if (server) {
            // The request names the host, and a prepared connection served it.
            QCOMPARE(server->requests().size(), 1);
            QCOMPARE(server->requests().first().header("host"), u"localhost:%1"_s.arg(port).toLatin1());
            QCOMPARE(server->encryptedConnections(), 1);
        }
    }

    // Whoever answers at the address the client fell back to must still prove the name: a certificate good
    // for that address alone gets no byte of the request.
    void theAddressMustProveTheName() {
        auto client = keptTestClient({.total = 5s * timeScale()});
        TlsTestServer server(u"addressonly.pem"_s);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        server.respondWith(TlsTestServer::answer(200, "application/json", kOk));
        QCOMPARE(outcomeOf(client->post(loginUrl(server.port()), jsonHeaders(), u"{}"_s)),
                 u"client transport"_s);
        QCOMPARE(server.bytesReceived(), 0);
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAddressFallback)
#include "test_address_fallback.moc"
