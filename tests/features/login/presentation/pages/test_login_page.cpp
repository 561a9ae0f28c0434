#include "app.h"
#include "core/await_blocking.h"
#include "core/di/service_locator.h"
#include "core/network/network_watch.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/presentation/bridge/login_bloc_provider.h"
#include "injection_container.h"
#include "support/app_window.h"
#include "support/loopback_endpoints.h"
#include "support/test_paths.h"
#include "support/tls_test_server.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QPointer>
#include <QQmlProperty>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

/// What a row does to the form.
using Act = std::function<void(AppWindow&)>;

// The reply to a successful login, which init() puts in place so that a test has to set an answer
// only when it wants another.
const char* const kOk = R"({"status":"OK","user":{"username":"ann","token":"t","isLogin":true}})";

/// How far the suite has moved its clock of the preparation rate ahead of the steady clock: no function
/// waits the rate out in real time, and none depends on when another prepared.
std::chrono::milliseconds g_ahead{0};

/// Moves that clock past the rate of any preparation made so far.
void pastThePreparationRate() {
    g_ahead += QtHttpClient::Limits{}.prepareAtMostEvery + 1ms;
}

/// What the app's composition gives the intent watch to ask.
std::function<void()> preparesTheLogin() {
    return [] { sl().get<LoginDataSource>()->prepare(); };
}

/// An input method's word still being composed in a field, as a phone's soft keyboard leaves it: in the
/// pre-edit, not yet in the text.
void compose(AppWindow& app, const QString& field, const QString& word) {
    app.click(field);
    QInputMethodEvent composing(word, {});
    QCoreApplication::sendEvent(app.item(field), &composing);
    QCOMPARE(app.item(field)->property("preeditText").toString(), word);
}

