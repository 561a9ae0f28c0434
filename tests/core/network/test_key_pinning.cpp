#include "core/network/key_pinning.h"
#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "core/network/service_way.h"
#include "support/client_outcome.h"
#include "support/h2_peer.h"
#include "support/held_memory.h"
#include "support/path_relay.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

/// A key nobody serves: the backup that a build names beside its primary pin.
QByteArray unrelatedPin(char fill) {
    return {32, fill};
}

/// The test CA, and any other CA files named, all trusted by the client.
QList<QSslCertificate> trusting(const QStringList& others = {}) {
    QList<QSslCertificate> cas = testCa();
    for (const QString& other : others) {
        cas += QSslCertificate::fromPath(certPath(other));
    }
    return cas;
}

// Prepares whenever asked, as the app may over a person's many intents.
std::shared_ptr<QtHttpClient> pinningClient(const QList<QByteArray>& pins, const QStringList& otherCas = {}) {
    auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{.prepareAtMostEvery = {}},
                                                 trusting(otherCas), pins);
    keepForever(client);
    return client;
}

QUrl loginUrl(const QString& host) {
    return {u"https://%1/quarnel/login.php"_s.arg(host)};
}

QString post(QtHttpClient& client, const QString& host) {
    return outcomeOf(client.post(loginUrl(host), {{"Content-Type", "application/json"}}, u"{}"_s));
}

/// The threads this process runs now.
qsizetype threadCount() {
    return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

/// What gives up on a connection whose handshake the peer holds, as the app meets it.
using GivingUp = std::function<void(QtHttpClient& client, const QString& host)>;

} // namespace

Q_DECLARE_METATYPE(tolvane::QtHttpClient::Limits)
Q_DECLARE_METATYPE(GivingUp)

