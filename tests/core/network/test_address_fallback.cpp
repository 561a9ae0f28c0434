#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "support/client_outcome.h"
#include "support/h2_peer.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kOk = uR"({"status":"x","message":"ok"})"_s;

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

    // Each peer is a server with name-based virtual hosts: only a request that names the host gets the
    // login, one that names the address it reached gets 421.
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
            QVERIFY(peer.start(PeerScript::VirtualHost));
            port = peer.port();
        } else {
            // A certificate for the name only: the client must check the name, not the address it reached.
            server = std::make_unique<TlsTestServer>(u"nameonly.pem"_s);
            QVERIFY(server->listen(QHostAddress::LocalHost));
            server->setHandler(scripted(PeerScript::VirtualHost));
            port = server->port();
        }
        QElapsedTimer clock;
        clock.start();
        if (prepared) {
            client->prepare(loginUrl(port));
            QTest::qWait(1000);
            clock.restart();
        }
        QCOMPARE(outcomeOf(client->post(loginUrl(port), jsonHeaders(), u"{}"_s)), u"status 200 "_s + kOk);
        qInfo("%s login took %lld ms", prepared ? "the prepared" : "the first", clock.elapsed());
        QVERIFY(clock.elapsed() < 1000 * timeScale());
        if (server) {
            // A prepared connection served it.
            QCOMPARE(server->requests().size(), 1);
            QCOMPARE(server->encryptedConnections(), 1);
        }
    }

    // A route learnt while IPv6 works is not kept once it stops: the login that follows reaches the second
    // family within a second, not after the system's 30 s on the dead one.
    void aRouteLearntOnAnotherNetworkIsNotKept() {
        const auto network = std::make_shared<NetworkWatch>();
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{.total = 5s * timeScale()},
                                                     testCa(), QList<QByteArray>{},
                                                     &QNetworkProxyFactory::systemProxyForQuery, network);
        keepForever(client);
        TlsTestServer server(u"nameonly.pem"_s);
        QVERIFY(server.listen(QHostAddress::LocalHostIPv6));
        server.setHandler(scripted(PeerScript::VirtualHost));
        TlsTestServer second(u"nameonly.pem"_s);
        QVERIFY(second.listen(QHostAddress::LocalHost, server.port()));
        second.setHandler(scripted(PeerScript::VirtualHost));
        QVERIFY(QProcess::execute(u"ip6tables"_s, {u"-D"_s, u"OUTPUT"_s, u"-p"_s, u"tcp"_s, u"--syn"_s,
                                                   u"-j"_s, u"DROP"_s}) == 0);
        const QUrl url = loginUrl(server.port());
        QCOMPARE(outcomeOf(client->post(url, jsonHeaders(), u"{}"_s)), u"status 200 "_s + kOk);
        QCOMPARE(server.requests().size(), 1); // the first address answered: the name serves as it is
        QVERIFY(QProcess::execute(u"ip6tables"_s, {u"-A"_s, u"OUTPUT"_s, u"-p"_s, u"tcp"_s, u"--syn"_s,
                                                   u"-j"_s, u"DROP"_s}) == 0);
        server.dropConnections();
        emit network->changed(true);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(outcomeOf(client->post(url, jsonHeaders(), u"{}"_s)), u"status 200 "_s + kOk);
        qInfo("the login after the change took %lld ms", clock.elapsed());
        QVERIFY(clock.elapsed() < 1000 * timeScale());
        QCOMPARE(second.requests().size(), 1);
    }

    // Whoever answers at the address the client fell back to must still prove the name: a certificate good
    // for that address alone gets no byte of the request.
    void theAddressMustProveTheName() {
        auto client = keptTestClient({.total = 5s * timeScale()});
        TlsTestServer server(u"addressonly.pem"_s);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        server.respondWith(TlsTestServer::answer(200, "application/json", kOk.toUtf8()));
        QCOMPARE(outcomeOf(client->post(loginUrl(server.port()), jsonHeaders(), u"{}"_s)),
                 u"client transport"_s);
        QCOMPARE(server.bytesReceived(), 0);
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAddressFallback)
#include "test_address_fallback.moc"
