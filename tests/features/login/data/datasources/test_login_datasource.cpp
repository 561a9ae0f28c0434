#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "support/log_capture.h"
#include "support/outcome.h"
#include "support/test_certs.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <QTest>
#include <QTimer>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<QtHttpClient> client() {
    static const auto instance = keptTestClient();
    return instance;
}

std::shared_ptr<QtHttpClient> impatientClient() {
    static const auto instance = keptTestClient(
        {.inactivity = 300ms * timeScale(), .total = 800ms * timeScale(), .maxBodyBytes = qint64{64} * 1024});
    return instance;
}

using Text = std::optional<QString>;

// A second process that keeps one core busy for as long as this lives, so that races show up. Spawned
// directly: QProcess's child reaping upsets valgrind.
class CpuHog {
public:
    CpuHog() {
        const char* argv[] = {"sh", "-c", "while :; do :; done", nullptr};
        if (posix_spawnp(&m_pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            m_pid = 0;
        }
    }
    ~CpuHog() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;
    CpuHog(CpuHog&&) = delete;
    CpuHog& operator=(CpuHog&&) = delete;

private:
    pid_t m_pid = 0;
};

QByteArray headOnly(int status, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" + extraHeaders +
           "Content-Length: 0\r\n\r\n";
}

} // namespace

class TestLoginDataSource : public QObject {
    Q_OBJECT

    std::unique_ptr<TlsTestServer> m_server;

    QString login(std::shared_ptr<HttpClient> httpClient, Text username = QStringLiteral("ann"),
                  Text password = QStringLiteral("pw")) {
        LoginDataSourceImpl dataSource(std::move(httpClient), m_server->host());
        return outcomeOf(dataSource.login(std::move(username), std::move(password)));
    }

private slots:
    void init() {
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }

