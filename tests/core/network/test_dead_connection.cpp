#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "core/network/qt_internals.h"
#include "support/client_outcome.h"
#include "support/h2_peer.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kOk = uR"({"status":"x","message":"ok"})"_s;

QUrl loginUrl(quint16 port) {
    return {u"https://127.0.0.1:%1/quarnel/login.php"_s.arg(port)};
}

QCoro::Task<HttpResponse> postTo(QtHttpClient& client, quint16 port) {
    return client.post(loginUrl(port), {{"Content-Type", "application/json"}},
                       QString::fromLatin1(kTestCredentials));
}

/// The path under every connection this process now holds to port dies without a word: its packets are
/// dropped both ways, as a carrier's NAT that forgot the mapping or an access point gone dark drops them.
/// Connections made later pass.
bool killPathsTo(quint16 port) {
    const auto connections = tcpConnectionsTo({port}, {});
    for (const TcpConnection& connection : connections) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(connection.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return false;
        }
        const QString localPort =
            QString::number(ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port));
        for (const QString& side : {u"--sport"_s, u"--dport"_s}) {
            if (QProcess::execute(u"iptables"_s, {u"-A"_s, u"INPUT"_s, u"-p"_s, u"tcp"_s, side, localPort,
                                                  u"-j"_s, u"DROP"_s}) != 0) {
                return false;
            }
        }
    }
    return !connections.isEmpty();
}

/// Waits for count to pass before, and gives how long that took from clock's start (-1: not within 10 s).
qint64 whenItGrows(const std::function<qsizetype()>& count, qsizetype before, const QElapsedTimer& clock) {
    while (clock.elapsed() < qint64{10'000} * timeScale()) {
        if (count() > before) {
            return clock.elapsed();
        }
        QTest::qWait(5);
    }
    return -1;
}

} // namespace

// In a private network namespace (private_network.sh), where the suite may drop packets: the path under a
// kept connection dies and nobody reports it, or dies under a login while the platform reports a change.
// The next press costs no more than one on a fresh connection, and no login goes out twice to a service
// that may have counted it.
class TestDeadConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qgetenv("TOLVANE_TEST_PRIVATE_NETWORK") != "1") {
            QSKIP("run through private_network.sh");
        }
    }
    void cleanup() { QProcess::execute(u"iptables"_s, {u"-F"_s, u"INPUT"_s}); }

    void aPressAfterTheKeptConnectionDiedSilentlySignsIn_data() {
        QTest::addColumn<bool>("http2");
        QTest::addColumn<bool>("pinned");
        QTest::addRow("HTTP/1.1") << false << false;
        QTest::addRow("HTTP/1.1, pinned") << false << true;
        QTest::addRow("HTTP/2") << true << false;
    }
    void aPressAfterTheKeptConnectionDiedSilentlySignsIn() {
        QFETCH(bool, http2);
        QFETCH(bool, pinned);
        TlsTestServer http1;
        H2Peer h2;
        std::function<qsizetype()> requests;
        quint16 port = 0;
        if (http2) {
            QVERIFY(h2.start(PeerScript::Ok));
            port = h2.port();
            requests = [&] { return h2.requests().size(); };
        } else {
            QVERIFY(http1.listen());
            http1.setHandler(scripted(PeerScript::Ok));
            port = http1.port();
            requests = [&] { return http1.requests().size(); };
        }
        const QList<QByteArray> pins =
            pinned ? QList{pinOf("server"), QByteArray(32, 'b')} : QList<QByteArray>{};
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(), pins);
        keepForever(client);
        QCOMPARE(outcomeOf(postTo(*client, port)), u"status 200 "_s + kOk); // the connection is kept
        QTRY_COMPARE(requests(), 1);
        QVERIFY(killPathsTo(port));
        QTest::qWait(300); // the path is long dead by the press

        QElapsedTimer clock;
        clock.start();
        auto press = postTo(*client, port);
        const qint64 atTheService = whenItGrows(requests, 1, clock);
        QCOMPARE(outcomeOf(std::move(press)), u"status 200 "_s + kOk);
        qInfo("from the press to the request at the service: %lld ms; to the answer: %lld ms", atTheService,
              clock.elapsed());
        QVERIFY2(atTheService >= 0 && atTheService <= qint64{2000} * timeScale(),
                 qPrintable(QString::number(atTheService)));
        QTest::qWait(300);
        QCOMPARE(requests(), 2); // one login counted there for the press
    }

    // A login in flight when its path dies and the platform reports a change: nothing comes back within a
    // few seconds of the change, so it ends (not sent again: the service may have counted it), and the next
    // press goes out on the new network at once.
    void aLoginCutAtAReportedChangeEndsSoon() {
        TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            if (server.requests().size() != 2) {
                socket->write(TlsTestServer::answer(200, "application/json", kOk.toUtf8()));
            } // the second is held: the service is slow, and then the path dies under it
        });
        const auto watch = std::make_shared<NetworkWatch>();
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(), QList<QByteArray>{},
                                                     &QNetworkProxyFactory::systemProxyForQuery, watch);
        keepForever(client);
        QCOMPARE(outcomeOf(postTo(*client, server.port())), u"status 200 "_s + kOk);
        auto cut = postTo(*client, server.port());
        QTRY_COMPARE(server.requests().size(), 2);
        QVERIFY(killPathsTo(server.port()));
        QElapsedTimer clock;
        clock.start();
        emit watch->changed(true);
        QCOMPARE(outcomeOf(std::move(cut)), u"client transport"_s);
        const qint64 ended = clock.elapsed();
        QCOMPARE(outcomeOf(postTo(*client, server.port())), u"status 200 "_s + kOk);
        qInfo("from the change: the cut login ended after %lld ms, the next press signed in after %lld ms",
              ended, clock.elapsed());
        QVERIFY2(clock.elapsed() <= qint64{6000} * timeScale(), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.requests().size(), 3); // the cut one was not sent again
    }
};

QTEST_GUILESS_MAIN(TestDeadConnection)
#include "test_dead_connection.moc"