// Key pinning on top of the platform's checks: the chain the platform verified must hold a pinned key, or not
// one byte of the request leaves, whatever else the peer sends and over HTTP/1.1 or HTTP/2 alike.
class TestKeyPinning : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(pinOf("server").size(), 32);
        QCOMPARE(pinOf("ca").size(), 32);
        QCOMPARE(pinOf("ed25519").size(), 32);
    }

    // The check alone, on chains as peers serve them: only keys on a path that verifies count.
    void readsPinsAsABuildNamesThem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pins"); // -1: refused
        const QString a = u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="_s;
        const QString b = u"mlaMcnRZ7QDj8rZwfjwBq0Mv3uXRQX6ymjSyUAWXP/8="_s;
        QTest::addRow("none") << QString() << 0;
        QTest::addRow("two, ';'") << a + u';' + b << 2;
        QTest::addRow("two, ',' with blanks") << u" "_s + a + u" , "_s + b + u","_s << 2;
        QTest::addRow("one: no backup") << a << -1;
        QTest::addRow("named twice") << a + u';' + a << -1;
        QTest::addRow("too short") << u"abc=;"_s + b << -1;
        QTest::addRow("one character more") << a + u"A;"_s + b << -1;
        QTest::addRow("not base64") << u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hS*FU=;"_s + b << -1;
    }
    void readsPinsAsABuildNamesThem() {
        QFETCH(QString, text);
        QFETCH(int, pins);
        try {
            const auto digests = parsePinnedKeys(text);
            QCOMPARE(digests.size(), pins);
            for (const auto& digest : digests) {
                QCOMPARE(digest.size(), 32);
            }
        } catch (const std::invalid_argument&) {
            QCOMPARE(pins, -1);
        }
    }

    void admitsOnlyAVerifiedPathThatHoldsAPin_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QStringList>("otherCas");
        QTest::addColumn<QList<QByteArray>>("pins");
        QTest::addColumn<bool>("admitted");
        QTest::addRow("the leaf pinned")
            << u"server.pem"_s << QStringList() << QList{pinOf("server"), unrelatedPin('b')} << true;
        QTest::addRow("the CA pinned, the leaf served alone")
            << u"server.pem"_s << QStringList() << QList{unrelatedPin('a'), pinOf("ca")} << true;
        QTest::addRow("a key Qt cannot read, pinned")
            << u"ed25519.pem"_s << QStringList() << QList{pinOf("ed25519"), unrelatedPin('b')} << true;
        QTest::addRow("a key Qt cannot read, the digest of nothing pinned")
            << u"ed25519.pem"_s << QStringList()
            << QList{QCryptographicHash::hash({}, QCryptographicHash::Sha256), unrelatedPin('b')} << false;
        QTest::addRow("pinned certificates appended to another trusted CA's chain")
            << u"appended.pem"_s << QStringList{u"second-ca.pem"_s} << QList{pinOf("ca"), pinOf("server")}
            << false;
        QTest::addRow("a trusted CA with the pinned CA's name and another key")
            << u"twin-signed.pem"_s << QStringList{u"twin-ca.pem"_s} << QList{pinOf("ca"), unrelatedPin('b')}
            << false;
        QTest::addRow("a pinned key on a chain nobody trusts")
            << u"untrusted.pem"_s << QStringList() << QList{pinOf("server"), unrelatedPin('b')} << false;
        QTest::addRow("nothing served")
            << QString() << QStringList() << QList{pinOf("server"), pinOf("ca")} << false;
    }
    void admitsOnlyAVerifiedPathThatHoldsAPin() {
        QFETCH(QString, served);
        QFETCH(QStringList, otherCas);
        QFETCH(QList<QByteArray>, pins);
        QFETCH(bool, admitted);
        KeyPinning pinning(pins, trusting(otherCas));
        const auto chain =
            served.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(certPath(served));
        QCOMPARE(pinning.admits(chain), admitted);
        QCOMPARE(pinning.admits(chain), admitted); // and again, with the trust anchors it has made
    }

    void signsInWhenTheVerifiedChainHoldsAPinnedKey_data() {
        QTest::addColumn<QString>("served"); // the certificate file the peer serves
        QTest::addColumn<QList<QByteArray>>("pins");
        QTest::addRow("the leaf's key") << u"server.pem"_s << QList{pinOf("server"), unrelatedPin('b')};
        QTest::addRow("the CA's key, the CA served in the chain")
            << u"chained.pem"_s << QList{unrelatedPin('a'), pinOf("ca")};
        QTest::addRow("the CA's key, the leaf served alone")
            << u"server.pem"_s << QList{pinOf("ca"), unrelatedPin('b')};
        QTest::addRow("only the backup pin matches")
            << u"server.pem"_s << QList{unrelatedPin('a'), pinOf("server")};
    }
    void signsInWhenTheVerifiedChainHoldsAPinnedKey() {
        QFETCH(QString, served);
        QFETCH(QList<QByteArray>, pins);
        TlsTestServer server(served);
        QVERIFY(server.listen());
        server.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        const auto client = pinningClient(pins);
        // Prepared ahead, as the app does once its window shows and on intent: the check holds for that
        // connection too, and a pinned connection is kept.
        client->prepare(loginUrl(server.host()));
        QTRY_COMPARE(server.encryptedConnections(), 1);
        client->prepare(loginUrl(server.host()));
        QTest::qWait(100);
        QCOMPARE(post(*client, server.host()), uR"(status 200 {"status":"OK"})"_s);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.encryptedConnections(), 1);
    }

    // Peers the platform trusts that hold none of the pinned keys: the attacker who appends the public pinned
    // certificates to its own chain, the one whose CA has the pinned CA's name, and a plain other key. Each
    // is met as the app meets it: the connection prepared again and again before the press (Qt checks a
    // connection once and may keep one whose prepared reply was refused), or the press before the
    // preparation's handshake is done.
    void sendsNothingWhenTheVerifiedChainHoldsNoPin_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("otherCas");
        QTest::addColumn<QList<QByteArray>>("pins");
        QTest::addColumn<QList<int>>("preparedMsBeforeThePress");
        const QList<QList<int>> ways{{}, {600, 300}, {600, 300, 0}, {0}};
        const QStringList wayNames{u"pressed"_s, u"prepared twice"_s, u"prepared three times"_s,
                                   u"pressed while preparing"_s};
        for (qsizetype way = 0; way < ways.size(); ++way) {
            const QByteArray name = wayNames[way].toLatin1();
            QTest::addRow("no pinned key at all, %s", name.constData())
                << u"server.pem"_s << u"server.key"_s << QStringList()
                << QList{unrelatedPin('a'), unrelatedPin('b')} << ways[way];
            QTest::addRow("pinned certificates appended to another trusted CA's chain, %s", name.constData())
                << u"appended.pem"_s << u"attacker.key"_s << QStringList{u"second-ca.pem"_s}
                << QList{pinOf("ca"), pinOf("server")} << ways[way];
            QTest::addRow("a trusted CA with the pinned CA's name and another key, %s", name.constData())
                << u"twin-signed.pem"_s << u"attacker.key"_s << QStringList{u"twin-ca.pem"_s}
                << QList{pinOf("ca"), unrelatedPin('b')} << ways[way];
        }
    }
    void sendsNothingWhenTheVerifiedChainHoldsNoPin() {
        QFETCH(QString, served);
        QFETCH(QString, key);
        QFETCH(QStringList, otherCas);
        QFETCH(QList<QByteArray>, pins);
        QFETCH(QList<int>, preparedMsBeforeThePress);
        TlsTestServer server(served, key);
        QVERIFY(server.listen());
        server.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        const auto client = pinningClient(pins, otherCas);
        for (const int before : preparedMsBeforeThePress) {
            client->prepare(loginUrl(server.host())); // refused at its handshake, silently
            QTest::qWait(before);
        }
        QCOMPARE(post(*client, server.host()), u"client pinning"_s);
        QCOMPARE(post(*client, server.host()), u"client pinning"_s); // and again: nothing refused is kept
        // The client stops right after its side of the handshake: nothing it would have sent next leaves.
        QTest::qWait(200);
        QCOMPARE(server.bytesReceived(), 0);
        QVERIFY(server.requests().isEmpty());
    }

    // The attacker who waits: on the path, a peer the platform trusts whose chain holds no pinned key holds
    // the handshake of the client's first connection until whatever waited for it gave up, then completes
    // it. Qt keeps such a connection, idle and never reported: the press after it must not be sent there.
    void noTimingGetsPastThePins_data() {
        QTest::addColumn<QtHttpClient::Limits>("limits");
        QTest::addColumn<GivingUp>("givingUp");
        const auto scaled = [](std::chrono::milliseconds ms) { return ms * timeScale(); };
        QTest::addRow("the press runs out of time")
            << QtHttpClient::Limits{.total = scaled(1s)}
            << GivingUp([](QtHttpClient& client, const QString& host) {
                   QCOMPARE(post(client, host), u"client total time"_s);
               });
        QTest::addRow("the preparation runs out of time")
            << QtHttpClient::Limits{.total = scaled(1s),
                                    .prepareAtMostEvery = {},
                                    .prepareWithin = scaled(1s)}
            << GivingUp([scaled](QtHttpClient& client, const QString& host) {
                   client.prepare(loginUrl(host));
                   QTest::qWait(static_cast<int>(scaled(1500ms).count()));
               });
        QTest::addRow("Qt's inactivity limit")
            << QtHttpClient::Limits{.inactivity = scaled(500ms), .total = scaled(10s)}
            << GivingUp([](QtHttpClient& client, const QString& host) {
                   QCOMPARE(post(client, host), u"client inactivity"_s);
               });
    }
    void noTimingGetsPastThePins() {
        QFETCH(QtHttpClient::Limits, limits);
        QFETCH(GivingUp, givingUp);
        TlsTestServer attacker(u"second-signed.pem"_s, u"attacker.key"_s);
        QVERIFY(attacker.listen());
        attacker.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        PathRelay path([&](int) { return attacker.port(); });
        QVERIFY(path.listen());
        path.hold();
        auto client = std::make_shared<QtHttpClient>(limits, trusting({u"second-ca.pem"_s}),
                                                     QList{pinOf("server"), unrelatedPin('b')});
        keepForever(client);
        givingUp(*client, path.host());
        path.release(); // the held handshake ends, where the client still keeps that connection
        QTest::qWait(500);
        QCOMPARE(post(*client, path.host()), u"client pinning"_s);
        QTest::qWait(200);
        QCOMPARE(attacker.bytesReceived(), 0);
    }

    // The login's own connection reaches the pinned service; the path hands the connection Qt opens for a
    // preparation made meanwhile (a key typed during the login) to the attacker, and lets the login's
    // connection die once it is idle. The next press must not go where the preparation led.
    void aPreparationDuringALoginOpensNoUncheckedConnection() {
        TlsTestServer service;
        QVERIFY(service.listen());
        QPointer<QSslSocket> held;
        service.setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) { held = socket; });
        TlsTestServer attacker(u"second-signed.pem"_s, u"attacker.key"_s);
        QVERIFY(attacker.listen());
        attacker.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        PathRelay path([&](int n) { return n == 0 ? service.port() : attacker.port(); });
        QVERIFY(path.listen());
        const auto client = pinningClient({pinOf("server"), unrelatedPin('b')}, {u"second-ca.pem"_s});

        auto login = client->post(loginUrl(path.host()), {{"Content-Type", "application/json"}}, u"{}"_s);
        QTRY_VERIFY(held);
        path.hold();
        client->prepare(loginUrl(path.host()));
        QTest::qWait(300);
        held->write(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        QCOMPARE(outcomeOf(std::move(login)), uR"(status 200 {"status":"OK"})"_s);
        path.release();
        QTest::qWait(300);
        path.drop(0);
        QTest::qWait(200);
        QCOMPARE(post(*client, path.host()), u"client pinning"_s);
        QTest::qWait(200);
        QCOMPARE(attacker.bytesReceived(), 0);
    }

    // Two posts at once on one client: while the first waits for the pinned service, the second must not
    // leave Qt a connection of its own that the first's connection beats to it, where the path hands that
    // connection to a peer the platform trusts whose chain holds no pinned key, its handshake held until
    // the second post has gone elsewhere. Whatever the second's fate, the third post, once the first
    // connection is gone, sends the attacker nothing.
    void postsAtOnceLeaveNoUncheckedConnection() {
        TlsTestServer service;
        QVERIFY(service.listen());
        QPointer<QSslSocket> first;
        service.setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            if (service.requests().size() > 1) {
                socket->write(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
            } else {
                first = socket; // held, until the second post is under way
            }
        });
        TlsTestServer attacker(u"second-signed.pem"_s, u"attacker.key"_s);
        QVERIFY(attacker.listen());
        attacker.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        PathRelay path([&](int n) { return n == 1 ? attacker.port() : service.port(); });
        QVERIFY(path.listen());
        const auto client = pinningClient({pinOf("server"), unrelatedPin('b')}, {u"second-ca.pem"_s});

        auto one = client->post(loginUrl(path.host()), {{"Content-Type", "application/json"}}, u"{}"_s);
        QTRY_VERIFY(first);
        path.hold();
        auto two = client->post(loginUrl(path.host()), {{"Content-Type", "application/json"}}, u"{}"_s);
        QTest::qWait(300);
        first->write(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        QCOMPARE(outcomeOf(std::move(one)), uR"(status 200 {"status":"OK"})"_s);
        QTest::qWait(300);
        path.release(); // the second connection's handshake ends now, at the attacker
        const QString second = outcomeOf(std::move(two));
        QVERIFY2(second == u"client pinning"_s || second.startsWith(u"status 200"), qPrintable(second));
        QTest::qWait(300);
        path.drop(0); // and the first connection, idle now, dies
        QTest::qWait(200);
        const QString third = post(*client, path.host());
        QVERIFY2(third == u"client pinning"_s || third.startsWith(u"status 200"), qPrintable(third));
        QTest::qWait(200);
        QCOMPARE(attacker.bytesReceived(), 0);
    }

    // Every refusal moves the client to a new manager, with a thread of Qt's own: once its replies are
    // gone, the old one is freed, thread and connections with it.
    void refusalsLeaveNoThreadBehind() {
        TlsTestServer attacker(u"second-signed.pem"_s, u"attacker.key"_s);
        QVERIFY(attacker.listen());
        const auto client = pinningClient({pinOf("server"), unrelatedPin('b')}, {u"second-ca.pem"_s});
        QCOMPARE(post(*client, attacker.host()), u"client pinning"_s); // Qt's own threads are made
        QTest::qWait(200);
        const qsizetype before = threadCount();
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(post(*client, attacker.host()), u"client pinning"_s);
        }
        QTRY_VERIFY2(threadCount() <= before + 2,
                     qPrintable(u"%1 threads, %2 before"_s.arg(threadCount()).arg(before)));
        qInfo("threads: %lld before 40 refusals, %lld after", static_cast<long long>(before),
              static_cast<long long>(threadCount()));
    }

    // However often the network changes under a kept connection, or a preparation is refused, what the
    // client kept of each is freed: its threads and its memory stay where they were.
    void manyChangesAndRefusalsLeaveNothingBehind_data() {
        QTest::addColumn<bool>("refused");
        QTest::addRow("200 network changes") << false;
        QTest::addRow("200 refused preparations") << true;
    }
    void manyChangesAndRefusalsLeaveNothingBehind() {
        QFETCH(bool, refused);
        TlsTestServer server =
            refused ? TlsTestServer(u"second-signed.pem"_s, u"attacker.key"_s) : TlsTestServer();
        QVERIFY(server.listen());
        const auto watch = std::make_shared<NetworkWatch>();
        const QList<QByteArray> pins =
            refused ? QList{pinOf("server"), unrelatedPin('b')} : QList<QByteArray>{};
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{.prepareAtMostEvery = {}},
                                                     trusting({u"second-ca.pem"_s}), pins,
                                                     &QNetworkProxyFactory::systemProxyForQuery, watch);
        keepForever(client);
        const auto once = [&] {
            // Asked again until one has ended.
            const quint64 before = client->way().settled();
            QElapsedTimer waited;
            waited.start();
            while (client->way().settled() == before && waited.elapsed() < 5000) {
                client->prepare(loginUrl(server.host()));
                QTest::qWait(2);
            }
            QVERIFY(client->way().settled() > before);
            if (!refused) {
                emit watch->changed(true);
            }
        };
        for (int i = 0; i < 20; ++i) { // Qt's own threads and caches are made
            once();
        }
        QTest::qWait(200);
        const qsizetype threads = threadCount();
        const qint64 memory = test::heldKiB();
        for (int i = 0; i < 200; ++i) {
            once();
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QTRY_VERIFY2(threadCount() <= threads + 2,
                     qPrintable(u"%1 threads, %2 before"_s.arg(threadCount()).arg(threads)));
        QTRY_VERIFY2(test::heldKiB() <= memory + 1024,
                     qPrintable(u"%1 KiB held, %2 before"_s.arg(test::heldKiB()).arg(memory)));
        qInfo("threads %lld -> %lld, held %lld -> %lld KiB", static_cast<long long>(threads),
              static_cast<long long>(threadCount()), static_cast<long long>(memory),
              static_cast<long long>(test::heldKiB()));
    }

    void sendsNothingToAnHttp2PeerWhoseChainHoldsNoPin() {
        H2Peer peer;
        QVERIFY(peer.start(PeerScript::Ok));
        const auto client = pinningClient({unrelatedPin('a'), unrelatedPin('b')});
        QCOMPARE(post(*client, u"127.0.0.1:%1"_s.arg(peer.port())), u"client pinning"_s);
        QTRY_VERIFY(peer.anyConnectionEnded());
        QCOMPARE(peer.bytesReceived(), 0);
        QVERIFY(peer.requests().isEmpty());
    }

    // Where the platform keeps its roots in one bundle file, with no hashed links (bundle_trust_store.sh
    // makes such a store of the test CAs), the verified path is still found: the right peer signs in, the
    // attackers still get nothing. The client trusts no extra CA here: only the platform's store.
    void pinsHoldWithATrustStoreOfOneBundleFile_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<QByteArray>>("pins");
        QTest::addColumn<QString>("outcome");
        const QString ok = uR"(status 200 {"status":"OK"})"_s;
        QTest::addRow("the leaf pinned")
            << u"server.pem"_s << u"server.key"_s << QList{pinOf("server"), unrelatedPin('b')} << ok;
        QTest::addRow("the CA pinned")
            << u"server.pem"_s << u"server.key"_s << QList{unrelatedPin('a'), pinOf("ca")} << ok;
        QTest::addRow("pinned certificates appended to another trusted CA's chain")
            << u"appended.pem"_s << u"attacker.key"_s << QList{pinOf("ca"), pinOf("server")}
            << u"client pinning"_s;
        QTest::addRow("a trusted CA with the pinned CA's name and another key")
            << u"twin-signed.pem"_s << u"attacker.key"_s << QList{pinOf("ca"), unrelatedPin('b')}
            << u"client pinning"_s;
    }
    void pinsHoldWithATrustStoreOfOneBundleFile() {
        if (qgetenv("TOLVANE_TEST_TRUST_STORE") != "bundle") {
            QSKIP("run through bundle_trust_store.sh");
        }
        QFETCH(QString, served);
        QFETCH(QString, key);
        QFETCH(QList<QByteArray>, pins);
        QFETCH(QString, outcome);
        TlsTestServer server(served, key);
        QVERIFY(server.listen());
        server.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK"})"));
        const auto client =
            std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, QList<QSslCertificate>{}, pins);
        keepForever(client);
        QCOMPARE(post(*client, server.host()), outcome);
        if (!outcome.startsWith(u"status")) {
            QCOMPARE(server.bytesReceived(), 0);
        }
    }

    // Pinning adds to the platform's checks and never replaces them: a pinned key on an untrusted chain
    // fails.
    void aPinnedKeyDoesNotMakeAnUntrustedChainTrusted() {
        TlsTestServer server(u"untrusted.pem"_s); // self-signed with the server's own key
        QVERIFY(server.listen());
        const auto client = pinningClient({pinOf("server"), unrelatedPin('b')});
        QCOMPARE(post(*client, server.host()), u"client transport"_s);
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeyPinning)
#include "test_key_pinning.moc"