    void sendsTheCredentialsAsCompactJson_data() {
        QTest::addColumn<Text>("username");
        QTest::addColumn<Text>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("plain") << Text(u"ann"_s) << Text(u"secret"_s)
                               << QByteArray(R"({"username":"ann","password":"secret"})");
        QTest::addRow("absent username stays first as null")
            << Text() << Text(u"pw"_s) << QByteArray(R"({"username":null,"password":"pw"})");
        QTest::addRow("both absent") << Text() << Text()
                                     << QByteArray(R"({"username":null,"password":null})");
        QTest::addRow("empty texts") << Text(u""_s) << Text(u""_s)
                                     << QByteArray(R"({"username":"","password":""})");
        // Plain literals here: moc misreads raw strings that hold a backslash before a quote.
        QTest::addRow("quote and backslash escaped")
            << Text(u"a\"b\\c"_s) << Text(u"\\\"\""_s)
            << QByteArray("{\"username\":\"a\\\"b\\\\c\",\"password\":\"\\\\\\\"\\\"\"}");
        QTest::addRow("kept as typed, non-ASCII as UTF-8")
            << Text(u" Zoë "_s) << Text(u"p w"_s)
            << QByteArray("{\"username\":\" Zo\xc3\xab \",\"password\":\"p w\"}");
    }
    void sendsTheCredentialsAsCompactJson() {
        QFETCH(Text, username);
        QFETCH(Text, password);
        QFETCH(QByteArray, body);
        m_server->respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK","user":{}})"));

        QCOMPARE(login(client(), username, password), u"user absent absent absent"_s);

        QCOMPARE(m_server->requests().size(), 1);
        const auto& request = m_server->requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/quarnel/login.php");
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("content-type"), "application/json; charset=utf-8");
        QCOMPARE(request.header("content-length"), QByteArray::number(body.size()));
        QVERIFY(request.header("transfer-encoding").isEmpty());
        // What the service decodes is what was typed.
        const auto decoded = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(decoded.value(u"username").toVariant(),
                 username ? QVariant(*username) : QVariant::fromValue(nullptr));
    }

    void readsTheAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QByteArray json = "application/json; charset=utf-8";
        const QByteArray ok = R"({"status":"OK","user":{"username":"ann","token":"t1","isLogin":true}})";

        QTest::addRow("ok") << 200 << json << ok << QStringLiteral(R"(user "ann" "t1" true)");
        QTest::addRow("ok, isLogin false still a user")
            << 200 << json
            << QByteArray(R"({"status":"OK","user":{"username":"a","token":"t","isLogin":false}})")
            << QStringLiteral(R"(user "a" "t" false)");
        QTest::addRow("201 with a good body")
            << 201 << json << ok << QStringLiteral(R"(login "Server Error 201")");
        QTest::addRow("204") << 204 << QByteArray() << QByteArray()
                             << QStringLiteral(R"(login "Server Error 204")");
        QTest::addRow("401 body message unused")
            << 401 << json << QByteArray(R"({"status":"ERROR","message":"no"})")
            << QStringLiteral(R"(login "Server Error 401")");
        QTest::addRow("500") << 500 << QByteArray("text/html") << QByteArray("<h1>")
                             << QStringLiteral(R"(login "Server Error 500")");
        QTest::addRow("null") << 200 << json << QByteArray("null")
                              << QStringLiteral(R"(login "Invalid ServerResponse Body :  null")");
        QTest::addRow("null with blanks kept")
            << 200 << json << QByteArray(" null\n") << u"login \"Invalid ServerResponse Body :   null\n\""_s;
        QTest::addRow("refusal with message")
            << 200 << json << QByteArray(R"({"status":"ERROR","message":"Wrong password"})")
            << QStringLiteral(R"(login "Wrong password")");
        QTest::addRow("empty message stays empty")
            << 200 << json << QByteArray(R"({"status":"ERROR","message":""})")
            << QStringLiteral(R"(login "")");
        QTest::addRow("lower-case ok is a refusal")
            << 200 << json << QByteArray(R"({"status":"ok","message":"m","user":{}})")
            << QStringLiteral(R"(login "m")");
        QTest::addRow("status not a string is a refusal")
            << 200 << json << QByteArray(R"({"status":1,"message":"m"})") << QStringLiteral(R"(login "m")");
        QTest::addRow("neither status nor message") << 200 << json << QByteArray("{}") << u"login absent"_s;
        QTest::addRow("message null")
            << 200 << json << QByteArray(R"({"status":"x","message":null})") << u"login absent"_s;
        QTest::addRow("message a number")
            << 200 << json << QByteArray(R"({"status":"x","message":5})") << u"type"_s;
        QTest::addRow("empty body") << 200 << json << QByteArray() << u"format"_s;
        QTest::addRow("not JSON") << 200 << json << QByteArray("<html>") << u"format"_s;
        // Found by fuzzing: the parser's out-of-range error escaped as an error of no known kind.
        QTest::addRow("number beyond a double")
            << 200 << json << QByteArray(R"({"status":"x","n":1E400})") << u"format"_s;
        // Found by fuzzing: the parser stops at a NUL byte outside a string, so what follows went unread.
        QTest::addRow("NUL after a success")
            << 200 << json << QByteArray(R"({"status":"OK","user":{}})").append('\0') << u"format"_s;
        QTest::addRow("NUL then ill-formed UTF-8")
            << 200 << json << QByteArray(R"({"message":"m"})").append('\0').append('\xff') << u"format"_s;
        QTest::addRow("NUL before the answer")
            << 200 << json << (QByteArray(1, '\0') + R"({"message":"m"})") << u"format"_s;
        QTest::addRow("array") << 200 << json << QByteArray("[]") << u"type"_s;
        QTest::addRow("string") << 200 << json << QByteArray(R"("OK")") << u"type"_s;
        QTest::addRow("user an array")
            << 200 << json << QByteArray(R"({"status":"OK","user":[]})") << u"type"_s;
        QTest::addRow("user missing") << 200 << json << QByteArray(R"({"status":"OK"})") << u"type"_s;
        QTest::addRow("user null") << 200 << json << QByteArray(R"({"status":"OK","user":null})")
                                   << u"type"_s;
        QTest::addRow("user member of the wrong kind")
            << 200 << json << QByteArray(R"({"status":"OK","user":{"isLogin":1}})") << u"type"_s;
        QTest::addRow("no content type: UTF-8 bytes read as Latin-1")
            << 200 << QByteArray() << QByteArray("{\"status\":\"OK\",\"user\":{\"username\":\"Zo\xc3\xab\"}}")
            << u"user \"Zo\u00c3\u00ab\" absent absent"_s;
        QTest::addRow("no charset: Latin-1")
            << 200 << QByteArray("application/json") << QByteArray("{\"status\":\"x\",\"message\":\"\xe9\"}")
            << u"login \"\u00e9\""_s;
        // Kept as the parser reads it: a byte-order mark before a UTF-8 answer is skipped.
        QTest::addRow("UTF-8 with a byte-order mark")
            << 200 << json << ("\xef\xbb\xbf" + ok) << QStringLiteral(R"(user "ann" "t1" true)");
        QTest::addRow("UTF-8") << 200 << json << QByteArray("{\"status\":\"x\",\"message\":\"\xc3\xa9\"}")
                               << u"login \"\u00e9\""_s;
        QTest::addRow("malformed UTF-8")
            << 200 << json << QByteArray("{\"status\":\"x\",\"message\":\"\xc3\"}") << u"format"_s;
        QTest::addRow("US-ASCII in capitals, byte above 127")
            << 200 << QByteArray("application/json; charset=US-ASCII")
            << QByteArray("{\"status\":\"x\",\"message\":\"\xe9\"}") << u"format"_s;
        QTest::addRow("quoted ascii alias")
            << 200 << QByteArray(R"(application/json; CHARSET="ascii")") << QByteArray(R"({"message":"m"})")
            << QStringLiteral(R"(login "m")");
        QTest::addRow("unknown charset: Latin-1")
            << 200 << QByteArray("application/json; charset=koi8-r")
            << QByteArray("{\"message\":\"\xc3\xa9\"}") << u"login \"\u00c3\u00a9\""_s;
        QTest::addRow("invalid media type") << 200 << QByteArray("application json") << ok << u"format"_s;
    }
    void readsTheAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        m_server->respondWith(TlsTestServer::answer(status, contentType, body));
        QCOMPARE(login(client()), outcome);
    }

    // Whatever error Qt attaches to a status of its own, a complete answer is reported by its status.
    void reportsEveryStatusOfACompleteAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome");
        const QByteArray refusal = R"({"status":"ERROR","message":"no"})";
        for (const int status :
             {201, 400, 403, 404, 405, 408, 409, 410, 413, 415, 418, 429, 500, 501, 502, 503, 504, 599}) {
            QTest::addRow("%d", status) << TlsTestServer::answer(status, "application/json", refusal)
                                        << QStringLiteral(R"(login "Server Error %1")").arg(status);
        }
        for (const int status : {204, 304}) {
            QTest::addRow("%d without a body", status)
                << QByteArray("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n\r\n")
                << QStringLiteral(R"(login "Server Error %1")").arg(status);
        }
        for (const int status : {300, 301, 302, 303, 307, 308}) {
            QTest::addRow("%d without Location", status)
                << headOnly(status) << QStringLiteral(R"(login "Server Error %1")").arg(status);
        }
        // Not followed: they would turn the POST into a GET without its body.
        for (const int status : {301, 302, 303}) {
            QTest::addRow("%d with Location", status)
                << headOnly(status, "Location: /elsewhere\r\n")
                << QStringLiteral(R"(login "Server Error %1")").arg(status);
        }
        QTest::addRow("401 without a challenge")
            << TlsTestServer::answer(401, "application/json", refusal) << u"login \"Server Error 401\""_s;
        QTest::addRow("401 with a challenge")
            << headOnly(401, "WWW-Authenticate: Basic realm=\"x\"\r\n") << u"login \"Server Error 401\""_s;
        QTest::addRow("407 with a challenge")
            << headOnly(407, "Proxy-Authenticate: Basic realm=\"x\"\r\n") << u"login \"Server Error 407\""_s;
        QTest::addRow("407 without a challenge") << headOnly(407) << u"login \"Server Error 407\""_s;
        // Two Content-Type headers read as one list of two media types, which is no media type.
        QTest::addRow("two Content-Type headers")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
            << u"format"_s;
        QTest::addRow("cut mid-body after a 200 status line")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\"")
            << u"client transport"_s;
    }
    void reportsEveryStatusOfACompleteAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        const bool closes = answer.contains("Connection: close");
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            socket->write(answer);
            if (closes) {
                socket->disconnectFromHost();
            }
        });
        QCOMPARE(login(client()), outcome);
        QCOMPARE(m_server->requests().size(), 1);
    }

    void refusesAPeerItCannotTrust_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("oldTlsOnly");
        QTest::addRow("self-signed") << u"untrusted.pem"_s << false;
        QTest::addRow("untrusted CA") << u"othersigned.pem"_s << false;
        QTest::addRow("wrong host") << u"wronghost.pem"_s << false;
        QTest::addRow("expired") << u"expired.pem"_s << false;
        QTest::addRow("TLS 1.1 only") << u"server.pem"_s << true;
    }
    void refusesAPeerItCannotTrust() {
        QFETCH(QString, certificate);
        QFETCH(bool, oldTlsOnly);
        m_server = std::make_unique<TlsTestServer>(certificate);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (oldTlsOnly) {
            m_server->restrictProtocol(QSsl::TlsV1_1);
        }
        QT_WARNING_POP
        QVERIFY(m_server->listen());
        m_server->respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK","user":{}})"));
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(login(client()), u"client transport"_s);
        qInfo("failed after %lld ms", elapsed.elapsed());
        QVERIFY(m_server->requests().isEmpty()); // the credentials never left

        // The same client still signs in with a peer it trusts.
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen());
        m_server->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
        QCOMPARE(login(client()), QStringLiteral(R"(login "ok")"));
    }

    void neverRepostsToAnotherOrigin_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location"); // %1 stands for the port
        QTest::addColumn<int>("requests");
        // The first request and five followed redirects; the sixth redirect is refused.
        QTest::addRow("307 loop") << 307 << u"https://127.0.0.1:%1/quarnel/login.php"_s << 6;
        QTest::addRow("308 loop, relative") << 308 << u"/quarnel/login.php"_s << 6;
        QTest::addRow("another host") << 307 << u"https://localhost:%1/quarnel/login.php"_s << 1;
        QTest::addRow("another port") << 308 << u"https://127.0.0.1:1/quarnel/login.php"_s << 1;
        QTest::addRow("plain HTTP") << 307 << u"http://127.0.0.1:%1/quarnel/login.php"_s << 1;
        QTest::addRow("scheme-relative to another host") << 307 << u"//localhost:%1/x"_s << 1;
    }
    void neverRepostsToAnotherOrigin() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(int, requests);
        const QByteArray target =
            location.contains(u"%1") ? location.arg(m_server->port()).toUtf8() : location.toUtf8();
        m_server->respondWith("HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + target +
                              "\r\nContent-Length: 0\r\n\r\n");
        QCOMPARE(login(client()), u"client redirect"_s);
        QCOMPARE(m_server->requests().size(), requests);
    }

    void followsSameOriginRedirectsOnePostPerHop_data() {
        QTest::addColumn<int>("status");
        for (const int status : {307, 308}) {
            QTest::addRow("%d", status) << status;
        }
    }
    // Under load Qt's own redirect following once sent a redirected POST twice: each hop must be exactly one
    // request with the whole body, however busy the machine is.
    void followsSameOriginRedirectsOnePostPerHop() {
        QFETCH(int, status);
        CpuHog hog;
        const QByteArray body = R"({"username":"ann","password":"pw"})";
        const QByteArray ok =
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"done"})");
        int hops = 0;
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request& request) {
            const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() : 0;
            if (hop < hops) {
                // Relative and absolute targets by turns.
                const QByteArray next = "/hop/" + QByteArray::number(hop + 1);
                const QByteArray location =
                    hop % 2 ? "https://127.0.0.1:" + QByteArray::number(m_server->port()) + next : next;
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
            } else {
                socket->write(ok);
            }
        });
        const int rounds = timeScale() > 1 ? 2 : 50;
        for (int round = 0; round < rounds; ++round) {
            for (hops = 1; hops <= 5; ++hops) {
                const auto before = m_server->requests().size();
                QCOMPARE(login(client()), QStringLiteral(R"(login "done")"));
                const auto seen = m_server->requests().mid(before);
                QCOMPARE(seen.size(), hops + 1);
                for (qsizetype i = 0; i < seen.size(); ++i) {
                    QCOMPARE(seen[i].method, "POST");
                    QCOMPARE(seen[i].target,
                             i == 0 ? QByteArray("/quarnel/login.php") : "/hop/" + QByteArray::number(i));
                    QCOMPARE(seen[i].body, body);
                    QCOMPARE(seen[i].header("content-type"), "application/json; charset=utf-8");
                    QCOMPARE(seen[i].header("content-length"), QByteArray::number(body.size()));
                }
            }
        }
    }

    void nothingCarriesOverBetweenLogins_data() {
        QTest::addColumn<QByteArray>("first");
        const QByteArray refusal = R"({"status":"x","message":"m"})";
        QTest::addRow("a cookie") << QByteArray(
            "HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/; Secure\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            QByteArray::number(refusal.size()) + "\r\n\r\n" + refusal);
        QTest::addRow("an authentication challenge")
            << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                          "Content-Length: 0\r\n\r\n");
        QTest::addRow("strict transport security")
            << QByteArray("HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=600\r\n"
                          "Cache-Control: max-age=600\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(refusal.size()) + "\r\n\r\n" + refusal);
    }
    void nothingCarriesOverBetweenLogins() {
        QFETCH(QByteArray, first);
        m_server->respondWith(first);
        login(client());
        m_server->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"2"})"));
        QCOMPARE(login(client()), QStringLiteral(R"(login "2")"));

        QCOMPARE(m_server->requests().size(), 2);
        const auto& first_ = m_server->requests().first();
        const auto& second = m_server->requests().last();
        QCOMPARE(second.header("cookie"), QByteArray());
        QCOMPARE(second.header("authorization"), QByteArray());
        // The second request is made exactly like the first.
        QCOMPARE(second.headers, first_.headers);
        QCOMPARE(second.body, first_.body);
    }

    void endsACallThatRunsTooLong_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("silent after the request") << u"silent"_s << u"client inactivity"_s;
        QTest::addRow("trickles a byte at a time") << u"trickle"_s << u"client total time"_s;
        QTest::addRow("endless body") << u"endless"_s << u"client too large"_s;
        QTest::addRow("closes mid-body") << u"truncated"_s << u"client transport"_s;
        // The limit holds for what the answer expands to, not for the few bytes sent.
        QTest::addRow("2 MiB compressed into a few KiB") << u"deflate bomb"_s << u"client too large"_s;
    }
    void endsACallThatRunsTooLong() {
        QFETCH(QString, peer);
        QFETCH(QString, outcome);
        QTimer feeder;
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            if (peer == u"truncated") {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"status\"");
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            if (peer == u"silent") {
                return;
            }
            if (peer == u"deflate bomb") {
                // zlib's stream, as Content-Encoding: deflate names it: qCompress's without its size prefix.
                const QByteArray body = qCompress(QByteArray(qsizetype{2} * 1024 * 1024, ' ')).mid(4);
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: deflate\r\n"
                    "Content-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
                return;
            }
            socket->write(peer == u"endless" ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
                                             : "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            QObject::connect(&feeder, &QTimer::timeout, socket, [socket, peer] {
                socket->write(peer == u"endless" ? QByteArray(qsizetype{16} * 1024, ' ') : QByteArray(" "));
            });
            feeder.start(peer == u"endless" ? 1 : 100);
        });
        QElapsedTimer elapsed;
        elapsed.start();
        // A cut answer is no limit's business: the patient client shows it ends as a transport error even on
        // a loaded machine, where the impatient one's 300 ms of silence could come first.
        QCOMPARE(login(peer == u"truncated" ? client() : impatientClient()), outcome);
        qInfo("failed after %lld ms", elapsed.elapsed());
        QVERIFY2(elapsed.elapsed() < qint64{5000} * timeScale(), "the call must end within its bounds");
        feeder.stop();

        // The client is still good for the next login.
        m_server->setHandler([](QSslSocket* socket, const TlsTestServer::Request&) {
            socket->write(
                TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"again"})"));
        });
        QCOMPARE(login(impatientClient()), QStringLiteral(R"(login "again")"));
    }

    void logsEachFailureOnceWithoutSecrets_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("reason"); // empty: a success, which logs no warning
        QTest::addRow("TLS failure") << u"wrong host"_s << u"client transport"_s << u"tolvane.network"_s
                                     << u"request failed: SSL handshake failed"_s;
        QTest::addRow("silence") << u"silent"_s << u"client inactivity"_s << u"tolvane.network"_s
                                 << u"stayed silent past the time limit"_s;
        QTest::addRow("over-size") << u"endless"_s << u"client too large"_s << u"tolvane.network"_s
                                   << u"larger than the limit"_s;
        QTest::addRow("refused redirect") << u"redirect"_s << u"client redirect"_s << u"tolvane.network"_s
                                          << u"another origin: https://localhost:"_s;
        QTest::addRow("bad JSON") << u"cut JSON"_s << u"format"_s << u"tolvane.login"_s << u"not JSON"_s;
        QTest::addRow("success") << u"ok"_s << u"user absent \"tok-secret\" absent"_s << QString()
                                 << QString();
    }
    void logsEachFailureOnceWithoutSecrets() {
        QFETCH(QString, peer);
        QFETCH(QString, outcome);
        QFETCH(QString, category);
        QFETCH(QString, reason);
        if (peer == u"wrong host") {
            m_server = std::make_unique<TlsTestServer>(u"wronghost.pem"_s);
            QVERIFY(m_server->listen());
        }
        const QByteArray token = R"("token":"tok-secret")";
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            if (peer == u"silent") {
                return;
            }
            if (peer == u"endless") {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" +
                              QByteArray(qsizetype{128} * 1024, ' '));
            } else if (peer == u"redirect") {
                socket->write("HTTP/1.1 307 Redirect\r\nLocation: https://localhost:" +
                              QByteArray::number(m_server->port()) + "/quarnel/login.php?" + token +
                              "\r\nContent-Length: 0\r\n\r\n");
            } else if (peer == u"cut JSON") {
                // Plain literals: moc counts the braces inside raw strings.
                socket->write(TlsTestServer::answer(200, "application/json",
                                                    "{\"status\":\"OK\",\"user\":{\"token\":\"tok-secr"));
            } else {
                socket->write(TlsTestServer::answer(200, "application/json",
                                                    "{\"status\":\"OK\",\"user\":{" + token + "}}"));
            }
        });
        const auto httpClient = peer == u"silent" || peer == u"endless" ? impatientClient() : client();
        {
            const LogCapture log;
            QCOMPARE(login(httpClient, u"ann"_s, u"hunter2-secret"_s), outcome);
            const auto warnings = LogCapture::warnings();
            if (reason.isEmpty()) {
                QVERIFY(warnings.isEmpty());
            } else {
                QCOMPARE(warnings.size(), 1);
                QCOMPARE(warnings.first().category, category);
                QVERIFY2(warnings.first().text.contains(reason), qPrintable(warnings.first().text));
            }
            QVERIFY(!LogCapture::anyContains(u"hunter2"_s));
            QVERIFY(!LogCapture::anyContains(u"tok-secr"_s));
        }
    }

    void signsInToAnIpv6Host() {
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHostIPv6));
        QVERIFY(m_server->host().startsWith(u"[::1]:"));
        m_server->respondWith(TlsTestServer::answer(200, "application/json", R"({"status":"OK","user":{}})"));
        QCOMPARE(login(client()), u"user absent absent absent"_s);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().header("host"), m_server->host().toLatin1());
    }

    // The connection is made while the user types; the login then finds it ready and makes no other.
    void aPreparedConnectionCarriesTheLogin() {
        m_server->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"ok"})"));
        const auto fresh = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa());
        LoginDataSourceImpl dataSource(fresh, m_server->host());
        dataSource.prepare();
        QTRY_COMPARE(m_server->encryptedConnections(), 1);
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty()); // nothing of a login before the press
        QCOMPARE(outcomeOf(dataSource.login(u"ann"_s, u"pw"_s)), uR"(login "ok")"_s);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->encryptedConnections(), 1);
        keepForever(fresh);
    }

    // A preparation that fails (the service is down) is silent, and the next press goes as it always did.
    void aFailedPreparationChangesNothing() {
        const auto port = m_server->port();
        m_server.reset();
        const auto fresh = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa());
        LoginDataSourceImpl dataSource(fresh, u"127.0.0.1:%1"_s.arg(port));
        dataSource.prepare();
        QTest::qWait(200);
        QCOMPARE(outcomeOf(dataSource.login(u"a"_s, u"b"_s)), u"client transport"_s);
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
        m_server->respondWith(
            TlsTestServer::answer(200, "application/json", R"({"status":"x","message":"up"})"));
        QCOMPARE(outcomeOf(dataSource.login(u"a"_s, u"b"_s)), uR"(login "up")"_s);
        keepForever(fresh);
    }

    void reportsARefusedConnectionAsAClientError() {
        const auto port = m_server->port();
        m_server.reset();
        LoginDataSourceImpl dataSource(client(), QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(outcomeOf(dataSource.login(u"a"_s, u"b"_s)), u"client transport"_s);
    }
};

QTEST_GUILESS_MAIN(TestLoginDataSource)
#include "test_login_datasource.moc"
