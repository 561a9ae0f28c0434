/*
 * Runs the throttle's functions on plain values, with the clock passed in as a number, so neither
 * a store nor real time takes part. One test reads the waits of the shared table's states; the
 * other carries a state through an attempt's count and its end and compares the whole result. Both
 * bring the state up to now with asOf first.
 */
#include "account_policy.h"
#include "account_policy_cases.h"

#include <QTest>

using namespace login_service;
using namespace std::chrono_literals;

// Lets AccountState be a column type in the tables below.
Q_DECLARE_METATYPE(AccountState)

namespace login_service {
// QCOMPARE finds this by argument-dependent lookup, so it has to stay in AccountState's namespace.
// The caller frees the returned buffer.
char* toString(const AccountState& state) {
    return QTest::toString(
        QStringLiteral("{failures %1, level %2, last %3, in flight %4 until %5, previous %6}")
            .arg(state.failures)
            .arg(state.level)
            .arg(state.lastFailure)
            .arg(state.inFlight)
            .arg(state.inFlightUntil)
            .arg(state.previousFailure));
}
} // namespace login_service

// The throttle's rule on its own: how long an account's state makes an attempt wait, and how an attempt's
// count and its end move that state.
class TestAccountPolicy : public QObject {
    Q_OBJECT

private slots:
    void anAccountsStateGivesItsWaits_data() {
        QTest::addColumn<AccountState>("stored");
        QTest::addColumn<bool>("standing");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("worst");
        QTest::addColumn<qint64>("best");
        for (const auto& row : test::waitCases()) {
            // The casts matter: a value streamed into a row has to match its column's type
            // exactly, and std::int64_t can be a different type from qint64 of the same width.
            QTest::addRow("%s", row.name)
                << row.stored << row.standing << qint64(row.now) << qint64(row.waits.worst.count())
                << qint64(row.waits.best.count());
        }
    }
    void anAccountsStateGivesItsWaits() {
        QFETCH(AccountState, stored);
        QFETCH(bool, standing);
        QFETCH(qint64, now);
        QFETCH(qint64, worst);
        QFETCH(qint64, best);
        const AccountLimits limits;
        // asOf applies what the passing of time does, such as forgetting a level or ending flights
        // past their time, before the waits are worked out.
        const Waits waits =
            account_policy::waitsOf(account_policy::asOf(stored, now, limits), standing, now, limits);
        QCOMPARE(waits.worst.count(), worst);
        QCOMPARE(waits.best.count(), best);
    }

    // An attempt's count, then its end: a failure stays counted; a sign-in leaves the failures of those
    // still in flight only, and gives the wait's clock back unless another was counted since.
    void anAttemptMovesTheState_data() {
        QTest::addColumn<AccountState>("before");
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<AccountState>("after");
        // The stamps are 1000 s apart, far less than a quiet day, so asOf forgets nothing here.
        constexpr std::int64_t kThen = 1'000'000;
        constexpr std::int64_t kNow = 2'000'000;
        // Thirty seconds after the attempt is counted. The stamp stays in the result even when the
        // number in flight is back to 0.
        constexpr std::int64_t kFlight = kNow + 30'000;
        QTest::addRow("a failure") << AccountState{3, 3, kThen, 0, 0} << false
                                   << AccountState{4, 4, kNow, 0, kFlight, kThen};
        // The count lifts 3 to 4 and moves the clock to kNow; the sign-in clears the failures, but
        // the level returns to 3, not 0, and the clock to kThen.
        QTest::addRow("a sign-in") << AccountState{3, 3, kThen, 0, 0} << true
                                   << AccountState{0, 3, kThen, 0, kFlight, kThen};
        // Counted, this is 6 failures with 3 in flight. The sign-in leaves 2 failures for the 2
        // others, level 5, and the clock at kNow.
        QTest::addRow("a sign-in, two others in flight")
            << AccountState{5, 5, kThen, 2, kFlight} << true << AccountState{2, 5, kNow, 2, kFlight, kThen};
        QTest::addRow("a failure, two others in flight")
            << AccountState{5, 5, kThen, 2, kFlight} << false << AccountState{6, 6, kNow, 2, kFlight, kThen};
    }
    void anAttemptMovesTheState() {
        QFETCH(AccountState, before);
        QFETCH(bool, signsIn);
        QFETCH(AccountState, after);
        const AccountLimits limits;
        // Has to equal kNow in the data function, since the expected stamps are built from that
        // one.
        constexpr std::int64_t kNow = 2'000'000;
        const AccountState current = account_policy::asOf(before, kNow, limits);
        const AccountState counted = account_policy::counted(current, kNow, limits);
        const AccountState ended =
            signsIn ? account_policy::signedIn(counted, kNow) : account_policy::failed(counted);
        QCOMPARE(ended, after);
    }
};

QTEST_GUILESS_MAIN(TestAccountPolicy)
#include "test_account_policy.moc"
