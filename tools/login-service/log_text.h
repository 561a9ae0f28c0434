#pragma once

#include <string>
#include <string_view>

namespace login_service {

/// Text from a client made safe for a one-line log entry: control bytes, backslashes and bytes outside
/// printable ASCII become \xNN, so a request can never write a second line or forge one.
inline std::string escapedForLog(std::string_view text) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped.empty() ? std::string("-") : escaped;
}

} // namespace login_service
