/*
 * Checks that a name's addresses are reordered so the two IP families alternate, starting with the
 * family the system listed first, and that a host which is already an address starts no race. Both
 * columns of a row go through addresses(), so the comparison is between QHostAddress lists and not
 * between strings.
 */
#include "core/network/address_race.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

namespace {

QList<QHostAddress> addresses(const QStringList& texts) {
    QList<QHostAddress> list;
    for (const auto& text : texts) {
        list.append(QHostAddress(text));
    }
    return list;
}

} // namespace

// The order a name's addresses race in; the race itself runs where an IPv6 path is really broken
// (test_address_fallback).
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
        // The only IPv4 address is used up in the second place, so ::3 follows ::2 directly;
        // within a family the system's order is kept.
        QTest::addRow("mixed") << QStringList{u"::1"_s, u"::2"_s, u"127.0.0.1"_s, u"::3"_s}
                               << QStringList{u"::1"_s, u"127.0.0.1"_s, u"::2"_s, u"::3"_s};
    }
    void familiesTakeTurnsFromTheSystemsFirst() {
        QFETCH(QStringList, system);
        QFETCH(QStringList, tried);
        QCOMPARE(interleavedByFamily(addresses(system)), addresses(tried));
    }

    void anAddressIsNotRaced() {
        for (const auto& host : {u"127.0.0.1"_s, u"::1"_s}) {
            const auto route = raceAddresses(host, 443);
            // Nothing spins the event loop between the call and this check, so an answer delivered
            // through the loop would come too late here.
            QVERIFY(route.isFinished());
            QCOMPARE(route.result(), std::nullopt);
        }
    }
};

QTEST_GUILESS_MAIN(TestAddressRace)
#include "test_address_race.moc"
