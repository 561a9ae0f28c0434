#pragma once

#include "features/login/data/models/user_model.h"
#include "support/client_outcome.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tolvane::test {

inline QString optionalText(const std::optional<QString>& text) {
    return text ? u'"' + *text + u'"' : QStringLiteral("absent");
}

/// One line that names how a login call ended, for comparing against a table row:
/// `user "name" "token" true`, `login "message"`, `login absent`, `format`, `type`, or what ended the HTTP
/// call (clientOutcomeOf).
inline QString outcomeOf(QCoro::Task<std::shared_ptr<const UserModel>>&& call) {
    try {
        const auto user = awaitBlocking(std::move(call));
        const auto flag = user->isLogin()
                              ? (*user->isLogin() ? QStringLiteral("true") : QStringLiteral("false"))
                              : QStringLiteral("absent");
        return QStringLiteral("user %1 %2 %3")
            .arg(optionalText(user->username()), optionalText(user->token()), flag);
    } catch (const LoginException& e) {
        return QStringLiteral("login ") + optionalText(e.message());
    } catch (const FormatException&) {
        return QStringLiteral("format");
    } catch (const TypeError&) {
        return QStringLiteral("type");
    } catch (const HttpClientException& e) {
        return clientOutcomeOf(e);
    }
}

} // namespace tolvane::test
