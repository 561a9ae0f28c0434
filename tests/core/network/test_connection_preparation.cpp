#include "core/network/connection_preparation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace tolvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

/// What happened before the preparation asks whether it may start.
using Before = std::function<void(ConnectionPreparation& preparation)>;

} // namespace

Q_DECLARE_METATYPE(Before)

// When a connection may be prepared, and which of Qt's replies stands for one.
class TestConnectionPreparation : public QObject {
    Q_OBJECT

private slots:
    void startsOnlyWhenItMay_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<bool>("starts");
        QTest::addRow("nothing before") << Before([](ConnectionPreparation&) {}) << true;
        QTest::addRow("one running") << Before([](ConnectionPreparation& p) { QVERIFY(p.tryStart()); })
                                     << false;
        QTest::addRow("one ended, within the rate") << Before([](ConnectionPreparation& p) {
            QVERIFY(p.tryStart());
            p.ended();
        }) << false;
        QTest::addRow("one ended, past the rate") << Before([](ConnectionPreparation& p) {
            QVERIFY(p.tryStart());
            p.ended();
            QTest::qWait(250);
        }) << true;
        QTest::addRow("a login in flight") << Before([](ConnectionPreparation& p) {
            const ConnectionPreparation::Login login(p);
            QVERIFY(!p.tryStart());
            QVERIFY(p.loginInFlight());
        }) << true;
    }
    void startsOnlyWhenItMay() {
        QFETCH(Before, before);
        QFETCH(bool, starts);
        ConnectionPreparation preparation(200ms);
        before(preparation);
        QCOMPARE(preparation.tryStart(), starts);
        QVERIFY(!preparation.loginInFlight());
    }

    // Qt 6.4 makes a reply of its own for a prepared connection, known by its scheme, and never deletes it:
    // if it stopped making one, a preparation would no longer be waited for, bounded or checked.
    void adoptsTheReplyQtMakesForAPreparedConnection() {
        QNetworkAccessManager manager;
        const std::unique_ptr<QNetworkReply> earlier(
            manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:1/"_s))));
        QNetworkReply* prepared = ConnectionPreparation::adoptPreparedReply(manager, [&] {
            manager.connectToHostEncrypted(u"127.0.0.1"_s, 1, QSslConfiguration::defaultConfiguration());
        });
        QVERIFY(prepared);
        QVERIFY(prepared != earlier.get());
        QVERIFY(prepared->url().scheme().startsWith(u"preconnect-"));
        delete prepared;
        QCOMPARE(ConnectionPreparation::adoptPreparedReply(manager, [] {}), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestConnectionPreparation)
#include "test_connection_preparation.moc"
