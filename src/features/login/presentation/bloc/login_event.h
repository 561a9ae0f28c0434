#pragma once

#include "core/equality.h"

#include <QString>

#include <optional>
#include <tuple>
#include <variant>

namespace tolvane {

/// A login request with the fields exactly as typed; absent for a field never typed in.
/// Compares by username alone: the password takes no part in equality, hashing or the text form.
struct DoLogin {
    std::optional<QString> username;
    std::optional<QString> password;

    [[nodiscard]] auto props() const { return std::tie(username); }
    friend bool operator==(const DoLogin& a, const DoLogin& b) { return equalByProps(a, b); }
    friend std::size_t qHash(const DoLogin& event, std::size_t seed = 0) { return hashByProps(event, seed); }
};

using LoginEvent = std::variant<DoLogin>;

/// Text form for debugging; never shows the password.
QString toDebugString(const LoginEvent& event);

} // namespace tolvane
