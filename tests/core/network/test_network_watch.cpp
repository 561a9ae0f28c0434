#include "core/network/network_watch.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

namespace {

bool ip(const QString& arguments) {
    return QProcess::execute(u"ip"_s, arguments.split(u' ')) == 0;
}

} // namespace

// The platform's watch, as the kernel tells it of changes: in a private network namespace
// (private_network.sh), where a link of the test's own making comes and goes. No packet leaves it.
class TestNetworkWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qgetenv("TOLVANE_TEST_PRIVATE_NETWORK") != "1") {
            QSKIP("run through private_network.sh");
        }
    }

    void tellsWhenTheDeviceGainsAndLosesAWayOut() {
        const auto watch = NetworkWatch::ofPlatform();
        QSignalSpy changes(watch.get(), &NetworkWatch::changed);
        QVERIFY(ip(u"link add tv0 type veth peer name tv1"_s));
        QVERIFY(ip(u"link set tv1 up"_s));
        QVERIFY(ip(u"addr add 192.0.2.1/24 dev tv0"_s));
        QTest::qWait(300);
        QCOMPARE(changes.size(), 0); // the link is down: no way out yet
        QVERIFY(ip(u"link set tv0 up"_s));
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes.takeFirst().first().toBool(), true);
        QVERIFY(watch->online());

        // An address whose lifetime is renewed, as router advertisements renew them, changes nothing.
        QVERIFY(ip(u"addr change 192.0.2.1/24 dev tv0 valid_lft 600 preferred_lft 600"_s));
        QTest::qWait(300);
        QCOMPARE(changes.size(), 0);

        QVERIFY(ip(u"link del tv0"_s));
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(changes.takeFirst().first().toBool(), false);
        QVERIFY(!watch->online());
    }
};

QTEST_GUILESS_MAIN(TestNetworkWatch)
#include "test_network_watch.moc"
