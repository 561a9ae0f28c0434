#include "features/login/presentation/bridge/login_status.h"

namespace tolvane {

LoginStatus::LoginStatus(QObject* parent) : QObject(parent) {}

void LoginStatus::setProvider(LoginBlocProvider* provider) {
    if (provider == m_provider) {
        return;
    }
    m_subscription.cancel();
    m_provider = provider;
    m_held = LoginInitial{};
    if (provider) {
        try {
            const auto& bloc = provider->bloc();
            m_held = bloc->state();
            // The first item is the current state, which is already held.
            m_subscription = bloc->subscribe([this, first = true](const LoginState& state) mutable {
                if (std::exchange(first, false)) {
                    return;
                }
                m_held = state;
                emit stateChanged();
            });
        } catch (const std::exception& error) {
            // A property write from QML: the error goes to the QML engine, never across as an exception.
            warnInQml(this, error);
        }
    }
    emit providerChanged();
    emit stateChanged();
}

LoginStatus::Kind LoginStatus::kind() const {
    struct {
        Kind operator()(const LoginInitial&) const { return Kind::Initial; }
        Kind operator()(const Loading&) const { return Kind::Loading; }
        Kind operator()(const Loaded&) const { return Kind::Loaded; }
        Kind operator()(const Error&) const { return Kind::Error; }
    } kindOf;
    return std::visit(kindOf, m_held);
}

QVariant LoginStatus::message() const {
    const auto* error = std::get_if<Error>(&m_held);
    return error && error->message ? QVariant(*error->message) : QVariant();
}

} // namespace tolvane
