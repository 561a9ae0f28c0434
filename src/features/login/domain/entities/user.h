#pragma once

#include "core/equality.h"

#include <QString>

#include <optional>
#include <tuple>

namespace tolvane {

/// The signed-in user as the service described it. Only a UserModel is ever made; two users are equal when
/// they are of the same class and have the same username (the token and the flag play no part).
class User {
public:
    virtual ~User() = default;

    [[nodiscard]] const std::optional<QString>& username() const { return m_username; }
    [[nodiscard]] const std::optional<QString>& token() const { return m_token; }
    [[nodiscard]] std::optional<bool> isLogin() const { return m_isLogin; }

    [[nodiscard]] auto props() const { return std::tie(m_username); }

    friend bool operator==(const User& a, const User& b) { return equalByProps(a, b); }
    friend std::size_t qHash(const User& user, std::size_t seed = 0) { return hashByProps(user, seed); }

protected:
    User(std::optional<QString> username, std::optional<QString> token, std::optional<bool> isLogin)
        : m_username(std::move(username)), m_token(std::move(token)), m_isLogin(isLogin) {}

private:
    std::optional<QString> m_username;
    std::optional<QString> m_token;
    std::optional<bool> m_isLogin;
};

/// Text form for debugging; shows the username and never the token.
QString toDebugString(const User& user);

} // namespace tolvane
