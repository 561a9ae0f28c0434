/*
 * Drives interleavedByFamily and raceAddresses with lists of addresses and timed answers in place
 * of a network. The scripted connector resolves and connects through timers, so a race on it moves
 * only while the event loop runs. A race row states both the winner and the moment the race should
 * settle, since either one alone can be the same for a wrong order of attempts.
 */
#include "core/await_blocking.h"
#include "core/network/address_race.h"
#include "support/time_scale.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <map>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

namespace {

QList<QHostAddress> addresses(const QStringList& texts) {
    QList<QHostAddress> list;
    for (const auto& text : texts) {
        list.append(QHostAddress(text));
    }
    return list;
}

/// How an address answers a connect: after so many ms, connected (> 0) or failed (< 0, by its magnitude);
/// 0: never.
using Answers = QList<int>;

/// A connector with no socket: the name has system's addresses, each answering as answers says.
AddressConnector scripted(const QStringList& system, const Answers& answers) {
    // Keyed by the parsed address's own text, so the QHostAddress the race passes to connect finds
    // its answer however the row spelt it. Answers pair with system by index, before any
    // reordering; a missing answer reads as 0, silent.
    std::map<QString, int> by;
    for (qsizetype i = 0; i < system.size(); ++i) {
        by[QHostAddress(system[i]).toString()] = answers.value(i);
    }
    AddressConnector connector;
    connector.lookup = [list = addresses(system)](const QString&, QObject* context,
                                                  const AddressConnector::Resolved& resolved) {
        // Resolves from the event loop, not inside lookup, and not at all if context is destroyed
        // first.
        QTimer::singleShot(0, context, [list, resolved] { resolved(list); });
    };
    connector.connect = [by](const QHostAddress& address, quint16,
                             const AddressConnector::Done& done) -> std::unique_ptr<QObject> {
        // The timer is the attempt: whoever owns the returned object cancels it by destroying it,
        // and a cancelled attempt reports nothing.
        auto attempt = std::make_unique<QTimer>();
        const int answer = by.at(address.toString());
        // A silent address still yields an attempt, but its timer never starts, so done is never
        // called.
        if (answer != 0) {
            attempt->setSingleShot(true);
            QObject::connect(attempt.get(), &QTimer::timeout, attempt.get(),
                             [timer = attempt.get(), done, answer] {
                                 AddressRace::reportFromTheEventLoop(timer, done, answer > 0);
                             });
            attempt->start(std::abs(answer));
        }
        return attempt;
    };
    return connector;
}

} // namespace

// The order a name's addresses race in, and the race on a connector of the suite's own; it runs on real
// sockets where an IPv6 path is really broken (test_address_fallback).
class TestAddressRace : public QObject {
    Q_OBJECT

private slots:
    void familiesTakeTurnsFromTheSystemsFirst_data() {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("tried");
        QTest::addRow("none") << QStringList{} << QStringList{};
        QTest::addRow("one family") << QStringList{u"::1"_s, u"::2"_s} << QStringList{u"::1"_s, u"::2"_s};
        QTest::addRow("IPv6 first") << QStringList{u"::1"_s, u"::2"_s, u"127.0.0.1"_s, u"127.0.0.2"_s}
                                    << QStringList{u"::1"_s, u"127.0.0.1"_s, u"::2"_s, u"127.0.0.2"_s};
        QTest::addRow("IPv4 first, more IPv6") << QStringList{u"127.0.0.1"_s, u"::1"_s, u"::2"_s, u"::3"_s}
                                               << QStringList{u"127.0.0.1"_s, u"::1"_s, u"::2"_s, u"::3"_s};
        // Once a family runs out, the rest follow in the system's order: ::3 comes straight after
        // ::2.
        QTest::addRow("mixed") << QStringList{u"::1"_s, u"::2"_s, u"127.0.0.1"_s, u"::3"_s}
                               << QStringList{u"::1"_s, u"127.0.0.1"_s, u"::2"_s, u"::3"_s};
    }
    void familiesTakeTurnsFromTheSystemsFirst() {
        QFETCH(QStringList, system);
        QFETCH(QStringList, tried);
        QCOMPARE(interleavedByFamily(addresses(system)), addresses(tried));
    }

    void theFirstToConnectWins_data() {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QString>("winner"); // empty: none, the name serves
        // The expected moment, not only a limit: the check has a lower bound too.
        QTest::addColumn<int>("withinMs");
        const QStringList two{u"::1"_s, u"127.0.0.1"_s};
        QTest::addRow("the first connects at once") << two << Answers{5, 5} << QString() << 5;
        // A silent attempt holds the next back 250 ms: 250 + 10 = 260.
        QTest::addRow("the first is silent") << two << Answers{0, 10} << u"127.0.0.1"_s << 260;
        // A failure starts the next without that wait: 5 + 10 = 15.
        QTest::addRow("the first fails at once") << two << Answers{-5, 10} << u"127.0.0.1"_s << 15;
        // The second starts at 250 and would connect at 350, so the first wins at 300.
        QTest::addRow("the first, slow, connects before the next")
            << two << Answers{300, 100} << QString() << 300;
        // The first keeps running beside the second, which connects at 250 + 100 = 350, before
        // 400.
        QTest::addRow("the next connects before the slow first")
            << two << Answers{400, 100} << u"127.0.0.1"_s << 350;
        QTest::addRow("families take turns")
            << QStringList{u"::1"_s, u"::2"_s, u"127.0.0.1"_s} << Answers{0, 5, 5} << u"127.0.0.1"_s << 255;
        QTest::addRow("every one fails") << two << Answers{-10, -10} << QString() << 20;
        // Settles at once although its only address never answers.
        QTest::addRow("one address is not raced") << QStringList{u"::1"_s} << Answers{0} << QString() << 0;
        // Two waits, then the answer: 250 + 250 + 10 = 510.
        QTest::addRow("the third, after two silent ones")
            << QStringList{u"::1"_s, u"127.0.0.1"_s, u"::2"_s} << Answers{0, 0, 10} << u"::2"_s << 510;
    }
    void theFirstToConnectWins() {
        QFETCH(QStringList, system);
        QFETCH(Answers, answers);
        QFETCH(QString, winner);
        QFETCH(int, withinMs);
        QElapsedTimer clock;
        clock.start();
        const auto raced = raceAddresses(u"login.example"_s, 443, scripted(system, answers));
        QTRY_VERIFY_WITH_TIMEOUT(raced.isFinished(), 5000);
        const qint64 took = clock.elapsed();
        QCOMPARE(raced.result(), winner.isEmpty() ? std::nullopt : std::optional(QHostAddress(winner)));
        // Only the upper bound stretches with timeScale(): at a scale of 1, 260 accepts 240 to
        // 360. For rows of 20 ms or less the lower bound excludes nothing.
        QVERIFY2(took >= withinMs - 20 && took <= withinMs + 100 * timeScale(),
                 qPrintable(u"took %1 ms"_s.arg(took)));
    }

    void anAddressIsNotRaced() {
        for (const auto& host : {u"127.0.0.1"_s, u"::1"_s}) {
            const auto route = raceAddresses(host, 443);
            // Checked with no turn of the event loop in between: a literal address must be settled
            // when the call returns.
            QVERIFY(route.isFinished());
            QCOMPARE(route.result(), std::nullopt);
        }
    }
};

QTEST_GUILESS_MAIN(TestAddressRace)
#include "test_address_race.moc"
