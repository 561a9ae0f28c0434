#include "core/await_blocking.h"
#include "injection_container.h"
#include "support/app_window.h"
#include "support/login_service_process.h"
#include "support/test_certs.h"

#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The whole app as a person meets it: the real registry graph, the real window, and the bundled login
// service on loopback (also the one connectivity probe).
class TestEndToEnd : public QObject {
    Q_OBJECT

    LoginServiceProcess m_service;

private slots:
    void initTestCase() {
        QVERIFY(m_service.addUser(u"demo"_s, u"s3cret pass"_s));
        QVERIFY(m_service.start());
        Endpoints endpoints;
        endpoints.loginHost = m_service.host();
        endpoints.probeTargets =
            QList<ProbeTarget>{{QHostAddress(QHostAddress::LocalHost), m_service.port()}};
        endpoints.probeTimeout = 2s;
        endpoints.extraCaCertificates = testCa();
        awaitBlocking(init(endpoints));
    }

    void signingInShowsTheOutcome_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        QTest::addRow("right password") << u"s3cret pass"_s << u"Login Success"_s;
        QTest::addRow("wrong password") << u"guess"_s << u"Invalid username or password"_s;
    }
    void signingInShowsTheOutcome() {
        QFETCH(QString, password);
        QFETCH(QString, shown);
        AppWindow app;
        QVERIFY(app.isLoaded());
        app.type(u"usernameField"_s, u"demo"_s);
        app.type(u"passwordField"_s, password);
        app.click(u"loginButton"_s);
        QTRY_COMPARE_WITH_TIMEOUT(app.statusText(), shown, 10'000);
        QVERIFY(app.save(
            QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/end-to-end-%1.png").arg(QTest::currentDataTag())));
        QVERIFY(!m_service.output().contains(password.toUtf8()));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
