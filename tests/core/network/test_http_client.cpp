/*
 * Runs the HTTP client against a TLS server on loopback and compares each call's end, put as a
 * short text such as "status 200" or "client transport", with the expected one. A new listening
 * server is made before each test function and data row and destroyed after it, so the requests
 * and connections it counts belong to that row alone. A test first installs the peer's behaviour,
 * then posts and waits for the outcome, then reads what the server recorded. The last tests
 * replace the proxy lookup, name lookup and connecting steps with scripted ones to force cases
 * that loopback alone would not give.
 */
#include "core/network/address_race.h"
#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "support/client_outcome.h"
#include "support/cpu_hog.h"
#include "support/log_capture.h"
#include "support/peer_script.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/time_scale.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Builds a complete answer without a body. The extra headers go in as they are, so each must bring
// its own "\r\n"; without it, it would run into Content-Length, which tells the client that
// nothing follows.
QByteArray headOnly(int status, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" + extraHeaders +
           "Content-Length: 0\r\n\r\n";
}

const QByteArray kRefusal = R"({"status":"x","message":"m"})";
const HttpHeaders kJson{{"Content-Type", "application/json"}};

} // namespace

// The client on its own against a real TLS peer on loopback: what it sends, what it trusts, which redirects
// it follows, its bounds, and what it reports of each.
class TestHttpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<TlsTestServer> m_server;

    // Reads the server's host at the time of the call, so a post after restartServer() goes to the
    // new server. It needs a live m_server: tests that reset it save the host or port first and
    // call postCredentials themselves.
    QString post(const std::shared_ptr<QtHttpClient>& client) {
        return postCredentials(client, m_server->host());
    }

    // The new server starts with no handler from the old one and no recorded requests. If
    // listening fails, QVERIFY marks the test as failed but returns from this helper alone.
    void restartServer(const QString& certificate = u"server.pem"_s) {
        m_server = std::make_unique<TlsTestServer>(certificate);
        QVERIFY(m_server->listen());
    }

