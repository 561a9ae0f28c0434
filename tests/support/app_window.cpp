/*
 * Loads the application's shell into a QML engine, takes its first root object as the window and
 * drives it with simulated mouse and key events, so that a test can act on the interface and read
 * back what it shows. Lookups by name start from item(), which gives null when no window came up.
 * Engine warnings gather in one list from before the load onwards.
 */
#include "support/app_window.h"

#include "app.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlProperty>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be referenced like this, or the linker may drop it and the
// import fails at run time.
Q_IMPORT_QML_PLUGIN(TolvanePlugin)
Q_IMPORT_QML_PLUGIN(Tolvane_LoginPlugin)

namespace tolvane::test {

AppWindow::AppWindow() {
    // Connected before loadShell(), so that warnings raised during loading are kept too.
    QObject::connect(&m_engine, &QQmlEngine::warnings, &m_engine,
                     [this](const QList<QQmlError>& warnings) { m_warnings.append(warnings); });
    loadShell(m_engine);
    if (!m_engine.rootObjects().isEmpty()) {
        // The cast gives null for a root object that is not a window, and isLoaded() then reports
        // false.
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst());
    }
    if (m_window) {
        m_window->resize(400, 720);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window)) {
            qWarning("the window was never exposed");
        }
    }
}

AppWindow::~AppWindow() = default;

QQuickItem* AppWindow::item(const QString& objectName) const {
    return m_window ? m_window->findChild<QQuickItem*>(objectName) : nullptr;
}

QQuickItem* AppWindow::statusBox() const {
    const auto* area = item(QStringLiteral("statusArea"));
    return area ? qvariant_cast<QQuickItem*>(area->property("item")) : nullptr;
}

QString AppWindow::statusText() const {
    auto* box = statusBox();
    if (!box) {
        return QStringLiteral("<none>");
    }
    // The indicator is looked for first, so a box holding both it and a message reads as busy.
    if (box->findChild<QQuickItem*>(QStringLiteral("busyIndicator"))) {
        return QStringLiteral("<busy>");
    }
    const auto* text = box->findChild<QQuickItem*>(QStringLiteral("messageText"));
    return text ? text->property("text").toString() : QStringLiteral("<none>");
}

void AppWindow::click(const QString& objectName) {
    auto* target = item(objectName);
    QVERIFY2(target, qPrintable(objectName));
    // Mouse events take window coordinates: an unscaled 100 by 40 item at (20, 300) is clicked at
    // (70, 320).
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
}

void AppWindow::type(const QString& objectName, const QString& text) {
    click(objectName);
    keys(text);
}

void AppWindow::keys(const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(m_window, c.toLatin1());
    }
}

void AppWindow::key(Qt::Key key) {
    QTest::keyClick(m_window, key);
}

void AppWindow::resize(int width, int height) {
    m_window->resize(width, height);
    // The content item follows the window through the event loop, so this waits until the new
    // height has arrived.
    QTRY_COMPARE(m_window->contentItem()->height(), qreal(height));
}

QStringList AppWindow::qmlWarnings() const {
    QStringList texts;
    for (const auto& warning : m_warnings) {
        texts.append(warning.toString());
    }
    return texts;
}

bool AppWindow::save(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return m_window->grabWindow().save(path);
}

} // namespace tolvane::test
