#pragma once

#include "features/login/presentation/bloc/login_bloc.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tolvane {

/// Supplies one page's LoginBloc to the views inside it: asks sl() for it on first use, keeps it for the
/// page's life, and closes it when the page goes away.
class LoginBlocProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit LoginBlocProvider(QObject* parent = nullptr);
    ~LoginBlocProvider() override;

    /// The page's machine, made on first use.
    const std::shared_ptr<LoginBloc>& bloc();
    [[nodiscard]] bool hasBloc() const { return m_bloc != nullptr; }

    /// Submits DoLogin; undefined or null stands for a field never typed in.
    Q_INVOKABLE void dispatchLogin(const QVariant& username, const QVariant& password);

private:
    std::shared_ptr<LoginBloc> m_bloc;
};

} // namespace tolvane
