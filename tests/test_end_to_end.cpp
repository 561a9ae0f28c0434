#include "app.h"
#include "core/await_blocking.h"
#include "injection_container.h"
#include "support/app_window.h"
#include "support/login_service_process.h"
#include "support/loopback_endpoints.h"
#include "support/path_relay.h"
#include "support/test_paths.h"
#include "support/time_scale.h"

#include "core/network/http_client.h"
#include "core/network/network_watch.h"

#include "features/login/presentation/bridge/login_bloc_provider.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

namespace {

QString g_log;

// The category goes in front of the text, so the collected log also shows where a message came
// from.
void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    g_log += QString::fromUtf8(context.category ? context.category : "") + u' ' + message + u'\n';
}

bool ip(const QString& arguments) {
    return QProcess::execute(u"ip"_s, arguments.split(u' ')) == 0;
}

void signIn(AppWindow& app) {
    app.type(u"usernameField"_s, u"demo"_s);
    app.type(u"passwordField"_s, u"s3cret pass"_s);
    app.click(u"loginButton"_s);
}

} // namespace

// The whole app as a person meets it: the real registry graph, the real window, and the bundled login
// service on loopback (also the one connectivity probe), reached through a path that the suite controls.
class TestEndToEnd : public QObject {
    Q_OBJECT

    LoginServiceProcess m_service;
    PathRelay m_path{[this](int) { return m_service.port(); }};

private slots:
    void initTestCase() {
        QVERIFY(m_service.addUser(u"demo"_s, u"s3cret pass"_s));
        QVERIFY(m_service.start());
        QVERIFY(m_path.listen());
        awaitBlocking(init(loopbackEndpoints(m_path.host(), m_service.port())));
        connectPagesToRegistry();
    }

    // A kept connection lives as long as the network it was made on. Its path dies (nothing passes either
    // way, as when the link it went over is gone) and the device's addresses change (a link of the
    // suite's own, in a namespace of its own): the next press goes on a connection of its own, well before
    // the 30 s that the dead one would wait.
    void aKeptConnectionGoesWithItsNetwork() {
        if (qgetenv("TOLVANE_TEST_PRIVATE_NETWORK") != "1") {
            QSKIP("run through private_network.sh");
        }
        {
            AppWindow app;
            signIn(app);
            QTRY_COMPARE_WITH_TIMEOUT(app.statusText(), u"Login Success"_s, 10'000);
        }
        const int kept = m_path.accepted() - 1;
        m_path.cut(kept);
        QSignalSpy changes(sl().get<HttpClient>()->network(), &NetworkWatch::changed);
        QVERIFY(ip(u"link add tv0 type veth peer name tv1"_s));
        QVERIFY(ip(u"link set tv1 up"_s));
        QVERIFY(ip(u"addr add 192.0.2.1/24 dev tv0"_s));
        QVERIFY(ip(u"link set tv0 up"_s));
        QTRY_COMPARE(changes.size(), 1);

        AppWindow app;
        QElapsedTimer clock;
        clock.start();
        signIn(app);
        QTRY_COMPARE_WITH_TIMEOUT(app.statusText(), u"Login Success"_s, 5'000 * timeScale());
        qInfo("from the press to the answer after the change: %lld ms", clock.elapsed());
        QVERIFY(m_path.accepted() > kept + 1);
        QVERIFY(ip(u"link del tv0"_s));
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
        // The answer arrives asynchronously; this keeps the event loop running and polls the text
        // for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(app.statusText(), shown, 10'000);
        QVERIFY(
            app.save((screenshotsDir() + QStringLiteral("/end-to-end-%1.png")).arg(QTest::currentDataTag())));
        QVERIFY(!m_service.output().contains(password.toUtf8()));
    }

    void noSecretReachesAnyOutput() {
        const QString password = u"s3cret pass"_s;
        // Debug output is switched on for all categories, so that messages normally filtered out
        // are searched too.
        QLoggingCategory::setFilterRules(u"*=true"_s);
        const auto previous = qInstallMessageHandler(keepMessage);
        std::optional<QString> token;
        {
            // The window lives in an inner scope, so messages logged while it closes still reach
            // keepMessage.
            AppWindow app;
            app.type(u"usernameField"_s, u"demo"_s);
            app.type(u"passwordField"_s, password);
            app.click(u"loginButton"_s);
            QTRY_COMPARE_WITH_TIMEOUT(app.statusText(), u"Login Success"_s, 10'000);
            const auto bloc = app.window()->findChild<LoginBlocProvider*>()->bloc();
            token = std::get<Loaded>(bloc->state()).user->token();
            // Logs the signed-in state and a login event on purpose: their debug text must leave
            // out the token and the password.
            qDebug().noquote() << toDebugString(bloc->state())
                               << toDebugString(LoginEvent(DoLogin{u"demo"_s, password}));
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(u"*.debug=false"_s);
        // An empty token would make the searches below meaningless, since contains() finds an
        // empty string in any text.
        QVERIFY(token && !token->isEmpty());
        // Guards against a pass on a nearly empty log.
        QVERIFY2(g_log.size() > 1000, "every logging category was on");
        QVERIFY(!g_log.contains(password));
        QVERIFY(!g_log.contains(*token));
        const QByteArray serviceLog = m_service.output();
        QVERIFY(!serviceLog.contains(password.toUtf8()));
        QVERIFY(!serviceLog.contains(token->toUtf8()));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
