#include "core/network/connectivity_checker.h"
#include "core/network/network_watch.h"
#include "core/network/system_proxy.h"
#include "support/client_outcome.h"
#include "support/connect_proxy.h"
#include "support/log_capture.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QMap>

#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <array>
#include <atomic>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Environment = QMap<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(Environment)

namespace {

const QString kOk = uR"(status 200 {"status":"x","message":"ok"})"_s;

const std::array<const char*, 8> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                                    "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

/// Sets the process's proxy variables for as long as it lives, and clears them after.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const Environment& environment) {
        clear();
        for (auto it = environment.begin(); it != environment.end(); ++it) {
            qputenv(it.key().constData(), it.value());
        }
    }
    ~ProxyEnvironment() { clear(); }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    ProxyEnvironment(ProxyEnvironment&&) = delete;
    ProxyEnvironment& operator=(ProxyEnvironment&&) = delete;

private:
    static void clear() {
        for (const char* name : kProxyVariables) {
            qunsetenv(name);
        }
    }
};

} // namespace

// The system's proxy, as the login meets it: the environment read as curl reads it, then a real CONNECT proxy
// on loopback between the client and a scripted HTTPS service.
class TestSystemProxy : public QObject {
    Q_OBJECT

    std::unique_ptr<TlsTestServer> m_service;

    // A login's POST through a fresh client, with the proxy variables set as given.
    QString post(const Environment& environment) {
        const ProxyEnvironment set(environment);
        return outcomeOf(keptTestClient()->post(
            QUrl(u"https://"_s + m_service->host() + u"/quarnel/login.php"_s),
            {{"Content-Type", "application/json"}}, uR"({"username":"ann","password":"pw"})"_s));
    }

private slots:
    void init() {
        m_service = std::make_unique<TlsTestServer>();
        QVERIFY(m_service->listen());
        m_service->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
    }
    void cleanup() { m_service.reset(); }

