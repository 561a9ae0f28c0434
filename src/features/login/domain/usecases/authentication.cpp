#include "features/login/domain/usecases/authentication.h"

namespace tolvane {

QCoro::Task<FailureOrUser> Authentication::login(std::optional<QString> username,
                                                 std::optional<QString> password) {
    const auto repository = m_repository; // keeps the repository alive across the wait
    co_return co_await repository->login(std::move(username), std::move(password));
}

} // namespace tolvane
