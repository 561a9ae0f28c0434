#include "features/login/data/datasources/login_datasource.h"
#include "support/h2_peer.h"
#include "support/outcome.h"
#include "support/test_certs.h"
#include "support/tls_test_server.h"

#include <QFile>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

namespace {

/// The pins make-certs computed with the openssl CLI, independently of the client: "server" and "ca".
QByteArray pinOf(const char* name) {
    QFile file(certPath(u"pins"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name) + ' ')) {
            return QByteArray::fromBase64(line.mid(line.indexOf(' ') + 1).trimmed());
        }
    }
    return {};
}

/// A key nobody serves: the backup that a build names beside its primary pin.
QByteArray unrelatedPin(char fill) {
    return QByteArray(32, fill);
}

} // namespace

// Key pinning on top of the platform's checks: the service's chain must hold a pinned key, or not one byte of
// the request leaves, over a peer that offers HTTP/1.1 or HTTP/2 alike.
class TestKeyPinning : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(pinOf("server").size(), 32);
        QCOMPARE(pinOf("ca").size(), 32);
    }

    void signsInWhenTheChainHoldsAPinnedKey_data() {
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
    void signsInWhenTheChainHoldsAPinnedKey() {
        QFETCH(QString, served);
        QFETCH(QList<QByteArray>, pins);
        TlsTestServer server(served);
        QVERIFY(server.listen());
        server.respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
        const auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(), pins);
        keepForever(client);
        LoginDataSourceImpl dataSource(client, server.host());
        // Prepared ahead, as the app does once its window shows: the check holds for that connection too.
        dataSource.prepare();
        QTRY_COMPARE(server.encryptedConnections(), 1);
        QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), uR"(login "ok")"_s);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.encryptedConnections(), 1);
    }

    void sendsNothingWhenNoPinMatches_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addRow("a peer that speaks HTTP/1.1") << u"HTTP/1.1"_s;
        QTest::addRow("a peer that offers HTTP/2") << u"HTTP/2"_s;
    }
    void sendsNothingWhenNoPinMatches() {
        QFETCH(QString, protocol);
        // A chain the platform trusts (the test CA), but not with a pinned key.
        const auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(),
                                                           QList{unrelatedPin('a'), unrelatedPin('b')});
        keepForever(client);
        if (protocol == u"HTTP/2") {
            H2Peer peer;
            QVERIFY(peer.start(u"ok"_s));
            LoginDataSourceImpl dataSource(client, u"127.0.0.1:%1"_s.arg(peer.port()));
            QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), u"client pinning"_s);
            QTRY_VERIFY(peer.anyConnectionEnded());
            QCOMPARE(peer.bytesReceived(), 0);
            QVERIFY(peer.requests().isEmpty());
        } else {
            TlsTestServer server;
            QVERIFY(server.listen());
            server.respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"x"})"));
            LoginDataSourceImpl dataSource(client, server.host());
            dataSource.prepare(); // refused at its handshake as well, silently
            QTest::qWait(200);
            QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), u"client pinning"_s);
            // The client stops right after its side of the handshake: nothing it would have sent next leaves.
            QTest::qWait(200);
            QCOMPARE(server.bytesReceived(), 0);
            QVERIFY(server.requests().isEmpty());
        }
    }

    // Pinning adds to the platform's checks and never replaces them: a pinned key on an untrusted chain
    // fails.
    void aPinnedKeyDoesNotMakeAnUntrustedChainTrusted() {
        TlsTestServer server(u"untrusted.pem"_s); // self-signed with the server's own key
        QVERIFY(server.listen());
        const auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(),
                                                           QList{pinOf("server"), unrelatedPin('b')});
        keepForever(client);
        LoginDataSourceImpl dataSource(client, server.host());
        QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), u"client transport"_s);
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeyPinning)
#include "test_key_pinning.moc"
