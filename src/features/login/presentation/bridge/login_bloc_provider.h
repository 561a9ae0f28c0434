#pragma once

#include "features/login/presentation/bloc/login_bloc.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace tolvane {

/// Supplies one page's LoginBloc to the views inside it: makes it on first use, keeps it for the page's life,
/// and closes it when the page goes away.
class LoginBlocProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using Factory = std::function<std::shared_ptr<LoginBloc>()>;

    /// How every page makes its machine. Start-up installs one that asks the registry; until then making a
    /// machine fails.
    static void setFactory(Factory factory);

    explicit LoginBlocProvider(QObject* parent = nullptr);
    ~LoginBlocProvider() override;
    LoginBlocProvider(const LoginBlocProvider&) = delete;
    LoginBlocProvider& operator=(const LoginBlocProvider&) = delete;
    LoginBlocProvider(LoginBlocProvider&&) = delete;
    LoginBlocProvider& operator=(LoginBlocProvider&&) = delete;

    /// The page's machine, made on first use. Throws what the factory throws; the next call tries again.
    const std::shared_ptr<LoginBloc>& bloc();

    /// Submits DoLogin; undefined or null stands for a field never typed in. A machine that cannot be made
    /// is reported as a QML error.
    Q_INVOKABLE void dispatchLogin(const QVariant& username, const QVariant& password);

private:
    std::shared_ptr<LoginBloc> m_bloc;
};

/// Errors that must not cross into QML as C++ exceptions. From a Q_INVOKABLE: thrown into the calling QML
/// code as a JavaScript error. From a property write: a QML warning that names the object.
void throwIntoQml(QObject* object, const std::exception& error);
void warnInQml(const QObject* object, const std::exception& error);

} // namespace tolvane
