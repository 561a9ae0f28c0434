/*
 * Converts between JSON members and optional values. The readers share present, which folds
 * missing and null into nullptr and throws on a wrong kind, so they convert only a value already
 * known to fit.
 */
#include "features/login/data/models/json_fields.h"

#include "core/error/exception.h"

namespace tolvane {

namespace {

// The member, or nullptr when missing or null; TypeError naming the key when it is of another kind.
const nlohmann::json* present(const nlohmann::json* member, std::string_view key,
                              bool (nlohmann::json::*isKind)() const noexcept, const char* kind) {
    if (member == nullptr || member->is_null()) {
        return nullptr;
    }
    // The message gives the key and the kind found, not the value: 5 under "message" reads: member
    // "message" is a number, not a string.
    if (!(member->*isKind)()) {
        throw TypeError("member \"" + std::string(key) + "\" is a " + member->type_name() + ", not a " +
                        kind);
    }
    return member;
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    // Points into the object, so it must not outlive it.
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> optionalText(const nlohmann::json* member, std::string_view key) {
    const auto* text = present(member, key, &nlohmann::json::is_string, "string");
    if (!text) {
        return std::nullopt;
    }
    const auto& utf8 = text->get_ref<const std::string&>();
    // The explicit size keeps any U+0000 inside the text.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<bool> optionalBool(const nlohmann::json* member, std::string_view key) {
    const auto* flag = present(member, key, &nlohmann::json::is_boolean, "boolean");
    // A false member stays distinct from an absent one.
    return flag ? std::optional(flag->get<bool>()) : std::nullopt;
}

std::optional<QString> optionalTextMember(const nlohmann::json& object, std::string_view key) {
    return optionalText(find(object, key), key);
}

nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
    // An empty but present text becomes "", not null.
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace tolvane
