#include "app.h"
#include "core/await_blocking.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <exception>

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
    try {
        tolvane::awaitBlocking(tolvane::start(engine));
    } catch (const std::exception&) {
        // start() has logged why; a refused setting is the build's fault, not a crash of the user's.
        return EXIT_FAILURE;
    }
    return QGuiApplication::exec();
}
