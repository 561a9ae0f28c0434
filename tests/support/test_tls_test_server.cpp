#include "support/test_certs.h"
#include "support/tls_test_server.h"

#include <QSslSocket>
#include <QTest>

#include <memory>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A raw TLS client that trusts the test CA, connected and encrypted (or not, when the server refuses it).
std::unique_ptr<QSslSocket> connectTo(const TlsTestServer& server,
                                      QSsl::SslProtocol protocol = QSsl::SecureProtocols) {
    auto socket = testCaSocket(protocol);
    socket->connectToHostEncrypted(u"127.0.0.1"_s, server.port());
    // The server runs on this thread: wait with the event loop running, never in a blocking call.
    (void)QTest::qWaitFor(
        [&] { return socket->isEncrypted() || socket->state() == QAbstractSocket::UnconnectedState; }, 5000);
    return socket;
}

QByteArray readUntil(QSslSocket& socket, qsizetype size) {
    QByteArray received;
    (void)QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return received.size() >= size;
        },
        5000);
    return received;
}

} // namespace

// The scripted peer every network suite trusts: what it records and answers must be exactly what went over
// the wire, or every suite built on it checks something else.
class TestTlsTestServer : public QObject {
    Q_OBJECT

    std::unique_ptr<TlsTestServer> m_server;

private slots:
    void init() {
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }

    void answersAreFormedAsScripted_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("with a type") << QByteArray("text/plain")
                                     << QByteArray("HTTP/1.1 201 Scripted\r\nContent-Type: text/plain\r\n"
                                                   "Content-Length: 2\r\nConnection: keep-alive\r\n\r\nhi");
        QTest::addRow("without one") << QByteArray()
                                     << QByteArray("HTTP/1.1 201 Scripted\r\nContent-Length: 2\r\n"
                                                   "Connection: keep-alive\r\n\r\nhi");
    }
    void answersAreFormedAsScripted() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, expected);
        QCOMPARE(TlsTestServer::answer(201, contentType, "hi"), expected);
    }

    // Requests written in pieces, and two written in one go, are each recorded once, whole, and answered in
    // order with the scripted bytes.
    void recordsEachRequestWholeAndAnswersIt() {
        m_server->respondWith("ANSWER");
        const auto socket = connectTo(*m_server);
        QVERIFY(socket->isEncrypted());
        socket->write("POST /a HTTP/1.1\r\nHost: x\r\nX-Name: One\r\nContent-Length: 5\r\n\r\nab");
        QTest::qWait(200);
        QVERIFY(m_server->requests().isEmpty()); // not whole yet
        socket->write("cde");
        QCOMPARE(readUntil(*socket, 6), QByteArray("ANSWER"));
        socket->write(
            "GET /b HTTP/1.1\r\nContent-Length: 0\r\n\r\nPOST /c HTTP/1.1\r\ncontent-length: 1\r\n\r\nz");
        QCOMPARE(readUntil(*socket, 12), QByteArray("ANSWERANSWER"));
        QCOMPARE(m_server->requests().size(), 3);
        const auto& first = m_server->requests()[0];
        QCOMPARE(first.method, "POST");
        QCOMPARE(first.target, "/a");
        QCOMPARE(first.header("x-name"), "One");
        QCOMPARE(first.body, "abcde");
        QCOMPARE(m_server->requests()[1].target, "/b");
        QCOMPARE(m_server->requests()[2].body, "z");
        QCOMPARE(m_server->encryptedConnections(), 1);
        QVERIFY(m_server->bytesReceived() > 100);
    }

    void dropsItsConnectionsLikeARestart() {
        const auto socket = connectTo(*m_server);
        QVERIFY(socket->isEncrypted());
        QTRY_COMPARE(m_server->encryptedConnections(), 1);
        m_server->dropConnections();
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // A peer stuck on one protocol version refuses a client that offers only another.
    void servesOnlyTheProtocolItIsRestrictedTo() {
        m_server = std::make_unique<TlsTestServer>();
        m_server->restrictProtocol(QSsl::TlsV1_2);
        QVERIFY(m_server->listen());
        QVERIFY(!connectTo(*m_server, QSsl::TlsV1_3)->isEncrypted());
        QVERIFY(connectTo(*m_server, QSsl::TlsV1_2)->isEncrypted());
    }

    // It serves the chain and key it is given: a client sees the attacker's certificate, not the default one.
    void servesTheChainAndKeyItIsGiven() {
        m_server = std::make_unique<TlsTestServer>(u"appended.pem"_s, u"attacker.key"_s);
        QVERIFY(m_server->listen());
        auto socket = std::make_unique<QSslSocket>();
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        socket->connectToHostEncrypted(u"127.0.0.1"_s, m_server->port());
        QTRY_VERIFY(socket->isEncrypted());
        const auto chain = socket->peerCertificateChain();
        QCOMPARE(chain.size(), 4);
        QCOMPARE(chain.first(), QSslCertificate::fromPath(certPath(u"second-signed.pem"_s)).first());
    }
};

QTEST_GUILESS_MAIN(TestTlsTestServer)
#include "test_tls_test_server.moc"
