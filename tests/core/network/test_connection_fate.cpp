#include "core/await_blocking.h"
#include "core/network/address_race.h"
#include "core/network/connection_fate.h"
#include "core/network/generations.h"
#include "core/network/network_watch.h"
#include "core/network/service_way.h"
#include "support/time_scale.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <atomic>
#include <memory>
#include <set>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tolvane::Ending)
Q_DECLARE_METATYPE(tolvane::Forget)
Q_DECLARE_METATYPE(tolvane::SendAgain)

namespace {

const QUrl kByName(u"https://login.example:8443/quarnel/login.php"_s);
const QUrl kOther(u"https://other.example/"_s);

/// The platform as the way sees it, with no socket: a proxy lookup that says DIRECT, and a resolver whose
/// first address fails, so that every name's route is a raced address. Counts what is asked.
struct Counted {
    std::shared_ptr<std::atomic<int>> proxyLookups = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<int> addressLookups = std::make_shared<int>(0);

    [[nodiscard]] NetworkPlatform platform(std::shared_ptr<NetworkWatch> watch = nullptr) const {
        NetworkPlatform platform;
        platform.proxies = [calls = proxyLookups](const QNetworkProxyQuery&) {
            ++*calls;
            return QList<QNetworkProxy>{QNetworkProxy::NoProxy};
        };
        platform.connector.lookup = [calls = addressLookups](const QString&, QObject*,
                                                             const AddressConnector::Resolved& resolved) {
            ++*calls;
            resolved({QHostAddress(u"192.0.2.1"_s), QHostAddress(u"192.0.2.2"_s)});
        };
        platform.connector.connect = [](const QHostAddress& address, quint16,
                                        const AddressConnector::Done& done) -> std::unique_ptr<QObject> {
            auto attempt = std::make_unique<QObject>();
            AddressRace::reportFromTheEventLoop(attempt.get(), done, address == QHostAddress(u"192.0.2.2"_s));
            return attempt;
        };
        platform.watch = std::move(watch);
        return platform;
    }
};

std::optional<Route> plan(ServiceWay& way, const QUrl& url) {
    return awaitBlocking(way.planner().plan(url, QDeadlineTimer(5s * timeScale())));
}

/// A way whose environment names no proxy, whatever the machine's does.
std::unique_ptr<ServiceWay> wayOn(const NetworkPlatform& platform) {
    return std::make_unique<ServiceWay>(ServiceWay::Settings{}, QList<QSslCertificate>{}, QList<QByteArray>{},
                                        platform);
}

} // namespace

