#include "features/login/data/datasources/login_datasource.h"

#include "core/error/exception.h"
#include "features/login/data/datasources/login_answer.h"
#include "features/login/data/login_log.h"

namespace tolvane {

LoginDataSourceImpl::LoginDataSourceImpl(std::shared_ptr<HttpClient> client, const QString& host)
    : m_client(std::move(client)), m_endpoint(endpointOf(host)) {}

QUrl LoginDataSourceImpl::endpointOf(const QString& host) {
    return {QStringLiteral("https://%1%2").arg(host, kLoginPath), QUrl::StrictMode};
}

QCoro::Task<std::shared_ptr<const UserModel>> LoginDataSourceImpl::login(std::optional<QString> username,
                                                                         std::optional<QString> password) {
    // Copied before the first suspension: the call needs nothing of this object afterwards.
    const auto client = m_client;
    const QUrl endpoint = m_endpoint;
    HttpHeaders headers{{QByteArray("Content-Type"), QByteArray("application/json")}};
    const HttpResponse answer =
        co_await client->post(endpoint, std::move(headers), encodeLoginRequest(username, password));
    try {
        auto user = readLoginAnswer(answer);
        qCDebug(lcLogin) << "signed in";
        co_return user;
    } catch (const LoginException&) {
        qCDebug(lcLogin) << "the service refused the login with status" << answer.statusCode;
        throw;
    } catch (const std::exception& error) {
        // A format or type error: the answer could not be read. Logged once, here; it travels on unchanged.
        qCWarning(lcLogin) << "the answer could not be read:" << error.what();
        throw;
    }
}

} // namespace tolvane