private slots:
    // Qt Test calls this before each data row too, not once per function, so rows share no server
    // state.
    void init() { restartServer(); }
    void cleanup() { m_server.reset(); }

    void sendsTheBodyAsUtf8Json() {
        m_server->setHandler(scripted(PeerScript::Ok));
        // The text has 20 characters but 21 bytes in UTF-8, since the accented letter takes two. A
        // length counted in characters would cut off the closing brace. The blanks around the name
        // must arrive as well.
        const QString body = u"{\"username\":\" Zo\u00eb \"}"_s;
        QCOMPARE(outcomeOf(testClient()->post(QUrl(u"https://"_s + m_server->host() + u"/p"_s), kJson, body)),
                 uR"(status 200 {"status":"x","message":"ok"})"_s);
        QCOMPARE(m_server->requests().size(), 1);
        const auto& request = m_server->requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/p");
        QCOMPARE(request.body, body.toUtf8());
        // The caller passed plain "application/json"; the charset is added on the way out.
        QCOMPARE(request.header("content-type"), "application/json; charset=utf-8");
        QCOMPARE(request.header("content-length"), QByteArray::number(body.toUtf8().size()));
        // The length is known before sending, so the body must not go out in chunks.
        QVERIFY(request.header("transfer-encoding").isEmpty());
    }

    // Whatever error Qt attaches to a status of its own, a complete answer is a result with its status.
    void reportsEveryStatusOfACompleteAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome");
        for (const int status :
             {201, 400, 403, 404, 405, 408, 409, 410, 413, 415, 418, 429, 500, 501, 502, 503, 504, 599}) {
            QTest::addRow("%d", status)
                << TlsTestServer::answer(status, "application/json", kRefusal) << u"status %1"_s.arg(status);
        }
        // These statuses have no body by definition, so the answer ends at the blank line although
        // no Content-Length says so. A client that waited for a body would run into a time limit
        // instead.
        for (const int status : {204, 304}) {
            QTest::addRow("%d without a body", status)
                << QByteArray("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n\r\n")
                << u"status %1"_s.arg(status);
        }
        // A redirect status that names no target leaves nothing to follow, so it is reported like
        // any other status.
        for (const int status : {300, 301, 302, 303, 307, 308}) {
            QTest::addRow("%d without Location", status) << headOnly(status) << u"status %1"_s.arg(status);
        }
        // Not followed: they would turn the POST into a GET without its body.
        for (const int status : {301, 302, 303}) {
            QTest::addRow("%d with Location", status)
                << headOnly(status, "Location: /elsewhere\r\n") << u"status %1"_s.arg(status);
        }
        QTest::addRow("401 without a challenge")
            << TlsTestServer::answer(401, "application/json", kRefusal) << u"status 401"_s;
        // A challenge must not draw a second request with credentials; the test function's count
        // of one request covers that.
        QTest::addRow("401 with a challenge")
            << headOnly(401, "WWW-Authenticate: Basic realm=\"x\"\r\n") << u"status 401"_s;
        QTest::addRow("407 with a challenge")
            << headOnly(407, "Proxy-Authenticate: Basic realm=\"x\"\r\n") << u"status 407"_s;
        QTest::addRow("407 without a challenge") << headOnly(407) << u"status 407"_s;
        // Promises 100 bytes and sends 9. The 200 has already been read by then, yet the outcome
        // must be the transport error and not the status.
        QTest::addRow("cut mid-body after a 200 status line")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\"")
            << u"client transport"_s;
    }
    void reportsEveryStatusOfACompleteAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        // The text of the answer also steers the peer: where it says Connection: close, the
        // handler hangs up after writing. In the cut row the client would otherwise wait for the
        // missing 91 bytes until a limit ended the call.
        const bool closes = answer.contains("Connection: close");
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            socket->write(answer);
            if (closes) {
                // Qt closes the socket once the pending bytes are written, so the client still
                // gets the part of the answer that was sent.
                socket->disconnectFromHost();
            }
        });
        QCOMPARE(post(testClient()), outcome);
        // Neither a status such as 408 or 503 nor a broken answer may make anything below the
        // client send the POST again.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Repeated headers reach the caller joined, as HTTP reads them: one list.
    void joinsRepeatedHeaders() {
        m_server->respondWith("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
        // Takes the response itself rather than its outcome text, because the headers are what is
        // checked here.
        const auto answer = awaitBlocking(
            testClient()->post(QUrl(u"https://"_s + m_server->host() + u"/p"_s), kJson, u"{}"_s));
        // The name is asked for in capitals, though it was sent in mixed case: lookup ignores
        // case.
        QCOMPARE(answer.header("CONTENT-TYPE").value_or("absent"), "application/json, text/plain");
        QVERIFY(!answer.header("x-absent"));
        // Where the headers arrive apart, header() joins them itself.
        const HttpResponse apart{200, {{"A", "1"}, {"b", "2"}, {"a", "3"}}, {}};
        // "A" gives 1, "b" is passed over and "a" gives 3, in the order they came. The joint is a
        // bare comma here, while the answer from the network above has a comma and a blank.
        QCOMPARE(apart.header("a").value_or("absent"), "1,3");
    }

    void refusesAPeerItCannotTrust_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("oldTlsOnly");
        QTest::addRow("self-signed") << u"untrusted.pem"_s << false;
        QTest::addRow("untrusted CA") << u"othersigned.pem"_s << false;
        QTest::addRow("wrong host") << u"wronghost.pem"_s << false;
        QTest::addRow("expired") << u"expired.pem"_s << false;
        // Serves the same certificate as the good peer, so the protocol version is the one thing
        // left to refuse.
        QTest::addRow("TLS 1.1 only") << u"server.pem"_s << true;
    }
    void refusesAPeerItCannotTrust() {
        QFETCH(QString, certificate);
        QFETCH(bool, oldTlsOnly);
        // restartServer() would listen at once; here the protocol has to be restricted between
        // making the server and listening.
        m_server = std::make_unique<TlsTestServer>(certificate);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (oldTlsOnly) {
            m_server->restrictProtocol(QSsl::TlsV1_1);
        }
        QT_WARNING_POP
        QVERIFY(m_server->listen());
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(testClient()), u"client transport"_s);
        QVERIFY(m_server->requests().isEmpty()); // the credentials never left

        // The same client still reaches a peer it trusts.
        restartServer();
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(testClient()), u"status 200"_s);
    }

    void neverRepostsToAnotherOrigin_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location"); // %1 stands for the port
        QTest::addColumn<int>("requests");
        // The first request and five followed redirects; the sixth redirect is refused.
        QTest::addRow("307 loop") << 307 << u"https://127.0.0.1:%1/quarnel/login.php"_s << 6;
        QTest::addRow("308 loop, relative") << 308 << u"/quarnel/login.php"_s << 6;
        // The same server could be reached under this name, so a followed redirect would show up
        // as a second request. The origin is judged by the host as written, not by the address it
        // leads to.
        QTest::addRow("another host") << 307 << u"https://localhost:%1/quarnel/login.php"_s << 1;
        // Had the client tried this port, the call would end as a transport error; "client
        // redirect" shows that it was refused before connecting.
        QTest::addRow("another port") << 308 << u"https://127.0.0.1:1/quarnel/login.php"_s << 1;
        QTest::addRow("plain HTTP") << 307 << u"http://127.0.0.1:%1/quarnel/login.php"_s << 1;
        // Such a target takes over the scheme of the request, so it has to be resolved before its
        // origin can be compared.
        QTest::addRow("scheme-relative to another host") << 307 << u"//localhost:%1/x"_s << 1;
    }
    void neverRepostsToAnotherOrigin() {
        QFETCH(int, status);
        QFETCH(QString, location);
        QFETCH(int, requests);
        // QString::arg() logs a warning when the text has no place marker, so rows without %1 skip
        // it.
        const QByteArray target =
            location.contains(u"%1") ? location.arg(m_server->port()).toUtf8() : location.toUtf8();
        m_server->respondWith("HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + target +
                              "\r\nContent-Length: 0\r\n\r\n");
        // A refused origin and too many hops end in the same outcome; the request count below
        // tells them apart, 1 against 6.
        QCOMPARE(post(testClient()), u"client redirect"_s);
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
        // Loads the processor until the function returns, so all the rounds below run under
        // pressure.
        const CpuHog hog;
        // The handler reads this by reference: the loop below sets how long the chain is before
        // each post.
        int hops = 0;
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request& request) {
            // "/hop/" is five characters long, so "/hop/3" gives 3. The login path has no such
            // prefix and counts as hop 0.
            const int hop = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() : 0;
            if (hop < hops) {
                // Relative and absolute targets by turns.
                const QByteArray next = "/hop/" + QByteArray::number(hop + 1);
                // Hop 0 answers with "/hop/1", hop 1 with the full https address of "/hop/2", hop
                // 2 again with a path alone.
                const QByteArray location =
                    hop % 2 ? "https://127.0.0.1:" + QByteArray::number(m_server->port()) + next : next;
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
            } else {
                socket->write(TlsTestServer::answer(200, "application/json", kRefusal));
            }
        });
        const QByteArray body = kTestCredentials;
        // One round makes 2 + 3 + 4 + 5 + 6 = 20 requests, so 50 rounds make 1000 for each status.
        // Where time is scaled up, 2 rounds make 40.
        const int rounds = timeScale() > 1 ? 2 : 50;
        for (int round = 0; round < rounds; ++round) {
            // Five is the longest chain the client follows, as the loop rows of the previous test
            // show; a sixth hop would end as "client redirect".
            for (hops = 1; hops <= 5; ++hops) {
                // The server's list grows over all the rounds, so the size before the post marks
                // where this chain's requests begin.
                const auto before = m_server->requests().size();
                QCOMPARE(post(testClient()), u"status 200"_s);
                const auto seen = m_server->requests().mid(before);
                // One request for the login path and one for each hop. A POST sent twice makes the
                // slice longer, even if the final status is still 200.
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

    void nothingCarriesOverBetweenRequests_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addRow("a cookie") << QByteArray(
            "HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/; Secure\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            QByteArray::number(kRefusal.size()) + "\r\n\r\n" + kRefusal);
        QTest::addRow("an authentication challenge")
            << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                          "Content-Length: 0\r\n\r\n");
        // This answer also allows caching, so it checks as well that the second POST is not
        // answered from a store.
        QTest::addRow("strict transport security")
            << QByteArray("HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=600\r\n"
                          "Cache-Control: max-age=600\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(kRefusal.size()) + "\r\n\r\n" + kRefusal);
    }
    void nothingCarriesOverBetweenRequests() {
        QFETCH(QByteArray, first);
        m_server->respondWith(first);
        // The outcome differs between the rows and does not matter here; the call serves to hand
        // the client the first answer.
        post(testClient());
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(testClient()), u"status 200"_s);

        // Two in all: the challenge drew no repeat of the first request, and the second was really
        // sent.
        QCOMPARE(m_server->requests().size(), 2);
        const auto& firstRequest = m_server->requests().first();
        const auto& second = m_server->requests().last();
        QCOMPARE(second.header("cookie"), QByteArray());
        QCOMPARE(second.header("authorization"), QByteArray());
        // The second request is made exactly like the first.
        QCOMPARE(second.headers, firstRequest.headers);
        QCOMPARE(second.body, firstRequest.body);
    }

    void endsACallThatRunsTooLong_data() {
        QTest::addColumn<PeerScript>("peer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("patient");
        QTest::addRow("silent after the request") << PeerScript::Silent << u"client inactivity"_s << false;
        // Each byte breaks the silence, so the inactivity limit does not end this call; the limit
        // on the whole call has to.
        QTest::addRow("trickles a byte at a time") << PeerScript::Trickle << u"client total time"_s << false;
        QTest::addRow("endless body") << PeerScript::Endless << u"client too large"_s << false;
        // A cut answer is no limit's business: the patient client shows it ends as a transport error even on
        // a loaded machine, where the impatient one's silence bound could come first.
        QTest::addRow("closes mid-body") << PeerScript::Truncated << u"client transport"_s << true;
        // The limit holds for what the answer expands to, not for the few bytes sent.
        QTest::addRow("2 MiB compressed into a few KiB")
            << PeerScript::DeflateBomb << u"client too large"_s << false;
    }
    void endsACallThatRunsTooLong() {
        QFETCH(PeerScript, peer);
        QFETCH(QString, outcome);
        QFETCH(bool, patient);
        m_server->setHandler(scripted(peer));
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(post(patient ? testClient() : impatientTestClient()), outcome);
        qInfo("failed after %lld ms", elapsed.elapsed());
        // Catches a call that ends with the right outcome but far too late. The bound grows with
        // the time scale, as slow runs need.
        QVERIFY2(elapsed.elapsed() < qint64{5000} * timeScale(), "the call must end within its bounds");
        m_server->dropConnections(); // and with them any feeding

        // The client is still good for the next request.
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(impatientTestClient()), u"status 200"_s);
    }

    void logsEachFailureOnceWithoutSecrets_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<PeerScript>("peer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addRow("TLS failure") << u"wronghost.pem"_s << PeerScript::Ok << u"client transport"_s
                                     << u"the request failed: SSL handshake failed"_s;
        QTest::addRow("silence") << u"server.pem"_s << PeerScript::Silent << u"client inactivity"_s
                                 << u"stayed silent past the time limit"_s;
        QTest::addRow("over-size") << u"server.pem"_s << PeerScript::Endless << u"client too large"_s
                                   << u"larger than the limit"_s;
    }
    void logsEachFailureOnceWithoutSecrets() {
        QFETCH(QString, certificate);
        QFETCH(PeerScript, peer);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        // init() has already started a server with the default certificate; this puts one with the
        // row's certificate in its place.
        restartServer(certificate);
        m_server->setHandler(scripted(peer));
        // The object looks unused, but it has to exist before the post: the static calls below
        // read what was logged meanwhile.
        const LogCapture log;
        // Posts a body of its own rather than the usual credentials, so that the log can be
        // searched for a known password.
        QCOMPARE(outcomeOf(impatientTestClient()->post(QUrl(u"https://"_s + m_server->host() + u"/p"_s),
                                                       kJson, uR"({"password":"hunter2-secret"})"_s)),
                 outcome);
        const auto warnings = LogCapture::warnings();
        // One failed call gives one warning, even though several layers see the failure.
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().category, u"tolvane.network"_s);
        QVERIFY2(warnings.first().text.contains(reason), qPrintable(warnings.first().text));
        // Looks for the beginning of the password, so a shortened copy in the log fails as well.
        QVERIFY(!LogCapture::anyContains(u"hunter2"_s));
    }

    // A refused redirect is logged by its origin alone: what follows may carry a secret.
    void logsARefusedRedirectByItsOrigin() {
        m_server->respondWith(
            "HTTP/1.1 307 Redirect\r\nLocation: https://localhost:" + QByteArray::number(m_server->port()) +
            "/quarnel/login.php?token=tok-secret\r\nContent-Length: 0\r\n\r\n");
        const LogCapture log;
        QCOMPARE(post(testClient()), u"client redirect"_s);
        const auto warnings = LogCapture::warnings();
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().category, u"tolvane.network"_s);
        // The text must go as far as the host and the colon before the port, enough to tell where
        // the redirect led.
        QVERIFY2(warnings.first().text.contains(u"another origin: https://localhost:"_s),
                 qPrintable(warnings.first().text));
        // The marker is cut short on purpose: a log line that shortens the token would still be
        // found.
        QVERIFY(!LogCapture::anyContains(u"tok-secr"_s));
    }

    void reachesAnIpv6Host() {
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHostIPv6));
        // An IPv6 address in a URL needs brackets, or its colons could not be told from the one
        // before the port.
        QVERIFY(m_server->host().startsWith(u"[::1]:"));
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(testClient()), u"status 200"_s);
        QCOMPARE(m_server->requests().size(), 1);
        // The Host header must keep both the brackets and the port.
        QCOMPARE(m_server->requests().first().header("host"), m_server->host().toLatin1());
    }

    // The connection is made ahead; the request then finds it ready and makes no other.
    void aPreparedConnectionCarriesTheRequest() {
        m_server->setHandler(scripted(PeerScript::Ok));
        const auto fresh = keptTestClient();
        fresh->prepare(QUrl(u"https://"_s + m_server->host() + u"/quarnel/login.php"_s));
        // Waits until the handshake is done, so that the post below cannot overtake the
        // preparation and open the connection itself.
        QTRY_COMPARE(m_server->encryptedConnections(), 1);
        // Gives a stray request time to arrive; checked at once, the list could be empty merely
        // because the request was still on its way.
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty()); // nothing of a request before it is made
        QCOMPARE(post(fresh), u"status 200"_s);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->encryptedConnections(), 1);
    }

    // A preparation that fails (the service is down) is silent, and the next request goes as it always did.
    void aFailedPreparationChangesNothing() {
        // Saved before the server goes, because the new server must listen on the same port for
        // the client to meet the same origin again.
        const auto port = m_server->port();
        m_server.reset();
        const auto fresh = keptTestClient();
        const QString host = u"127.0.0.1:%1"_s.arg(port);
        fresh->prepare(QUrl(u"https://"_s + host + u"/quarnel/login.php"_s));
        // Lets the failed preparation come to its end before the post, so that the two do not
        // overlap.
        QTest::qWait(200);
        // There is no server to ask for its host now, so post() cannot be used.
        QCOMPARE(postCredentials(fresh, host), u"client transport"_s);
        m_server = std::make_unique<TlsTestServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(fresh), u"status 200"_s);
    }

    // A service that takes 5 s over its answer on a live connection, kept from an earlier login, is waited
    // for: it acknowledged the request, so nothing is sent again.
    void aSlowServiceOnAKeptConnectionGetsOneRequest() {
        const auto client = keptTestClient();
        m_server->setHandler(scripted(PeerScript::Ok));
        // Leaves the client with a live connection, which the second post is to use.
        QCOMPARE(post(client), u"status 200"_s);
        m_server->setHandler([](QSslSocket* socket, const TlsTestServer::Request&) {
            // The socket is the timer's context: if it is destroyed within the 5 s, the callback
            // does not run and nothing is written to a dead socket.
            QTimer::singleShot(5000, Qt::PreciseTimer, socket, [socket] {
                socket->write(TlsTestServer::answer(200, "application/json", kRefusal));
            });
        });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(post(client), u"status 200"_s);
        // Shows that the result came from the delayed answer. The 100 ms below 5 s leave room for
        // timer inaccuracy.
        QVERIFY2(clock.elapsed() >= 4900, qPrintable(QString::number(clock.elapsed())));
        // One request for each of the two posts; a resend during the wait would make it three.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->encryptedConnections(), 1);
    }

    // A platform proxy lookup belongs to the network it started on: one that hangs there, past the press
    // that waited for it, neither holds up the lookup on the next network nor decides for it.
    void aLookupThatHangsDoesNotDecideForTheNextNetwork() {
        // The counter and the semaphore are shared because the platform function holds copies of
        // both and may outlive this test's locals while a lookup hangs.
        const auto calls = std::make_shared<std::atomic<int>>(0);
        const auto release = std::make_shared<QSemaphore>(0);
        // A failing QCOMPARE returns early; the guard still frees the blocked lookup then, which
        // would otherwise wait for ever.
        const auto releaseAtEnd = qScopeGuard([&] { release->release(); });
        const PlatformProxyLookup platform = [calls, release](const QNetworkProxyQuery&) {
            // fetch_add returns the value before adding: the first lookup sees 0 and blocks, the
            // second sees 1 and answers at once. The counter is atomic because lookups may run on
            // another thread.
            if (calls->fetch_add(1) == 0) {
                release->acquire(); // the old network's WPAD host never answers
            }
            return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
        };
        const auto watch = std::make_shared<NetworkWatch>();
        // The short total time ends the first post soon, while its lookup still hangs.
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{.total = 1s * timeScale()},
                                                     testCa(), QList<QByteArray>{}, platform, watch);
        keepForever(client);
        m_server->setHandler(scripted(PeerScript::Ok));
        QCOMPARE(post(client), u"client total time"_s);
        // The test emits the signal itself, in place of a real change of network. The first lookup
        // is still blocked at this point.
        emit watch->changed(true);
        QCOMPARE(post(client), u"status 200"_s); // the platform answers on the new network
        // The second post started a lookup of its own; waiting for the hanging one would have left
        // the count at 1 and run out of time.
        QCOMPARE(calls->load(), 2);
    }

    // A 421 through a raced address says the address is not where the name is served: the request goes
    // once more, whole, by name, through the proxy decision the origin has (direct here), and that answer
    // is the result.
    void aMisdirectedAnswerAtAnAddressIsSentAgainByName() {
        int answered = 0;
        m_server->setHandler([&](QSslSocket* socket, const TlsTestServer::Request&) {
            // The count goes up before the comparison, so the first request gets the 421 and later
            // ones get 200.
            socket->write(++answered == 1 ? headOnly(421)
                                          : TlsTestServer::answer(200, "application/json", kRefusal));
        });
        NetworkPlatform platform;
        platform.proxies = [](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
        };
        // "localhost" names an address that fails first, then the server's: the race leads to the second.
        platform.connector.lookup = [](const QString&, QObject* context,
                                       const AddressConnector::Resolved& resolved) {
            // The addresses come from the event loop, after the lookup call has returned, and not
            // at all if the context is destroyed first.
            QTimer::singleShot(0, context, [resolved] {
                resolved({QHostAddress(u"192.0.2.1"_s), QHostAddress(QHostAddress::LocalHost)});
            });
        };
        platform.connector.connect = [](const QHostAddress& address, quint16,
                                        const AddressConnector::Done& done) -> std::unique_ptr<QObject> {
            auto attempt = std::make_unique<QObject>();
            AddressRace::reportFromTheEventLoop(attempt.get(), done,
                                                address == QHostAddress(QHostAddress::LocalHost));
            return attempt;
        };
        auto client = std::make_shared<QtHttpClient>(QtHttpClient::Limits{}, testCa(), QList<QByteArray>{},
                                                     std::move(platform));
        keepForever(client);
        // Uses a name because the server's own host is an address literal, which would leave
        // nothing to look up and no second way by name.
        QCOMPARE(postCredentials(client, u"localhost:%1"_s.arg(m_server->port())), u"status 200"_s);
        QCOMPARE(m_server->requests().size(), 2);
        for (const auto& request : m_server->requests()) {
            // The request sent to the raced address must carry the name as well, not the address,
            // so both requests look alike to the server.
            QCOMPARE(request.header("host"), u"localhost:%1"_s.arg(m_server->port()).toLatin1());
            QCOMPARE(request.body, QByteArray(kTestCredentials));
        }
    }

    void reportsARefusedConnectionAsATransportError() {
        // Copied while the server still lives; afterwards nothing listens on that port and the
        // connection is refused.
        const QString host = m_server->host();
        m_server.reset();
        QCOMPARE(postCredentials(testClient(), host), u"client transport"_s);
    }
};

// Gives the tests an event loop without needing a display. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
