#include "features/login/data/models/json_fields.h"

#include "core/error/exception.h"

namespace tolvane {

namespace {

// The member, or nullptr when missing or null; TypeError naming the key when it is of another kind.
const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key,
                                    bool (nlohmann::json::*isKind)() const noexcept, const char* kind) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!((*it).*isKind)()) {
        throw TypeError("member \"" + std::string(key) + "\" is a " + it->type_name() + ", not a " + kind);
    }
    return &*it;
}

} // namespace

std::optional<QString> optionalTextMember(const nlohmann::json& object, std::string_view key) {
    const auto* member = presentMember(object, key, &nlohmann::json::is_string, "string");
    if (!member) {
        return std::nullopt;
    }
    const auto& text = member->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<bool> optionalBoolMember(const nlohmann::json& object, std::string_view key) {
    const auto* member = presentMember(object, key, &nlohmann::json::is_boolean, "boolean");
    return member ? std::optional(member->get<bool>()) : std::nullopt;
}

nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace tolvane
