#include "core/network/qt_internals.h"
#include "support/test_certs.h"
#include "support/tls_test_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

/// A plain HTTP peer on loopback that reads whatever comes and answers each connection's first bytes with
/// answer (nothing, when it is empty).
class PlainPeer {
public:
    explicit PlainPeer(QByteArray answer) : m_answer(std::move(answer)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!m_answer.isEmpty()) {
                        socket->write(m_answer);
                    }
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    [[nodiscard]] QUrl url() const { return {u"http://127.0.0.1:%1/p"_s.arg(m_server.serverPort())}; }

private:
    QByteArray m_answer;
    QTcpServer m_server;
};

QNetworkReply* finished(QNetworkReply* reply) {
    if (!reply->isFinished()) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(5000)) {
            qWarning("the reply did not finish");
        }
    }
    return reply;
}

QNetworkRequest trustingTheTestCa(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    auto ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(testCa());
    request.setSslConfiguration(ssl);
    return request;
}

} // namespace

// What the client leans on in Qt 6.4 beyond its documentation, one row each: if the toolkit stops behaving
// so, the row fails here, not as a stranded or unchecked connection somewhere else.
class TestQtInternals : public QObject {
    Q_OBJECT

private slots:
    // Generations free a manager once it has no reply left, and the pin check aborts every reply it has.
    void aManagersRepliesAreItsDirectChildren() {
        QNetworkAccessManager manager;
        QVERIFY(repliesOf(manager).isEmpty());
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:1/"_s))));
        QCOMPARE(repliesOf(manager), QList<QNetworkReply*>{reply.get()});
        reply.reset();
        QVERIFY(repliesOf(manager).isEmpty());
    }

    // If Qt stopped making a reply for a prepared connection, a preparation would no longer be waited for,
    // bounded or checked.
    void adoptsTheReplyQtMakesForAPreparedConnection() {
        QNetworkAccessManager manager;
        const std::unique_ptr<QNetworkReply> earlier(
            manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:1/"_s))));
        QNetworkReply* prepared = adoptPreparedReply(manager, [&] {
            manager.connectToHostEncrypted(u"127.0.0.1"_s, 1, QSslConfiguration::defaultConfiguration());
        });
        QVERIFY(prepared);
        QVERIFY(prepared != earlier.get());
        QVERIFY(prepared->url().scheme().startsWith(u"preconnect-"));
        QCOMPARE(requestedScheme(prepared->url()), u"https"_s);
        delete prepared;
        QCOMPARE(adoptPreparedReply(manager, [] {}), nullptr);
    }

    // The service's silence is told from every other failure by the error Qt ends the reply with.
    void theTransferTimeoutEndsAReplyAsACancel() {
        PlainPeer silent({});
        QVERIFY(silent.listen());
        QNetworkAccessManager manager;
        QNetworkRequest request(silent.url());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(200);
        const std::unique_ptr<QNetworkReply> reply(finished(manager.post(request, QByteArray("{}"))));
        QVERIFY2(isTransferTimeout(reply->error()), qPrintable(reply->errorString()));
    }

    // A complete answer whatever error Qt attaches to its status, and none where the answer was cut.
    void statusesQtReportsAsErrorsAreCompleteAnswers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("complete");
        for (const int status : {200, 401, 403, 404, 405, 409, 410, 418, 500, 501, 503, 599}) {
            QTest::addRow("%d", status) << QByteArray("HTTP/1.1 " + QByteArray::number(status) +
                                                      " Scripted\r\nContent-Length: 0\r\n\r\n")
                                        << true;
        }
        QTest::addRow("cut mid-body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{") << false;
    }
    void statusesQtReportsAsErrorsAreCompleteAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, complete);
        PlainPeer peer(answer);
        QVERIFY(peer.listen());
        QNetworkAccessManager manager;
        QNetworkRequest request(peer.url());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(500);
        const std::unique_ptr<QNetworkReply> reply(finished(manager.post(request, QByteArray("{}"))));
        QCOMPARE(isStatusOfACompleteAnswer(reply->error()), complete);
        if (complete) {
            QVERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        }
    }

    // Each new connection is a plain TCP socket of this process, there by the time the manager reports it
    // encrypted; a kept one is reported once, and a live peer acknowledges what it receives, however long it
    // takes to answer.
    void aNewConnectionIsThisProcesssSocketWhenItIsReportedEncrypted() {
        TlsTestServer server;
        QVERIFY(server.listen());
        QPointer<QSslSocket> held;
        server.setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            if (held) {
                socket->write(TlsTestServer::answer(200, "application/json", "{}"));
            }
            held = socket;
        });
        QNetworkAccessManager manager;
        QList<QList<TcpConnection>> reported;
        connect(&manager, &QNetworkAccessManager::encrypted, this,
                [&](QNetworkReply*) { reported.append(tcpConnectionsTo({server.port()}, {})); });
        const QUrl url(u"https://127.0.0.1:%1/p"_s.arg(server.port()));
        auto request = trustingTheTestCa(url);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        std::unique_ptr<QNetworkReply> first(manager.post(request, QByteArray("{}")));
        QTRY_VERIFY(held);
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.first().size(), 1);
        const TcpConnection connection = reported.first().first();
        QCOMPARE(tcpConnectionsTo({server.port()}, {connection}), QList<TcpConnection>{});
        QTest::qWait(1500); // the peer holds its answer: what it received, it acknowledged
        QVERIFY(!sentDataNeverArrived(connection, 1000ms));
        held->write(TlsTestServer::answer(200, "application/json", "{}"));
        QCOMPARE(finished(first.get())->error(), QNetworkReply::NoError);

        const std::unique_ptr<QNetworkReply> second(finished(manager.post(request, QByteArray("{}"))));
        QCOMPARE(second->error(), QNetworkReply::NoError);
        QCOMPARE(reported.size(), 1); // the kept connection carried it, reported no more
        QCOMPARE(tcpConnectionsTo({server.port()}, {}), QList<TcpConnection>{connection});
    }
};

QTEST_GUILESS_MAIN(TestQtInternals)
#include "test_qt_internals.moc"
