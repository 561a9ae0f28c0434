#pragma once

#include "core/network/http_client.h"
#include "features/login/data/models/user_model.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tolvane {

class LoginDataSource {
public:
    virtual ~LoginDataSource() = default;

    /// Posts the credentials to the login endpoint. Fails with LoginException when the service refuses or
    /// answers badly, and with the HTTP client's, format or type errors otherwise.
    virtual QCoro::Task<std::shared_ptr<const UserModel>>
    login(std::optional<QString> username = std::nullopt, std::optional<QString> password = std::nullopt) = 0;

    /// Gets the way to the login endpoint ready while the user is still typing; sends nothing of a login.
    /// Best effort: a failure is silent and changes nothing.
    virtual void prepare() {}
};

class LoginDataSourceImpl final : public LoginDataSource {
public:
    /// host is "name[:port]" of the login endpoint.
    LoginDataSourceImpl(std::shared_ptr<HttpClient> client, const QString& host);

    QCoro::Task<std::shared_ptr<const UserModel>>
    login(std::optional<QString> username = std::nullopt,
          std::optional<QString> password = std::nullopt) override;
    void prepare() override { m_client->prepare(m_endpoint); }

    [[nodiscard]] const std::shared_ptr<HttpClient>& client() const { return m_client; }

    /// The login endpoint's path, the same on every host.
    static constexpr QStringView kLoginPath = u"/quarnel/login.php";
    /// The login endpoint's URL on that host.
    static QUrl endpointOf(const QString& host);

private:
    std::shared_ptr<HttpClient> m_client;
    QUrl m_endpoint;
};

} // namespace tolvane
