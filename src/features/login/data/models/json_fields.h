#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tolvane {

/// A text member of a JSON object: absent when missing or null; TypeError naming the key for any other kind.
std::optional<QString> optionalTextMember(const nlohmann::json& object, std::string_view key);

/// A member already found (nullptr: missing) read as optionalTextMember reads one; key names it in the error.
std::optional<QString> optionalText(const nlohmann::json* member, std::string_view key);

/// A boolean member already found, read the same way.
std::optional<bool> optionalBool(const nlohmann::json* member, std::string_view key);

/// A JSON string, or null for an absent text.
nlohmann::ordered_json textOrNull(const std::optional<QString>& text);

} // namespace tolvane
