#include "features/login/data/models/user_model.h"

#include "core/error/exception.h"
#include "features/login/data/models/json_fields.h"

namespace tolvane {

UserModel UserModel::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw TypeError(std::string("user is a ") + json.type_name() + ", not an object");
    }
    // One pass over the members finds all three (an answer's user is read on every login).
    const nlohmann::json* username = nullptr;
    const nlohmann::json* token = nullptr;
    const nlohmann::json* isLogin = nullptr;
    for (auto member = json.cbegin(); member != json.cend(); ++member) {
        const std::string_view key = member.key(); // compared by length first, then by bytes
        if (key == "username") {
            username = &*member;
        } else if (key == "token") {
            token = &*member;
        } else if (key == "isLogin") {
            isLogin = &*member;
        }
    }
    // Read one statement at a time so the first member of the wrong kind is the one reported.
    auto usernameText = optionalText(username, "username");
    auto tokenText = optionalText(token, "token");
    const auto flag = optionalBool(isLogin, "isLogin");
    return {std::move(usernameText), std::move(tokenText), flag};
}

nlohmann::ordered_json UserModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["username"] = textOrNull(username());
    json["token"] = textOrNull(token());
    json["isLogin"] = isLogin() ? nlohmann::ordered_json(*isLogin()) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace tolvane
