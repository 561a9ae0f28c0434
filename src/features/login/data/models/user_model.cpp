#include "features/login/data/models/user_model.h"

#include "core/error/exception.h"

namespace tolvane {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> optionalText(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw TypeError(std::string("user member \"") + key + "\" is a " + value->type_name() +
                        ", not a string");
    }
    const auto& text = value->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throw TypeError(std::string("user member \"") + key + "\" is a " + value->type_name() +
                        ", not a boolean");
    }
    return value->get<bool>();
}

nlohmann::ordered_json toJsonValue(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

UserModel UserModel::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw TypeError(std::string("user is a ") + json.type_name() + ", not an object");
    }
    // Evaluated one statement at a time so the first member of the wrong kind is the one reported.
    auto username = optionalText(json, "username");
    auto token = optionalText(json, "token");
    auto isLogin = optionalBool(json, "isLogin");
    return {std::move(username), std::move(token), isLogin};
}

nlohmann::ordered_json UserModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["username"] = toJsonValue(username());
    json["token"] = toJsonValue(token());
    json["isLogin"] = isLogin() ? nlohmann::ordered_json(*isLogin()) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace tolvane
