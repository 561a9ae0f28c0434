#include "features/login/data/models/json_fields.h"

#include "core/error/exception.h"

namespace tolvane {

std::optional<QString> optionalTextMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw TypeError(std::string("member \"") + key + "\" is a " + it->type_name() + ", not a string");
    }
    const auto& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace tolvane