// What follows each way an exchange ends: the table, and the way applying it. No row needs a socket.
class TestConnectionFate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            qunsetenv(name);
        }
    }

    void eachEndingHasItsFate_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<Forget>("forget");
        QTest::addColumn<bool>("newGeneration");
        QTest::addColumn<SendAgain>("sendAgain");
        std::set<Ending> rows;
        const auto row = [&rows](Ending ending, Forget forget, bool newGeneration, SendAgain sendAgain) {
            rows.insert(ending);
            QTest::addRow("%s", nameOf(ending).data()) << ending << forget << newGeneration << sendAgain;
        };
        row(Ending::Answered, Forget::Nothing, false, SendAgain::No);
        row(Ending::NotOkAtAddress, Forget::Address, false, SendAgain::No);
        row(Ending::MisdirectedAtAddress, Forget::Address, false, SendAgain::ByName);
        row(Ending::TotalTime, Forget::Route, true, SendAgain::No);
        row(Ending::Silence, Forget::Route, true, SendAgain::No);
        row(Ending::Undelivered, Forget::Route, true, SendAgain::Afresh);
        row(Ending::Stranded, Forget::Route, true, SendAgain::No);
        row(Ending::Transport, Forget::Route, true, SendAgain::No);
        row(Ending::TooLarge, Forget::Nothing, true, SendAgain::No);
        row(Ending::PinRefused, Forget::Route, true, SendAgain::No);
        row(Ending::Prepared, Forget::Nothing, false, SendAgain::No);
        row(Ending::PreparationFailed, Forget::Route, true, SendAgain::No);
        row(Ending::PreparationSlow, Forget::Route, true, SendAgain::No);
        row(Ending::NetworkChanged, Forget::EveryRoute, true, SendAgain::No);
        QCOMPARE(rows.size(), kEndings); // every ending is here
    }
    void eachEndingHasItsFate() {
        QFETCH(Ending, ending);
        QFETCH(Forget, forget);
        QFETCH(bool, newGeneration);
        QFETCH(SendAgain, sendAgain);
        const Fate& fate = fateOf(ending);
        QCOMPARE(fate.forget, forget);
        QCOMPARE(fate.newGeneration, newGeneration);
        QCOMPARE(fate.sendAgain, sendAgain);
        QVERIFY(!fate.why.empty());
        // Only an ending that proves the request never arrived, or that the service named another way,
        // sends it again.
        QCOMPARE(fate.sendAgain == SendAgain::Afresh, ending == Ending::Undelivered);
    }

    // The way applies each row as it reads: what is asked of the platform again after the ending shows what
    // was forgotten.
    void theWayForgetsWhatTheFateSays_data() {
        QTest::addColumn<Ending>("ending");
        for (std::size_t i = 0; i < kEndings; ++i) {
            const auto ending = static_cast<Ending>(i);
            QTest::addRow("%s", nameOf(ending).data()) << ending;
        }
    }
    void theWayForgetsWhatTheFateSays() {
        QFETCH(Ending, ending);
        const Counted counted;
        const auto way = wayOn(counted.platform());
        QCOMPARE(plan(*way, kByName).value_or(Route{}).address, QHostAddress(u"192.0.2.2"_s));
        QVERIFY(plan(*way, kOther).has_value());
        QCOMPARE(*counted.addressLookups, 2);
        QCOMPARE(counted.proxyLookups->load(), 2);

        QCOMPARE(way->settle(kByName, ending, nullptr), fateOf(ending).sendAgain);
        QVERIFY(plan(*way, kByName).has_value());
        QVERIFY(plan(*way, kOther).has_value());
        const Forget forget = fateOf(ending).forget;
        const int others = forget == Forget::EveryRoute ? 1 : 0;
        QCOMPARE(*counted.addressLookups, 2 + (forget == Forget::Nothing ? 0 : 1) + others);
        QCOMPARE(counted.proxyLookups->load(),
                 2 + (forget == Forget::Route || forget == Forget::EveryRoute ? 1 : 0) + others);
    }

    // The platform telling of a change is a network change: every route is planned anew, by name and by
    // address alike, before anyone hears of it.
    void aNetworkChangeForgetsEveryRouteBeforeItIsTold() {
        const Counted counted;
        const auto watch = std::make_shared<NetworkWatch>();
        const auto way = wayOn(counted.platform(watch));
        QVERIFY(plan(*way, kByName).has_value());
        QVERIFY(plan(*way, kOther).has_value());
        int heard = 0;
        connect(way->network(), &NetworkWatch::changed, this, [&] {
            ++heard;
            QVERIFY(plan(*way, kByName).has_value()); // planned anew by the time it is told
        });
        emit watch->changed(true);
        QCOMPARE(heard, 1);
        QVERIFY(plan(*way, kOther).has_value());
        QCOMPARE(*counted.addressLookups, 4);
        QCOMPARE(counted.proxyLookups->load(), 4);
    }

    // A generation carries one exchange at a time; a retired one is freed once nothing holds it.
    void aBusyGenerationIsNotShared() {
        Generations generations;
        QNetworkAccessManager* first = nullptr;
        {
            const auto lease = generations.lease();
            QVERIFY(lease.fresh());
            first = &lease.manager();
            const auto second = generations.lease(); // while the first is in flight
            QVERIFY(second.fresh());
            QVERIFY(&second.manager() != first);
            QCOMPARE(generations.alive(), std::size_t{2});
        }
        QTRY_COMPARE(generations.alive(), std::size_t{1});
        const auto next = generations.lease();
        QVERIFY(!next.fresh()); // the second, idle now, is the current one
        generations.retire(next.generation());
        QCOMPARE(generations.alive(), std::size_t{1}); // held until the lease goes
        QVERIFY(generations.lease().fresh());
    }
};

QTEST_GUILESS_MAIN(TestConnectionFate)
#include "test_connection_fate.moc"
