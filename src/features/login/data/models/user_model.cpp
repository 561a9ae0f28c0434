#include "features/login/data/models/user_model.h"

#include "core/error/exception.h"
#include "features/login/data/models/json_fields.h"

namespace tolvane {

UserModel UserModel::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw TypeError(std::string("user is a ") + json.type_name() + ", not an object");
    }
    // Evaluated one statement at a time so the first member of the wrong kind is the one reported.
    auto username = optionalTextMember(json, "username");
    auto token = optionalTextMember(json, "token");
    auto isLogin = optionalBoolMember(json, "isLogin");
    return {std::move(username), std::move(token), isLogin};
}

nlohmann::ordered_json UserModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["username"] = textOrNull(username());
    json["token"] = textOrNull(token());
    json["isLogin"] = isLogin() ? nlohmann::ordered_json(*isLogin()) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace tolvane
