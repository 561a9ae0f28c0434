#include "core/network/connection_preparation.h"

#include <QTest>

#include <chrono>
#include <map>
#include <optional>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

using Ms = QList<int>;

/// A person's session on a clock of the suite's own: intents at the given times (ms), a login in flight
/// from loginFrom to loginTo where loginTo > loginFrom, and each preparation lasting lasts ms. Gives the
/// times preparations started.
Ms startsOf(const Ms& intents, int loginFrom, int loginTo, int lasts, std::chrono::milliseconds atMostEvery) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    const auto start = now;
    ConnectionPreparation preparation(atMostEvery, [&now] { return now; });
    std::optional<ConnectionPreparation::Login> login;
    std::optional<int> endsAt;
    Ms started;
    // Every moment something happens, in order; at one moment, ends and the login come before the intent.
    std::map<int, int> moments;
    for (const int t : intents) {
        moments[t] = 0;
    }
    if (loginTo > loginFrom) {
        moments[loginFrom] = 0;
        moments[loginTo] = 0;
    }
    while (!moments.empty()) {
        const int t = moments.begin()->first;
        moments.erase(moments.begin());
        now = start + std::chrono::milliseconds(t);
        if (endsAt && *endsAt <= t) {
            preparation.ended();
            endsAt.reset();
        }
        if (loginTo > loginFrom && t == loginFrom) {
            login.emplace(preparation);
        }
        if (loginTo > loginFrom && t == loginTo) {
            login.reset();
        }
        if (intents.contains(t) && preparation.tryStart()) {
            started.append(t);
            endsAt = t + lasts;
            moments[*endsAt] = 0;
        }
    }
    return started;
}

Ms every(int step, int until) {
    Ms times;
    for (int t = 0; t <= until; t += step) {
        times.append(t);
    }
    return times;
}

} // namespace

// When a connection may be prepared, on a clock of the suite's own: no row waits in real time.
class TestConnectionPreparation : public QObject {
    Q_OBJECT

private slots:
    void startsOnlyWhenItMay_data() {
        QTest::addColumn<Ms>("intents");
        QTest::addColumn<int>("loginFrom");
        QTest::addColumn<int>("loginTo");
        QTest::addColumn<int>("lasts");
        QTest::addColumn<int>("atMostEvery");
        QTest::addColumn<Ms>("started");
        QTest::addRow("typing ten keys a second for 2 s")
            << every(100, 2000) << 0 << 0 << 50 << 5000 << Ms{0};
        QTest::addRow("typing for 12 s") << every(500, 12000) << 0 << 0 << 50 << 5000 << Ms{0, 5000, 10000};
        QTest::addRow("the first still running past the rate")
            << Ms{0, 6000, 7900, 8100} << 0 << 0 << 8000 << 5000 << Ms{0, 8100};
        QTest::addRow("a login in flight past the rate")
            << Ms{0, 5500, 6500, 7500} << 1000 << 7000 << 50 << 5000 << Ms{0, 7500};
        QTest::addRow("a login before the first intent")
            << Ms{100, 250, 400} << 0 << 300 << 50 << 5000 << Ms{400};
        QTest::addRow("no rate: once the last has ended")
            << Ms{0, 10, 60, 70, 200} << 0 << 0 << 50 << 0 << Ms{0, 60, 200};
    }
    void startsOnlyWhenItMay() {
        QFETCH(Ms, intents);
        QFETCH(int, loginFrom);
        QFETCH(int, loginTo);
        QFETCH(int, lasts);
        QFETCH(int, atMostEvery);
        QFETCH(Ms, started);
        QCOMPARE(startsOf(intents, loginFrom, loginTo, lasts, std::chrono::milliseconds(atMostEvery)),
                 started);
    }

    void aLoginInFlightIsSeenByAPreparationThatWaited() {
        ConnectionPreparation preparation(0ms, [] { return std::chrono::steady_clock::now(); });
        QVERIFY(!preparation.loginInFlight());
        {
            const ConnectionPreparation::Login login(preparation);
            QVERIFY(preparation.loginInFlight());
            QVERIFY(!preparation.tryStart());
        }
        QVERIFY(!preparation.loginInFlight());
        QVERIFY(preparation.tryStart());
    }
};

QTEST_GUILESS_MAIN(TestConnectionPreparation)
#include "test_connection_preparation.moc"
