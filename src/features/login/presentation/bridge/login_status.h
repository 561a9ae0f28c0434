#pragma once

#include "features/login/presentation/bloc/login_bloc.h"
#include "features/login/presentation/bridge/login_bloc_provider.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

/// The status area's view of the page's machine: holds the current state and follows every later one.
class LoginStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvane::LoginBlocProvider* provider READ provider WRITE setProvider NOTIFY providerChanged
                   REQUIRED FINAL)
    Q_PROPERTY(tolvane::LoginStatus::Kind kind READ kind NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariant message READ message NOTIFY stateChanged FINAL)

public:
    enum class Kind { Initial, Loading, Loaded, Error };
    Q_ENUM(Kind)

    explicit LoginStatus(QObject* parent = nullptr);

    [[nodiscard]] LoginBlocProvider* provider() const { return m_provider; }
    void setProvider(LoginBlocProvider* provider);

    [[nodiscard]] Kind kind() const;
    /// An Error's message: a string, or undefined when the service gave none.
    [[nodiscard]] QVariant message() const;

signals:
    void providerChanged();
    void stateChanged();

private:
    QPointer<LoginBlocProvider> m_provider;
    LoginState m_held = LoginInitial{};
    LoginBloc::Subscription m_subscription;
};

} // namespace tolvane
