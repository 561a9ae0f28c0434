#include "app.h"
#include "core/await_blocking.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TolvanePlugin)
Q_IMPORT_QML_PLUGIN(Tolvane_LoginPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (const auto exitCode = tolvane::identifyAndReadCommandLine(app)) {
        return *exitCode;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQmlApplicationEngine engine;
    // An error of init is not caught: it leaves main, and the runtime ends the process with it.
    tolvane::awaitBlocking(tolvane::start(engine));
    return QGuiApplication::exec();
}