/// WCAG's contrast ratio of two colours: (lighter + 0.05) / (darker + 0.05) of their relative luminance.
double contrast(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The real screen in a real window, wired through the real registry to a scripted HTTPS server on loopback
// (which is also the one connectivity probe).
class TestLoginPage : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    std::unique_ptr<AppWindow> m_app;
    // Read when a request arrives, as m_answer is, so a change applies to the requests that come
    // after it.
    int m_delayMs = 0;
    QByteArray m_answer;

    // Gives an empty body when nothing has been received, since last() needs a list that is not
    // empty.
    [[nodiscard]] QByteArray lastBody() const {
        return m_server.requests().isEmpty() ? "" : m_server.requests().last().body;
    }

    // Finds the provider among the window's children and returns null if there is none. The caller
    // shares ownership of the bloc, so it can still be inspected after the page has gone.
    [[nodiscard]] std::shared_ptr<LoginBloc> pageBloc() const {
        auto* provider = m_app->window()->findChild<LoginBlocProvider*>();
        return provider ? provider->bloc() : nullptr;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.listen());
        m_server.setHandler([this](QSslSocket* socket, const TlsTestServer::Request&) {
            QTimer::singleShot(m_delayMs, socket, [socket, answer = m_answer] { socket->write(answer); });
        });
        Endpoints endpoints = loopbackEndpoints(m_server.host(), m_server.port());
        endpoints.clock = [] { return std::chrono::steady_clock::now() + g_ahead; };
        awaitBlocking(tolvane::init(endpoints));
        connectPagesToRegistry();
    }
    void init() {
        m_delayMs = 0;
        m_answer = TlsTestServer::answer(200, "application/json", kOk);
        m_app = std::make_unique<AppWindow>();
        QVERIFY(m_app->isLoaded());
    }
    void cleanup() {
        // Let a login still in flight end before the page goes.
        if (const auto bloc = pageBloc()) {
            QTRY_VERIFY(!std::holds_alternative<Loading>(bloc->state()) || m_delayMs > 5000);
        }
        m_app.reset();
    }

    void showsEachState_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("boxDivisor"); // box height = window height / divisor
        QTest::addRow("initial") << QByteArray() << 0 << u"Please keyin username and password to login"_s
                                 << 5;
        QTest::addRow("loading") << TlsTestServer::answer(200, "application/json", kOk) << 1500 << u"<busy>"_s
                                 << 4;
        QTest::addRow("loaded") << TlsTestServer::answer(200, "application/json", kOk) << 0
                                << u"Login Success"_s << 5;
        QTest::addRow("error") << TlsTestServer::answer(200, "application/json",
                                                        R"({"status":"ERROR","message":"Wrong password"})")
                               << 0 << u"Wrong password"_s << 5;
        QTest::addRow("error without message")
            << TlsTestServer::answer(200, "application/json", R"({"status":"ERROR"})") << 0 << u""_s << 5;
        const QString longMessage =
            u"This account is locked after too many failed attempts. "_s.repeated(6).trimmed();
        QTest::addRow("long message")
            << TlsTestServer::answer(200, "application/json",
                                     R"({"status":"ERROR","message":")" + longMessage.toUtf8() + R"("})")
            << 0 << longMessage << 5;
    }
    void showsEachState() {
        QFETCH(QByteArray, answer);
        QFETCH(int, delayMs);
        QFETCH(QString, shown);
        QFETCH(int, boxDivisor);
        m_answer = answer;
        m_delayMs = delayMs;
        if (!answer.isEmpty()) {
            m_app->click(u"loginButton"_s);
        }
        QTRY_COMPARE(m_app->statusText(), shown);
        QCOMPARE(m_app->statusBox()->height(), 720.0 / boxDivisor);
        if (shown != u"<busy>") {
            const auto* text = m_app->statusBox()->findChild<QQuickItem*>(u"messageText"_s);
            QCOMPARE(text->property("font").value<QFont>().pixelSize(), 25);
        }
        QVERIFY(m_app->save((screenshotsDir() + QStringLiteral("/%1.png")).arg(QTest::currentDataTag())));
    }

    // The service's message is text, never markup: a tag in it is shown as sent, and loads nothing.
    void theServiceMessageIsShownAsSent() {
        const QString message = u"a<br>b<img src=p>"_s;
        // The message contains no quote or backslash, so it can be put into the JSON without
        // escaping.
        m_answer = TlsTestServer::answer(200, "application/json",
                                         "{\"status\":\"ERROR\",\"message\":\"" + message.toUtf8() + "\"}");
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), message);
        const auto* text = m_app->statusBox()->findChild<QQuickItem*>(u"messageText"_s);
        QCOMPARE(text->property("lineCount").toInt(), 1); // as rich text, <br> would break the line
    }

    // Each row fills the form its own way and submits it.
    void submitsWhatWasTyped_data() {
        QTest::addColumn<Act>("fillAndSubmit");
        QTest::addColumn<QByteArray>("body");
        const auto press = [](AppWindow& app) { app.click(u"loginButton"_s); };
        const auto accessible = [](AppWindow& app, const QString& field) {
            return QAccessible::queryAccessibleInterface(app.item(field));
        };
        QTest::addRow("untouched fields") << Act(press) << QByteArray(R"({"username":null,"password":null})");
        QTest::addRow("typed then cleared") << Act([press](AppWindow& app) {
            app.type(u"usernameField"_s, u"x"_s);
            app.key(Qt::Key_Backspace);
            press(app);
        }) << QByteArray(R"({"username":"","password":null})");
        QTest::addRow("ab then backspace") << Act([press](AppWindow& app) {
            app.type(u"usernameField"_s, u"ab"_s);
            app.key(Qt::Key_Backspace);
            press(app);
        }) << QByteArray(R"({"username":"a","password":null})");
        QTest::addRow("return in the password field submits") << Act([](AppWindow& app) {
            app.type(u"usernameField"_s, u"ann"_s);
            app.key(Qt::Key_Return); // moves to the password field
            app.keys(u"pw"_s);
            app.key(Qt::Key_Return);
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        // As a screen reader's "set text" or a password filler sets them, through each field's accessible
        // interface (the bus's SetTextContents is a write of the value).
        QTest::addRow("both set through the accessible value") << Act([=](AppWindow& app) {
            accessible(app, u"usernameField"_s)->setText(QAccessible::Value, u"ann"_s);
            accessible(app, u"passwordField"_s)->setText(QAccessible::Value, u"pw"_s);
            press(app);
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        QTest::addRow("both edited through their accessible editable text") << Act([=](AppWindow& app) {
            auto* username = accessible(app, u"usernameField"_s)->editableTextInterface();
            QVERIFY(username);
            username->insertText(0, u"an"_s);
            username->insertText(2, u"n"_s);
            auto* editable = accessible(app, u"passwordField"_s)->editableTextInterface();
            QVERIFY(editable);
            editable->insertText(0, u"px!"_s);
            editable->deleteText(2, 3);
            editable->replaceText(1, 2, u"w"_s);
            press(app);
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        // A word each field's input method is still composing, as a phone's keyboard leaves it until the
        // word is done: every way of submitting sends it.
        const auto composed = [](AppWindow& app) {
            app.type(u"usernameField"_s, u"an"_s);
            compose(app, u"usernameField"_s, u"n"_s);
            app.type(u"passwordField"_s, u"p"_s);
            compose(app, u"passwordField"_s, u"w"_s);
        };
        QTest::addRow("composing in each field, the button") << Act([=](AppWindow& app) {
            composed(app);
            press(app);
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        QTest::addRow("composing in each field, Return") << Act([=](AppWindow& app) {
            composed(app);
            app.key(Qt::Key_Return);
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        QTest::addRow("composing in each field, the bus's press") << Act([=](AppWindow& app) {
            composed(app);
            auto* button = accessible(app, u"loginButton"_s);
            QVERIFY(button->actionInterface());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }) << QByteArray(R"({"username":"ann","password":"pw"})");
        // The bus's CutText copies the text it reads (the mask) and deletes it.
        QTest::addRow("password cut through the bus") << Act([=](AppWindow& app) {
            auto* password = accessible(app, u"passwordField"_s);
            password->setText(QAccessible::Value, u"pwcut"_s);
            QCOMPARE(password->textInterface()->text(2, 5), u"\u25CF\u25CF\u25CF"_s);
            password->editableTextInterface()->deleteText(2, 5);
            press(app);
        }) << QByteArray(R"({"username":null,"password":"pw"})");
    }
    void submitsWhatWasTyped() {
        QFETCH(Act, fillAndSubmit);
        QFETCH(QByteArray, body);
        const auto before = m_server.requests().size();
        fillAndSubmit(*m_app);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_COMPARE(m_server.requests().size(), before + 1);
        QCOMPARE(lastBody(), body);
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
        // What was sent is what the field shows.
        QCOMPARE(m_app->item(u"usernameField"_s)->property("text").toString(),
                 QJsonDocument::fromJson(body)["username"].toString());
    }

    // Once the window shows, the connection is made while the user types; the press then only probes (the
    // server is the probe target too) and posts on that ready connection.
    void theConnectionIsReadyBeforeThePress() {
        m_server.dropConnections(); // none kept from the suite's earlier logins
        pastThePreparationRate();
        QTest::qWait(100);
        const auto requestsBefore = m_server.requests().size();
        const auto connectionsBefore = m_server.encryptedConnections();
        NetworkWatch network;
        prepareLoginOnIntent(m_app->window(), &network, preparesTheLogin());
        // Two frames swapped before the event loop runs (as a threaded render loop swaps them): one
        // connection.
        emit m_app->window()->frameSwapped();
        emit m_app->window()->frameSwapped();
        QTRY_COMPARE(m_server.encryptedConnections(), connectionsBefore + 1);
        QTest::qWait(200);
        QCOMPARE(m_server.requests().size(), requestsBefore);
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
        QCOMPARE(m_server.requests().size(), requestsBefore + 1);
        QCOMPARE(m_server.encryptedConnections(), connectionsBefore + 1);
    }

    // A service that closes each prepared connection at once (as one with a short keep-alive does), while
    // the person types and moves between the fields: no more connections than one every 5 s, however many
    // intents there are.
    void preparationsKeepToTheirRate() {
        // From no kept connection, and past the rate of any preparation an earlier function made.
        pastThePreparationRate();
        m_server.dropConnections();
        QTest::qWait(100);
        NetworkWatch network;
        prepareLoginOnIntent(m_app->window(), &network, preparesTheLogin());
        emit m_app->window()->frameSwapped();
        const auto connectionsBefore = m_server.encryptedConnections();
        QTRY_VERIFY(m_server.encryptedConnections() > connectionsBefore);
        const auto prepared = m_server.encryptedConnections();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; clock.elapsed() < 2000; ++i) {
            m_server.dropConnections();
            if (i % 5 == 0) {
                m_app->click(i % 10 == 0 ? u"usernameField"_s : u"passwordField"_s);
            }
            m_app->keys(u"a"_s);
            QTest::qWait(50);
        }
        QVERIFY(clock.elapsed() < QtHttpClient::Limits{}.prepareAtMostEvery.count());
        QCOMPARE(m_server.encryptedConnections(), prepared);
    }

    // The service closes an idle connection when it likes (the bundled one after its --idle). Nothing makes
    // another while nobody acts, nor while the device is offline; the next intent does, once, and still
    // nothing of a login is sent.
    void theConnectionIsMadeAgainOnlyOnIntent() {
        NetworkWatch network;
        prepareLoginOnIntent(m_app->window(), &network, preparesTheLogin());
        pastThePreparationRate();
        const auto preparedBefore = m_server.encryptedConnections();
        emit m_app->window()->frameSwapped();
        QTRY_COMPARE(m_server.encryptedConnections(), preparedBefore + 1);
        QTest::qWait(100);
        pastThePreparationRate();
        m_server.dropConnections();
        QTest::qWait(100);
        const auto connectionsBefore = m_server.encryptedConnections();
        const auto bytesBefore = m_server.bytesReceived();
        QTest::qWait(1000); // at rest
        QCOMPARE(m_server.encryptedConnections(), connectionsBefore);
        emit network.changed(false);
        m_app->type(u"usernameField"_s, u"ann"_s); // offline: typing prepares nothing
        QTest::qWait(300);
        QCOMPARE(m_server.encryptedConnections(), connectionsBefore);
        emit network.changed(true); // the network is back
        QTRY_COMPARE(m_server.encryptedConnections(), connectionsBefore + 1);
        m_app->keys(u"x"_s); // more intent so soon makes no other
        m_app->click(u"passwordField"_s);
        QTest::qWait(300);
        QCOMPARE(m_server.encryptedConnections(), connectionsBefore + 1);
        QCOMPARE(m_server.bytesReceived(), bytesBefore);
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
        QCOMPARE(m_server.encryptedConnections(), connectionsBefore + 1);
    }

    // The busy view is made once, after the first frame, and only shown and hidden after that: a press
    // makes and destroys nothing, so it goes straight on to the login.
    void theBusyViewIsMadeOnceAfterTheFirstFrame() {
        const auto busyViews = [&] {
            const auto found = m_app->window()->findChildren<QQuickItem*>(u"busyIndicator"_s);
            return QList<QPointer<QQuickItem>>(found.begin(), found.end());
        };
        QTRY_COMPARE(busyViews().size(), 1);
        const QPointer<QQuickItem> made = busyViews().constFirst();
        QVERIFY(!made->isVisible());
        m_delayMs = 300;
        for (int press = 0; press < 2; ++press) {
            m_app->click(u"loginButton"_s);
            QTRY_COMPARE(m_app->statusText(), u"<busy>"_s);
            QCOMPARE(busyViews(), QList<QPointer<QQuickItem>>{made});
            QVERIFY(made->isVisible());
            QVERIFY(made->property("running").toBool());
            QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
            QCOMPARE(busyViews(), QList<QPointer<QQuickItem>>{made});
            QVERIFY(!made->isVisible());
            QVERIFY(!made->property("running").toBool()); // its animation runs only while shown
        }
    }

    // The outcome is told where a screen reader listens, whatever has the focus: as the focused control's
    // description, until the person types or presses again; nothing of the password is told.
    void theOutcomeIsToldWhereTheFocusIs() {
        const auto description = [&](const QString& item) {
            return QAccessible::queryAccessibleInterface(m_app->item(item))->text(QAccessible::Description);
        };
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
        QTRY_COMPARE(description(u"loginButton"_s), u"Login Success"_s);
        m_app->type(u"usernameField"_s, u"ann"_s); // typed again: withdrawn
        QCOMPARE(description(u"loginButton"_s), QString());
        QCOMPARE(description(u"usernameField"_s), u"username"_s); // its hint, as before
        m_answer =
            TlsTestServer::answer(200, "application/json", R"({"status":"ERROR","message":"No such user"})");
        m_app->key(Qt::Key_Return);
        m_app->keys(u"secret"_s);
        m_app->key(Qt::Key_Return);
        QTRY_COMPARE(m_app->statusText(), u"No such user"_s);
        QTRY_COMPARE(description(u"passwordField"_s), u"No such user"_s);
        QVERIFY(!description(u"passwordField"_s).contains(u"secret"_s));
        m_app->keys(u"x"_s);
        QCOMPARE(description(u"passwordField"_s), u"password"_s);
    }

    // The fields' outlines and hints can be seen: read from what the window draws, the unfocused outline
    // has at least 3:1 against the page (WCAG 1.4.11), the hint text 4.5:1 (1.4.3); the focused outline
    // keeps the accent, and the button its colour.
    void theOutlinesAndHintsCanBeSeen() {
        const QImage drawn = m_app->window()->grabWindow();
        QVERIFY(m_app->save(screenshotsDir() + QStringLiteral("/unfocused.png")));
        const auto* field = m_app->item(u"usernameField"_s);
        const QPointF topLeft = field->mapToScene(QPointF(0, 0));
        const int x = qRound(topLeft.x());
        const int middle = qRound(topLeft.y() + field->height() / 2);
        const QColor page = drawn.pixelColor(x + 6, qRound(topLeft.y()) - 4);
        // The left edge of the outline, where it runs straight.
        QColor outline = page;
        for (int dx = 0; dx < 3; ++dx) {
            const QColor c = drawn.pixelColor(x + dx, middle);
            outline = contrast(c, page) > contrast(outline, page) ? c : outline;
        }
        // The hint: its darkest pixel is its text's own colour.
        QColor hint = page;
        for (int px = x + 12; px < x + 80; ++px) {
            for (int py = middle - 8; py <= middle + 8; ++py) {
                const QColor c = drawn.pixelColor(px, py);
                hint = contrast(c, page) > contrast(hint, page) ? c : hint;
            }
        }
        qInfo("page %s, outline %s (%.2f:1), hint %s (%.2f:1)", qPrintable(page.name()),
              qPrintable(outline.name()), contrast(outline, page), qPrintable(hint.name()),
              contrast(hint, page));
        QVERIFY2(contrast(outline, page) >= 3.0, qPrintable(outline.name()));
        QVERIFY2(contrast(hint, page) >= 4.5, qPrintable(hint.name()));
        m_app->click(u"usernameField"_s);
        QVERIFY(m_app->save(screenshotsDir() + QStringLiteral("/focused.png")));
    }

    void theButtonStillSubmitsWhileLoading() {
        // Keeps the first login unanswered long enough for the busy state to be seen and the
        // button to be pressed again.
        m_delayMs = 600;
        const auto before = m_server.requests().size();
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), u"<busy>"_s);
        // The button is not disabled while a login runs; a further press is queued by the bloc
        // instead of being refused.
        QVERIFY(m_app->item(u"loginButton"_s)->isEnabled());
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_server.requests().size(), before + 2); // the second ran after the first
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
    }

    void followsTheWindowSize() {
        m_app->type(u"usernameField"_s, u"kept"_s);
        m_app->click(u"loginButton"_s);
        QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
        // Kept for comparison after the resize: the same pointer means that the page was not built
        // anew.
        const auto bloc = pageBloc();

        m_app->resize(600, 1000);
        // The height follows the window, 1000 / 5 = 200, where it was 144 before.
        QCOMPARE(m_app->statusBox()->height(), 1000.0 / 5);
        // The spacer takes half of the window's width of 600, and the button gets what remains of
        // its row.
        QCOMPARE(m_app->item(u"buttonSpacer"_s)->width(), 300.0);
        const auto* button = m_app->item(u"loginButton"_s);
        QCOMPARE(button->width(), m_app->item(u"loginControl"_s)->width() - 300.0);
        QCOMPARE(m_app->statusText(), u"Login Success"_s);
        QCOMPARE(m_app->item(u"usernameField"_s)->property("text").toString(), u"kept"_s);
        QCOMPARE(pageBloc(), bloc);
        QVERIFY(m_app->save(screenshotsDir() + QStringLiteral("/resized.png")));
    }

    void eachPageHasItsOwnMachineAndClosesIt() {
        const auto first = pageBloc();
        auto second = std::make_unique<AppWindow>();
        auto* provider = second->window()->findChild<LoginBlocProvider*>();
        // Holding the bloc here keeps it alive after its window is destroyed, so that isClosed()
        // can still be asked.
        const auto secondBloc = provider->bloc();
        QVERIFY(first != secondBloc);
        second.reset();
        // Closing may finish only after the window is gone, so this waits for it, whereas the
        // first page's bloc must simply stay open.
        QTRY_VERIFY(secondBloc->isClosed());
        QVERIFY(!first->isClosed());
    }

    void fieldsAskForNoAutoCorrectionAndThePasswordStaysHidden() {
        const auto hints = [&](const QString& field) {
            return Qt::InputMethodHints(m_app->item(field)->property("inputMethodHints").toInt());
        };
        // The hints are compared as a whole, so one too many fails as well as one missing.
        QCOMPARE(hints(u"usernameField"_s), Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        QCOMPARE(hints(u"passwordField"_s),
                 Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
        m_app->type(u"passwordField"_s, u"pw"_s);
        const auto shown = m_app->item(u"passwordField"_s)->property("displayText").toString();
        // One masking character for each one typed: the length shows, the letters do not.
        QCOMPARE(shown.size(), 2);
        QVERIFY(!shown.contains(u'p') && !shown.contains(u'w'));

        // Nor to assistive technology: Qt 6.4's own interface read the field's text and dropped its name.
        auto* accessible = QAccessible::queryAccessibleInterface(m_app->item(u"passwordField"_s));
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().passwordEdit);
        QVERIFY(accessible->state().focused);
        QCOMPARE(accessible->text(QAccessible::Name), u"Password"_s);
        // The accessible value must equal what the screen shows, which at this point is masked
        // throughout.
        QCOMPARE(accessible->text(QAccessible::Value), shown);
        QVERIFY(accessible->textInterface());
        QCOMPARE(accessible->textInterface()->text(0, -1), shown);
        QCOMPARE(accessible->textInterface()->characterCount(), 2);
        QVERIFY(accessible->parent());
        // The link has to hold in both directions: a reader that walks down from the parent must
        // find the field among its children.
        QVERIFY(accessible->parent()->indexOfChild(accessible) >= 0);
    }

    // The control inside the password field that shows what was typed, for the pointer, the keyboard and
    // assistive tools: one name with a checked state; the focus and the caret stay where the person left
    // them; hidden again on leaving the foreground and on submitting, never on a size change.
    void theShowPasswordControl_data() {
        QTest::addColumn<Act>("act");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("focused"); // the item with the focus after the act
        QTest::addColumn<QByteArray>("sent"); // the login's body, where the act submits one
        const auto typed = [](AppWindow& app) {
            app.type(u"passwordField"_s, u"pw"_s);
            app.item(u"passwordField"_s)->setProperty("cursorPosition", 1);
        };
        const auto toggle = [](AppWindow& app) { app.click(u"showPasswordToggle"_s); };
        QTest::addRow("hidden when the page is made") << Act() << false << QString() << QByteArray();
        QTest::addRow("a press shows it, the focus and the caret left in the field")
            << Act([=](AppWindow& app) {
                   typed(app);
                   toggle(app);
               })
            << true << u"passwordField"_s << QByteArray();
        QTest::addRow("a second press hides it") << Act([=](AppWindow& app) {
            typed(app);
            toggle(app);
            toggle(app);
        }) << false << u"passwordField"_s << QByteArray();
        QTest::addRow("Tab from the field reaches the control, Space shows it") << Act([=](AppWindow& app) {
            typed(app);
            app.key(Qt::Key_Tab);
            app.key(Qt::Key_Space);
        }) << true << u"showPasswordToggle"_s << QByteArray();
        QTest::addRow("kept across a size change") << Act([=](AppWindow& app) {
            typed(app);
            toggle(app);
            app.resize(800, 500);
            app.resize(360, 640);
        }) << true << u"passwordField"_s << QByteArray();
        QTest::addRow("hidden when the window leaves the foreground") << Act([=](AppWindow& app) {
            typed(app);
            QVERIFY(QTest::qWaitForWindowActive(app.window()));
            toggle(app);
            QWindow other;
            other.show();
            other.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }) << false << QString() << QByteArray();
        QTest::addRow("hidden when Return submits, the password sent as typed") << Act([=](AppWindow& app) {
            typed(app);
            toggle(app);
            app.key(Qt::Key_Return);
        }) << false << u"passwordField"_s << QByteArray(R"({"username":null,"password":"pw"})");
    }
    void theShowPasswordControl() {
        QFETCH(Act, act);
        QFETCH(bool, shown);
        QFETCH(QString, focused);
        QFETCH(QByteArray, sent);
        const auto requestsBefore = m_server.requests().size();
        if (act) {
            act(*m_app);
        }
        auto* field = m_app->item(u"passwordField"_s);
        QCOMPARE(field->property("shown").toBool(), shown);
        QCOMPARE(field->property("echoMode").toInt(), shown ? 0 : 2); // TextInput.Normal, TextInput.Password
        auto* control = QAccessible::queryAccessibleInterface(m_app->item(u"showPasswordToggle"_s));
        QVERIFY(control);
        QCOMPARE(control->text(QAccessible::Name), u"Show password"_s);
        QVERIFY(control->state().checkable);
        QCOMPARE(bool(control->state().checked), shown);
        if (!focused.isEmpty()) {
            QCOMPARE(m_app->window()->activeFocusItem()->objectName(), focused);
        }
        if (!act) {
            return;
        }
        QCOMPARE(field->property("text").toString(), u"pw"_s);
        if (!sent.isEmpty()) {
            QTRY_COMPARE(m_app->statusText(), u"Login Success"_s);
            QCOMPARE(lastBody(), sent);
            return;
        }
        QCOMPARE(m_server.requests().size(), requestsBefore);
        if (focused == u"passwordField"_s) {
            QCOMPARE(field->property("cursorPosition").toInt(), 1);
        }
    }

    // Shown, the password is still no text to copy: neither the clipboard nor the primary selection gets it,
    // and the input method still treats it as sensitive.
    void aShownPasswordIsNotCopied() {
        QGuiApplication::clipboard()->setText(u"before"_s);
        m_app->type(u"passwordField"_s, u"pw"_s);
        m_app->click(u"showPasswordToggle"_s);
        auto* field = m_app->item(u"passwordField"_s);
        QCOMPARE(field->property("echoMode").toInt(), 0);
        for (const auto& sequence : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut}) {
            const QKeyCombination keys = QKeySequence(sequence)[0];
            QTest::keyClick(m_app->window(), keys.key(), keys.keyboardModifiers());
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), u"before"_s);
        QCOMPARE(field->property("text").toString(), u"pw"_s);
        const auto hints = Qt::InputMethodHints(field->inputMethodQuery(Qt::ImHints).toInt());
        QVERIFY(hints.testFlag(Qt::ImhSensitiveData) && hints.testFlag(Qt::ImhNoPredictiveText));
    }

    // The screen keeps its secret without a process-wide accessibility handler: whatever handler the
    // platform's bridge or a tool put in place is the one in place.
    void theScreenInstallsNoProcessWideHandler() {
        QVERIFY(m_app->item(u"passwordField"_s));
        const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(installed);
        QVERIFY(installed == nullptr);
    }

    // Where the platform shows the last typed character for a moment, the screen may; the bus never does.
    void aMaskDelayNeverShowsATypedCharacterToTheBus() {
        auto* field = m_app->item(u"passwordField"_s);
        // A minute is far longer than the test runs, so the last typed character stays readable on
        // the screen throughout the checks.
        field->setProperty("passwordMaskDelay", 60'000);
        m_app->type(u"passwordField"_s, u"pq"_s);
        // A precondition for what follows: if the screen masked the "q" as well, the accessible
        // checks would pass without having tested the delay.
        QVERIFY2(field->property("displayText").toString().endsWith(u'q'), "the mask delay is in effect");
        auto* accessible = QAccessible::queryAccessibleInterface(field);
        // Three ways to read the text are tried: the value, the whole range, and just the position
        // of the last character, which is the one the screen still shows.
        for (const QString& shown :
             {accessible->text(QAccessible::Value), accessible->textInterface()->text(0, -1),
              accessible->textInterface()->text(1, 2)}) {
            QVERIFY2(!shown.contains(u'p') && !shown.contains(u'q'), qPrintable(shown));
        }
        QCOMPARE(accessible->textInterface()->characterCount(), 2);
    }

    void theShellIsTitledThemedAndInOneLocale() {
        auto* window = m_app->window();
        QCOMPARE(window->title(), u"Tolvane "_s);
        QCOMPARE(window->property("locale").toLocale().name(), u"en_US"_s);
        QCOMPARE(window->property("supportedLocales").toStringList(), QStringList{u"en_US"_s});
        const auto* button = m_app->item(u"loginButton"_s);
        const auto* background = qvariant_cast<QQuickItem*>(button->property("background"));
        QCOMPARE(background->property("color").value<QColor>(), QColor(0xFF8E24AA));
        const auto* label = qvariant_cast<QQuickItem*>(button->property("contentItem"));
        QCOMPARE(label->property("color").value<QColor>(), QColor(Qt::white));
        const auto* header = qvariant_cast<QQuickItem*>(m_app->item(u"loginPage"_s)->property("header"));
        QVERIFY(header);
        QCOMPARE(
            qvariant_cast<QQuickItem*>(header->property("background"))->property("color").value<QColor>(),
            QColor(0xFF6A1B9A));
        for (const auto* name : {"usernameField", "passwordField", "loginButton"}) {
            // The control's name is passed as the message, so a failure tells which of the three
            // is too low.
            QVERIFY2(m_app->item(QString::fromLatin1(name))->height() >= 44, name);
        }
    }

    // What the window draws, not only what the items hold: the style draws the bar's and the button's
    // shadows in a layer that the software renderer cannot draw, and there it hid them, white on white.
    void theBarAndTheButtonAreDrawnInTheirColours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::addRow("app bar") << u"appBar"_s << QColor(0xFF6A1B9A);
        QTest::addRow("button") << u"loginButton"_s << QColor(0xFF8E24AA);
    }
    void theBarAndTheButtonAreDrawnInTheirColours() {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        const auto* item = m_app->item(name);
        QVERIFY(item);
        // Near its left end, halfway down: clear of its text and of its rounded corners.
        const QPoint at = item->mapToScene(QPointF(8, item->height() / 2)).toPoint();
        QCOMPARE(m_app->window()->grabWindow().pixelColor(at).name(), colour.name());
    }

    // A machine that cannot be made once let a C++ exception out of a QML property write and a QML call.
    void aMachineThatCannotBeMadeIsAQmlErrorNotAnException() {
        LoginBlocProvider::setFactory(
            []() -> std::shared_ptr<LoginBloc> { throw ServiceLocatorError("LoginBloc is not registered"); });
        // Puts the registry's factory back on each way out, including the early return of a failed
        // check, because later tests depend on it. As it is declared before the window, the window
        // is destroyed first.
        const auto restore = qScopeGuard([] { connectPagesToRegistry(); });
        const auto before = m_server.requests().size();
        AppWindow app;
        QVERIFY(app.isLoaded());
        QCOMPARE(app.statusText(), u"Please keyin username and password to login"_s);
        // The first warning comes from loading the page, and the click below must add a second,
        // because the attempt is made again at each use.
        QCOMPARE(app.qmlWarnings().filter(u"LoginBloc is not registered"_s).size(), 1);

        app.click(u"loginButton"_s);
        QTRY_COMPARE(app.qmlWarnings().filter(u"LoginBloc is not registered"_s).size(), 2);
        QCOMPARE(app.statusText(), u"Please keyin username and password to login"_s);
        // Without a bloc the press goes nowhere: a warning is raised, the first text stays, and no
        // request reaches the server.
        QCOMPARE(m_server.requests().size(), before);
    }

    void startingWithAFailingInitShowsNoWindow() {
        QQmlApplicationEngine engine;
        // start() runs as a task, and awaitBlocking() throws the task's error again here, so it
        // can be caught like that of an ordinary call.
        QVERIFY_THROWS_EXCEPTION(ServiceLocatorError, awaitBlocking(start(engine)));
        // The engine belongs to this test alone, so a root object could have come only from
        // start().
        QVERIFY(engine.rootObjects().isEmpty());
    }
};

QTEST_MAIN(TestLoginPage)
#include "test_login_page.moc"
