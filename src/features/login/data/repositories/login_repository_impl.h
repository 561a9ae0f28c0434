#pragma once

#include "core/network/network_info.h"
#include "features/login/data/datasources/login_datasource.h"
#include "features/login/domain/repositories/login_repository.h"

#include <memory>

namespace tolvane {

/// Asks for connectivity first and calls the data source only when online. A LoginException becomes a
/// LoginFailure; every other error passes through unchanged.
class LoginRepositoryImpl final : public LoginRepository {
public:
    LoginRepositoryImpl(std::shared_ptr<NetworkInfo> networkInfo, std::shared_ptr<LoginDataSource> dataSource)
        : m_networkInfo(std::move(networkInfo)), m_dataSource(std::move(dataSource)) {}

    QCoro::Task<FailureOrUser> login(std::optional<QString> username = std::nullopt,
                                     std::optional<QString> password = std::nullopt) override;

    [[nodiscard]] const std::shared_ptr<NetworkInfo>& networkInfo() const { return m_networkInfo; }
    [[nodiscard]] const std::shared_ptr<LoginDataSource>& dataSource() const { return m_dataSource; }

private:
    std::shared_ptr<NetworkInfo> m_networkInfo;
    std::shared_ptr<LoginDataSource> m_dataSource;
};

} // namespace tolvane
