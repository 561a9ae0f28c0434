#pragma once

#include <QString>

#include <optional>

namespace tolvane {

/// An optional text as the text forms for debugging show it: in double quotes, or null when absent.
inline QString quotedOrNull(const std::optional<QString>& text) {
    return text ? u'"' + *text + u'"' : QStringLiteral("null");
}

} // namespace tolvane
