#pragma once

#include "features/login/domain/entities/user.h"

#include <nlohmann/json.hpp>

namespace tolvane {

/// The data layer's user: a User with its mapping from and to the service's JSON object.
class UserModel final : public User {
public:
    UserModel(std::optional<QString> username, std::optional<QString> token, std::optional<bool> isLogin)
        : User(std::move(username), std::move(token), isLogin) {}

    /// Reads "username", "token" and "isLogin", in that order. A missing member or null is absent; any other
    /// kind of value throws TypeError at the first member that has it. A JSON null instead of an object
    /// throws TypeError too.
    static UserModel fromJson(const nlohmann::json& json);

    /// An object with exactly "username", "token", "isLogin", in that order; absent fields are null.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
};

} // namespace tolvane
