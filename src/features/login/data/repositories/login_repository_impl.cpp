/*
 * Runs a login as a coroutine: it awaits the connectivity check, then the data source, and returns
 * an offline device or a LoginException as a left value and the user as a right one.
 */
#include "features/login/data/repositories/login_repository_impl.h"

#include "core/error/exception.h"
#include "features/login/data/login_log.h"

namespace tolvane {

QCoro::Task<FailureOrUser> LoginRepositoryImpl::login(std::optional<QString> username,
                                                      std::optional<QString> password) {
    // Local copies live in the coroutine frame, so both objects outlast the waits even if the
    // repository is destroyed meanwhile.
    const auto networkInfo = m_networkInfo;
    const auto dataSource = m_dataSource;

    if (!co_await networkInfo->isConnected()) {
        qCDebug(lcLogin) << "offline: no request is made";
        co_return FailureOrUser::left(
            std::make_shared<const LoginFailure>(QStringLiteral("Device is Offline")));
    }
    // Filled only by the catch below; the final return is reached only through it.
    std::optional<LoginException> refused;
    try {
        auto user = co_await dataSource->login(std::move(username), std::move(password));
        co_return FailureOrUser::right(std::move(user));
    } catch (const LoginException& exception) {
        refused = exception;
    }
    co_return FailureOrUser::left(std::make_shared<const LoginFailure>(refused->message()));
}

} // namespace tolvane
