#include "features/login/presentation/bridge/secret_field_accessible.h"
#include "features/login/presentation/bridge/text_field_accessible.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string_view>

using namespace tolvane;
using namespace Qt::StringLiterals;

namespace {

// A bare window with two Quick text fields, the second hiding its text, claimed as the login page claims
// its own.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 300; height: 200; visible: true
    Column {
        TextField { objectName: "plain"; width: 200 }
        TextField { objectName: "secret"; width: 200; echoMode: TextInput.Password }
    }
}
)";

QString masked(qsizetype length) {
    return {length, QChar(u'\u25CF')};
}

} // namespace

// What assistive technology reads and writes of a text field, on a real Qt Quick window of its own. (The
// events a secret field sends are masked on their way to the bus; Qt Quick sends them only while a bridge is
// active, so the end-to-end run, a listener on a real bus, is where that is shown.)
class TestTextFieldAccessible : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickItem* m_plain = nullptr;
    QQuickItem* m_secret = nullptr;

    [[nodiscard]] static QAccessibleInterface* accessibleOf(QQuickItem* field) {
        return QAccessible::queryAccessibleInterface(field);
    }

private slots:
    void init() {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->loadData(kWindow);
        QCOMPARE(m_engine->rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        m_plain = window->findChild<QQuickItem*>(u"plain"_s);
        m_secret = window->findChild<QQuickItem*>(u"secret"_s);
        QVERIFY(m_plain && m_secret);
        TextFieldAccessible::claim(m_plain, u"Username"_s);
        SecretFieldAccessible::claim(m_secret, u"Password"_s);
    }
    void cleanup() { m_engine.reset(); }

    // Hidden, the secret field reads only as masking characters; shown (its echo mode Normal), it is an
    // ordinary text field; hidden again, masked again. (Its events, masked while hidden, are Qt's to hand on
    // only while a bridge is active: the end-to-end run, a listener on a real bus, is where they are heard.)
    void aSecretFieldReadsBackOnlyWhileShown() {
        auto* secret = accessibleOf(m_secret);
        m_secret->setProperty("text", u"hunter2"_s);
        QVERIFY(secret->state().passwordEdit);
        QCOMPARE(secret->text(QAccessible::Value), masked(7));
        m_secret->setProperty("echoMode", 0); // TextInput.Normal
        QVERIFY(!secret->state().passwordEdit);
        QCOMPARE(secret->text(QAccessible::Value), u"hunter2"_s);
        QCOMPARE(secret->textInterface()->text(0, -1), u"hunter2"_s);
        m_secret->setProperty("echoMode", 2); // TextInput.Password
        QVERIFY(secret->state().passwordEdit);
        QCOMPARE(secret->text(QAccessible::Value), masked(7));
        QCOMPARE(secret->textInterface()->text(0, -1), masked(7));
    }

    // A field taken out of its window (or not yet in one) has no parent on the bus, and asking is safe.
    void aFieldOutOfAnyWindowHasNoParent() {
        QVERIFY(accessibleOf(m_plain)->parent());
        QQuickItem holder;
        m_plain->setParentItem(&holder);
        QCOMPARE(m_plain->window(), nullptr);
        QCOMPARE(accessibleOf(m_plain)->parent(), nullptr);
        QVERIFY(accessibleOf(m_plain)->rect().isEmpty());
    }

    // A filler writes each field over the bus as a person would type: the field's own text changes.
    void aFieldIsWrittenThroughItsRealText_data() {
        QTest::addColumn<bool>("secret");
        QTest::addRow("plain") << false;
        QTest::addRow("secret") << true;
    }
    void aFieldIsWrittenThroughItsRealText() {
        QFETCH(bool, secret);
        QQuickItem* field = secret ? m_secret : m_plain;
        auto* accessible = accessibleOf(field);
        QVERIFY(accessible && accessible->editableTextInterface());
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), secret ? u"Password"_s : u"Username"_s);
        accessible->setText(QAccessible::Value, u"ann"_s);
        QCOMPARE(field->property("text").toString(), u"ann"_s);
        accessible->editableTextInterface()->insertText(3, u"e"_s);
        accessible->editableTextInterface()->deleteText(0, 1);
        accessible->editableTextInterface()->replaceText(0, 1, u"N"_s);
        QCOMPARE(field->property("text").toString(), u"Nne"_s); // ann, anne, nne, Nne
        QCOMPARE(accessible->textInterface()->characterCount(), 3);
    }

    // The plain field reads back as written; the secret one only as masking characters, one a character.
    void onlyThePlainFieldReadsBack() {
        accessibleOf(m_plain)->setText(QAccessible::Value, u"ann"_s);
        accessibleOf(m_secret)->setText(QAccessible::Value, u"hunter2"_s);
        QCOMPARE(accessibleOf(m_plain)->text(QAccessible::Value), u"ann"_s);
        QCOMPARE(accessibleOf(m_plain)->textInterface()->text(0, -1), u"ann"_s);
        auto* secret = accessibleOf(m_secret);
        QVERIFY(secret->state().passwordEdit);
        for (const QString& shown : {secret->text(QAccessible::Value), secret->textInterface()->text(0, -1),
                                     secret->textInterface()->text(2, 5)}) {
            QVERIFY2(!shown.contains(u"hunter"_s.at(0)) && !shown.contains(u'2'), qPrintable(shown));
            QVERIFY(!shown.isEmpty());
            QVERIFY(std::all_of(shown.begin(), shown.end(), [&](QChar c) { return c == shown.front(); }));
        }
        QCOMPARE(secret->textInterface()->characterCount(), 7);
    }
};

QTEST_MAIN(TestTextFieldAccessible)
#include "test_text_field_accessible.moc"
