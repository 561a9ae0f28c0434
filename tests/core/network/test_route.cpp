#include "core/await_blocking.h"
#include "core/network/route.h"
#include "support/time_scale.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QUrl kAddressUrl(u"https://127.0.0.1:9/quarnel/login.php"_s);

/// The platform's proxy lookup as a PAC script would answer it: DIRECT, where the `hangs` calls after the
/// first `answered` hang until released (as a lookup of an unreachable WPAD host does). Counts the calls.
struct Platform {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>(0);
    int answered = 0;
    int hangs = 0;

    [[nodiscard]] PlatformProxyLookup lookup() const {
        return [calls = calls, release = release, answered = answered,
                hangs = hangs](const QNetworkProxyQuery&) {
            const int call = calls->fetch_add(1);
            if (call >= answered && call < answered + hangs) {
                release->acquire();
            }
            return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
        };
    }
};

SystemProxies noEnvironment(const Platform& platform) {
    return SystemProxies([](const char*) { return QByteArray(); }, platform.lookup());
}

std::optional<Route> plan(RoutePlanner& planner, std::chrono::milliseconds within) {
    return awaitBlocking(planner.plan(kAddressUrl, QDeadlineTimer(within)));
}

} // namespace

// The one owner of the way to an origin: what it plans, how long it keeps it, and what makes it forget.
class TestRoute : public QObject {
    Q_OBJECT

private slots:
    // A route to an address names the host everywhere a server reads it, and speaks HTTP/1.1, whose Host
    // header Qt sends as given (its HTTP/2 builds :authority from the address).
    void aRouteToAnAddressStillNamesTheHost() {
        const QUrl url(u"https://login.example:8443/quarnel/login.php"_s);
        QNetworkRequest request;
        Route{QHostAddress(u"192.0.2.7"_s)}.applyTo(request, url, false);
        QCOMPARE(request.url().host(), u"192.0.2.7"_s);
        QCOMPARE(request.url().port(), 8443);
        QCOMPARE(request.peerVerifyName(), u"login.example"_s);
        QCOMPARE(request.rawHeader("Host"), "login.example:8443");
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);

        QNetworkRequest byName;
        Route{}.applyTo(byName, url, false);
        QCOMPARE(byName.url(), url);
        QVERIFY(byName.peerVerifyName().isEmpty());
        QVERIFY(!byName.hasRawHeader("Host"));
    }

    // A platform lookup that hangs (an unreachable WPAD host) is not asked again until it returns: asking
    // again would only queue behind it. Meanwhile a plan fails at once, or takes the origin's last decision;
    // once it returns, what it found serves.
    void aLookupPastItsDeadlineIsNotAskedAgainUntilItReturns_data() {
        QTest::addColumn<bool>("decidedBefore");
        QTest::addRow("nothing decided before: fails at once") << false;
        QTest::addRow("decided before: that decision serves") << true;
    }
    void aLookupPastItsDeadlineIsNotAskedAgainUntilItReturns() {
        QFETCH(bool, decidedBefore);
        Platform platform;
        platform.answered = decidedBefore ? 1 : 0;
        platform.hangs = 1;
        RoutePlanner planner(noEnvironment(platform));
        if (decidedBefore) {
            QVERIFY(plan(planner, 2s * timeScale()).has_value());
            planner.forgetAll(); // as at a network change
        }
        const int calls = platform.answered + 1;
        QCOMPARE(plan(planner, 200ms * timeScale()), std::nullopt); // the lookup that hangs
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(plan(planner, 5s * timeScale()).has_value(), decidedBefore);
        QVERIFY(clock.elapsed() < 1000 * timeScale());
        QCOMPARE(platform.calls->load(), calls);
        platform.release->release();
        QTRY_VERIFY(plan(planner, 1s).has_value());
        QCOMPARE(platform.calls->load(), calls);
    }

    // A route lives for its lifetime, then is planned again: where "localhost" names ::1 first and IPv6 SYNs
    // are dropped (broken_ipv6.sh), the race leads to 127.0.0.1; once IPv6 works again, a route kept past its
    // lifetime would still connect by the address, where the name's first address now answers.
    void aRouteIsPlannedAgainPastItsLifetime() {
        const auto addresses = QHostInfo::fromName(u"localhost"_s).addresses();
        if (addresses.size() < 2 || addresses.first().protocol() != QAbstractSocket::IPv6Protocol) {
            QSKIP("localhost does not name ::1 first: run this function through broken_ipv6.sh");
        }
        QTcpServer ipv4;
        QVERIFY(ipv4.listen(QHostAddress::LocalHost));
        QTcpServer ipv6;
        QVERIFY(ipv6.listen(QHostAddress::LocalHostIPv6, ipv4.serverPort()));
        const QUrl url(u"https://localhost:%1/quarnel/login.php"_s.arg(ipv4.serverPort()));
        const std::chrono::milliseconds lifetime = 1s * timeScale();
        RoutePlanner planner(SystemProxies([](const char*) { return QByteArray(); },
                                           [](const QNetworkProxyQuery&) {
                                               return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
                                           }),
                             lifetime);
        const auto planned = [&] {
            return awaitBlocking(planner.plan(url, QDeadlineTimer(5s * timeScale())));
        };
        QCOMPARE(planned().value_or(Route{}).address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(QProcess::execute(u"ip6tables"_s,
                                   {u"-D"_s, u"OUTPUT"_s, u"-p"_s, u"tcp"_s, u"--syn"_s, u"-j"_s, u"DROP"_s}),
                 0);
        const auto restore = qScopeGuard([] {
            QProcess::execute(u"ip6tables"_s,
                              {u"-A"_s, u"OUTPUT"_s, u"-p"_s, u"tcp"_s, u"--syn"_s, u"-j"_s, u"DROP"_s});
        });
        QCOMPARE(planned().value_or(Route{}).address, QHostAddress(QHostAddress::LocalHost)); // kept
        QTest::qWait(static_cast<int>(lifetime.count()) + 200);
        QCOMPARE(planned().value_or(Route{QHostAddress()}).address,
                 std::nullopt); // by name: ::1 answered first
    }

    // What was learnt is kept until forgotten (each route for its lifetime), then asked for anew.
    void whatWasLearntIsKeptUntilForgotten() {
        Platform platform;
        RoutePlanner planner(noEnvironment(platform));
        QVERIFY(plan(planner, 2s).has_value());
        QVERIFY(plan(planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 1);
        planner.forgetAll();
        QVERIFY(plan(planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 2);
        planner.forget(kAddressUrl);
        QVERIFY(plan(planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 3);
    }
};

QTEST_GUILESS_MAIN(TestRoute)
#include "test_route.moc"
