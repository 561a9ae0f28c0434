#include "features/login/presentation/bridge/login_bloc_provider.h"

#include "injection_container.h"

namespace tolvane {
namespace {

std::optional<QString> typed(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

LoginBlocProvider::LoginBlocProvider(QObject* parent) : QObject(parent) {}

LoginBlocProvider::~LoginBlocProvider() {
    if (m_bloc) {
        // Not awaited: the close holds what it needs and finishes after the queue has drained.
        m_bloc->close();
    }
}

const std::shared_ptr<LoginBloc>& LoginBlocProvider::bloc() {
    if (!m_bloc) {
        m_bloc = sl().get<LoginBloc>();
    }
    return m_bloc;
}

void LoginBlocProvider::dispatchLogin(const QVariant& username, const QVariant& password) {
    bloc()->add(DoLogin{typed(username), typed(password)});
}

} // namespace tolvane
