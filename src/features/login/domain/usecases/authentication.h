#pragma once

#include "features/login/domain/repositories/login_repository.h"

#include <memory>

namespace tolvane {

/// The login use case: forwards to the repository and hands back its very result.
class Authentication {
public:
    explicit Authentication(std::shared_ptr<LoginRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOrUser> login(std::optional<QString> username = std::nullopt,
                                     std::optional<QString> password = std::nullopt);

    [[nodiscard]] const std::shared_ptr<LoginRepository>& repository() const { return m_repository; }

private:
    std::shared_ptr<LoginRepository> m_repository;
};

} // namespace tolvane
