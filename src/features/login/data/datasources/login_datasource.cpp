#include "features/login/data/datasources/login_datasource.h"

#include "features/login/data/datasources/login_answer.h"

namespace tolvane {

LoginDataSourceImpl::LoginDataSourceImpl(std::shared_ptr<HttpClient> client, const QString& host)
    : m_client(std::move(client)), m_endpoint(endpointOf(host)) {}

QUrl LoginDataSourceImpl::endpointOf(const QString& host) {
    return QUrl(QStringLiteral("https://%1/quarnel/login.php").arg(host), QUrl::StrictMode);
}

QCoro::Task<std::shared_ptr<const UserModel>> LoginDataSourceImpl::login(std::optional<QString> username,
                                                                         std::optional<QString> password) {
    // Copied before the first suspension: the call needs nothing of this object afterwards.
    const auto client = m_client;
    const QUrl endpoint = m_endpoint;
    HttpHeaders headers{{QByteArray("Content-Type"), QByteArray("application/json")}};
    const HttpResponse answer =
        co_await client->post(endpoint, std::move(headers), encodeLoginRequest(username, password));
    co_return readLoginAnswer(answer);
}

} // namespace tolvane
