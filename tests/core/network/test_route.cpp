#include "core/await_blocking.h"
#include "core/network/network_watch.h"
#include "core/network/route.h"
#include "support/time_scale.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QUrl kAddressUrl(u"https://127.0.0.1:9/quarnel/login.php"_s);

/// The platform's proxy lookup as a PAC script would answer it: DIRECT, after `hangs` calls that hang
/// until released (as a lookup of an unreachable WPAD host does). Counts the calls.
struct Platform {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>(0);
    int hangs = 0;

    [[nodiscard]] PlatformProxyLookup lookup() const {
        return [calls = calls, release = release, hangs = hangs](const QNetworkProxyQuery&) {
            if (calls->fetch_add(1) < hangs) {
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
        Route{QHostAddress(u"192.0.2.7"_s)}.applyTo(request, url);
        QCOMPARE(request.url().host(), u"192.0.2.7"_s);
        QCOMPARE(request.url().port(), 8443);
        QCOMPARE(request.peerVerifyName(), u"login.example"_s);
        QCOMPARE(request.rawHeader("Host"), "login.example:8443");
        QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);

        QNetworkRequest byName;
        Route{}.applyTo(byName, url);
        QCOMPARE(byName.url(), url);
        QVERIFY(byName.peerVerifyName().isEmpty());
        QVERIFY(!byName.hasRawHeader("Host"));
    }

    // A platform lookup that never answers is not waited on by every later request: the one that ran out
    // of time drops it, and the next asks again.
    void aLookupPastItsDeadlineIsAskedAgain() {
        Platform platform;
        platform.hangs = 1;
        NetworkWatch watch;
        RoutePlanner planner(noEnvironment(platform), &watch);
        QCOMPARE(plan(planner, 200ms * timeScale()), std::nullopt);
        const auto route = plan(planner, 2s * timeScale());
        QVERIFY(route.has_value());
        QCOMPARE(route->address, std::nullopt);
        QCOMPARE(platform.calls->load(), 2);
        platform.release->release(); // the hung lookup ends, and what it finds is not kept over the newer
        QTest::qWait(100);
        QVERIFY(plan(planner, 1s).has_value());
        QCOMPARE(platform.calls->load(), 2);
    }

    // What was learnt is kept until the network changes, then asked for anew; a planner that is gone hears
    // no more of the network.
    void aNetworkChangeForgetsWhatWasLearnt() {
        Platform platform;
        NetworkWatch watch;
        auto planner = std::make_unique<RoutePlanner>(noEnvironment(platform), &watch);
        QVERIFY(plan(*planner, 2s).has_value());
        QVERIFY(plan(*planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 1);
        emit watch.changed(true);
        QVERIFY(plan(*planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 2);
        planner->forget(kAddressUrl);
        QVERIFY(plan(*planner, 2s).has_value());
        QCOMPARE(platform.calls->load(), 3);
        planner.reset();
        emit watch.changed(false); // nothing of the planner is reached
        QCOMPARE(platform.calls->load(), 3);
    }
};

QTEST_GUILESS_MAIN(TestRoute)
#include "test_route.moc"