    void signsInThroughTheProxysTunnel() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QByteArray address = "http://127.0.0.1:" + QByteArray::number(proxy.port());
        QCOMPARE(post({{"https_proxy", address}}), kOk);
        QCOMPARE(proxy.heads().size(), 1);
        const QByteArray connect = "CONNECT " + m_service->host().toLatin1() + " HTTP/1.1\r\n";
        QVERIFY2(proxy.heads().first().startsWith(connect), proxy.heads().first().constData());
        // Inside the tunnel the proxy saw only TLS records: never the credentials.
        QVERIFY(proxy.bytesTunnelled() > 0);
        QCOMPARE(m_service->requests().size(), 1);
        QCOMPARE(m_service->requests().first().body, R"({"username":"ann","password":"pw"})");
    }

    void noProxyGoesStraightToTheService() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QByteArray address = "127.0.0.1:" + QByteArray::number(proxy.port());
        QCOMPARE(post({{"HTTPS_PROXY", address}, {"no_proxy", "localhost,127.0.0.0/8"}}), kOk);
        QVERIFY(proxy.heads().isEmpty());
        QCOMPARE(m_service->requests().size(), 1);
    }

    void aProxyThatDoesNotTunnelEndsTheCallAsAClientError_data() {
        QTest::addColumn<ConnectProxy::Mode>("mode");
        QTest::addColumn<bool>("reachable");
        QTest::addRow("refuses the tunnel") << ConnectProxy::Mode::Refuse << true;
        QTest::addRow("asks for credentials") << ConnectProxy::Mode::RequireCredentials << true;
        QTest::addRow("cannot be reached") << ConnectProxy::Mode::RequireCredentials << false;
    }
    void aProxyThatDoesNotTunnelEndsTheCallAsAClientError() {
        QFETCH(ConnectProxy::Mode, mode);
        QFETCH(bool, reachable);
        ConnectProxy connectProxy(mode);
        QVERIFY(connectProxy.listen());
        quint16 port = connectProxy.port();
        if (!reachable) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort(); // nothing listens there once it closes
        }
        QCOMPARE(post({{"https_proxy", "127.0.0.1:" + QByteArray::number(port)}}), u"client transport"_s);
        QCOMPARE(m_service->encryptedConnections(), 0);
        QVERIFY(m_service->requests().isEmpty());
        QCOMPARE(connectProxy.bytesTunnelled(), 0);
    }

    // The service's own 407, inside the tunnel, is its answer like any other status.
    void theServicesOwn407ThroughTheTunnelIsAnAnswer() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        m_service->respondWith("HTTP/1.1 407 Scripted\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                               "Content-Length: 0\r\n\r\n");
        QCOMPARE(post({{"https_proxy", "127.0.0.1:" + QByteArray::number(proxy.port())}}), u"status 407 "_s);
        QCOMPARE(proxy.heads().size(), 1);
    }

    // The platform's settings (here, like a PAC script that names a proxy for https and answers DIRECT to
    // anything else): the connection prepared ahead asks what the login asks, so both take the proxy, and
    // the lookup never runs on the thread that draws the window.
    void thePreparedConnectionAndTheLoginTakeThePlatformsProxy() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const ProxyEnvironment none({});
        struct Asked {
            QString scheme;
            bool onTheMainThread = false;
        };
        auto asked = std::make_shared<QList<Asked>>();
        auto mutex = std::make_shared<QMutex>();
        const PlatformProxyLookup platform = [asked, mutex, port = proxy.port(),
                                              main =
                                                  QThread::currentThread()](const QNetworkProxyQuery& query) {
            const QMutexLocker lock(mutex.get());
            asked->append({query.url().scheme(), QThread::currentThread() == main});
            return query.url().scheme() == u"https"
                       ? QList{QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port)}
                       : QList{QNetworkProxy(QNetworkProxy::NoProxy)};
        };
        const auto client =
            std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(), QList<QByteArray>{}, platform);
        keepForever(client);
        const QUrl url(u"https://%1/quarnel/login.php"_s.arg(m_service->host()));
        client->prepare(url);
        QTRY_COMPARE(proxy.heads().size(), 1);
        QCOMPARE(outcomeOf(client->post(url, {{"Content-Type", "application/json"}}, u"{}"_s)),
                 uR"(status 200 {"status":"x","message":"ok"})"_s);
        QCOMPARE(m_service->requests().size(), 1);
        for (const QByteArray& head : proxy.heads()) {
            QVERIFY2(head.startsWith("CONNECT " + m_service->host().toLatin1() + ' '), head.constData());
        }
        const QMutexLocker lock(mutex.get());
        QCOMPARE(asked->size(), 1); // asked once, then kept
        QCOMPARE(asked->first().scheme, u"https"_s);
        QVERIFY(!asked->first().onTheMainThread);
    }

    // A platform lookup that hangs (a WPAD or PAC host that never answers, behind which libproxy holds every
    // later lookup) costs one press its time limit, not every press until a restart: the next fails at once,
    // saying why, or goes the way last decided; once the lookup returns, a press signs in.
    void aHangingLookupHoldsUpOnePressOnly_data() {
        QTest::addColumn<bool>("decidedBefore");
        QTest::addRow("nothing decided before: the next press fails at once") << false;
        QTest::addRow("decided on the old network: the next press goes that way") << true;
    }
    void aHangingLookupHoldsUpOnePressOnly() {
        QFETCH(bool, decidedBefore);
        const ProxyEnvironment none({});
        const int hangingCall = decidedBefore ? 1 : 0;
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<QSemaphore>(0);
        const PlatformProxyLookup platform = [calls, release, hangingCall](const QNetworkProxyQuery&) {
            if (calls->fetch_add(1) == hangingCall) {
                release->acquire();
            }
            return QList{QNetworkProxy(QNetworkProxy::NoProxy)};
        };
        const auto watch = std::make_shared<NetworkWatch>();
        const auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{.total = 1s * timeScale()},
                                                           testCa(), QList<QByteArray>{}, platform, watch);
        keepForever(client);
        const QUrl url(u"https://%1/quarnel/login.php"_s.arg(m_service->host()));
        const auto press = [&] {
            return outcomeOf(client->post(url, {{"Content-Type", "application/json"}}, u"{}"_s));
        };
        const QString signedIn = uR"(status 200 {"status":"x","message":"ok"})"_s;
        if (decidedBefore) {
            QCOMPARE(press(), signedIn);
            emit watch->changed(true); // what was decided is forgotten; the lookup on the new network hangs
        }
        QCOMPARE(press(), u"client total time"_s);
        const LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(press(), decidedBefore ? signedIn : u"client total time"_s);
        QVERIFY(clock.elapsed() < 500 * timeScale());
        QCOMPARE(LogCapture::anyContains(u"still hangs"_s), true);
        QCOMPARE(calls->load(), hangingCall + 1); // not asked again while it hangs
        release->release();
        QTRY_COMPARE(press(), signedIn);
    }

    // The connectivity check asks whether the device itself reaches its targets: never through a proxy.
    void theConnectivityProbesNeverUseTheProxy() {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost));
        const QByteArray address = "127.0.0.1:" + QByteArray::number(proxy.port());
        const ProxyEnvironment set(
            {{"https_proxy", address}, {"all_proxy", address}, {"ALL_PROXY", address}});
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));
        TcpConnectivityChecker checker({{QHostAddress::LocalHost, target.serverPort()}}, 5s);
        const bool connected = awaitBlocking(checker.hasConnection());
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(connected);
        QVERIFY(proxy.heads().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "test_system_proxy.moc"
