/*
 * Makes a page's bloc on demand from one process-wide factory and passes login requests from QML
 * to it. setFactory has to run before the first bloc() call; dispatchLogin goes through bloc() and
 * turns a standard exception into a JavaScript error, or a warning when no engine is known.
 */
#include "features/login/presentation/bridge/login_bloc_provider.h"

#include <QQmlEngine>
#include <QQmlInfo>
#include <QtQml/qqml.h>

#include <stdexcept>

namespace tolvane {
namespace {

// A function-local static is built on first use, so setFactory works however early it is called.
LoginBlocProvider::Factory& installedFactory() {
    static LoginBlocProvider::Factory factory;
    return factory;
}

// Only undefined and null become absent; a field typed in and then emptied still gives an empty
// string.
std::optional<QString> typed(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

void LoginBlocProvider::setFactory(Factory factory) {
    installedFactory() = std::move(factory);
}

LoginBlocProvider::LoginBlocProvider(QObject* parent) : QObject(parent) {}

LoginBlocProvider::~LoginBlocProvider() {
    if (m_bloc) {
        // Not awaited: the close holds what it needs and finishes after the queue has drained.
        m_bloc->close();
    }
}

const std::shared_ptr<LoginBloc>& LoginBlocProvider::bloc() {
    if (!m_bloc) {
        const auto& factory = installedFactory();
        if (!factory) {
            throw std::logic_error("no way to make a LoginBloc was installed at start-up");
        }
        // Assigned only once the factory has returned: if it throws, m_bloc stays null and a later
        // call starts over.
        m_bloc = factory();
    }
    return m_bloc;
}

void LoginBlocProvider::dispatchLogin(const QVariant& username, const QVariant& password) {
    try {
        bloc()->add(DoLogin{typed(username), typed(password)});
    } catch (const std::exception& error) {
        throwIntoQml(this, error);
    }
}

void throwIntoQml(QObject* object, const std::exception& error) {
    // An object that was not created in a QML context has no engine to throw into.
    if (auto* engine = qmlEngine(object)) {
        engine->throwError(QJSValue::GenericError, QString::fromUtf8(error.what()));
    } else {
        warnInQml(object, error);
    }
}

void warnInQml(const QObject* object, const std::exception& error) {
    qmlWarning(object) << QString::fromUtf8(error.what());
}

} // namespace tolvane
