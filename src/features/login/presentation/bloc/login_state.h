#pragma once

#include "core/equality.h"
#include "features/login/domain/entities/user.h"

#include <QString>

#include <memory>
#include <optional>
#include <tuple>
#include <variant>

namespace tolvane {

/// Nothing has been attempted yet.
struct LoginInitial {
    [[nodiscard]] auto props() const { return std::tuple<>(); }
    friend bool operator==(const LoginInitial& a, const LoginInitial& b) { return equalByProps(a, b); }
};

/// A login is in progress.
struct Loading {
    [[nodiscard]] auto props() const { return std::tuple<>(); }
    friend bool operator==(const Loading& a, const Loading& b) { return equalByProps(a, b); }
};

/// The login succeeded; user is never null.
struct Loaded {
    std::shared_ptr<const User> user;

    [[nodiscard]] auto props() const { return std::tuple<const User&>(*user); }
    friend bool operator==(const Loaded& a, const Loaded& b) { return equalByProps(a, b); }
};

/// The login failed; message is the text to show, absent when the service gave none.
struct Error {
    std::optional<QString> message;

    [[nodiscard]] auto props() const { return std::tie(message); }
    friend bool operator==(const Error& a, const Error& b) { return equalByProps(a, b); }
};

/// States of different kinds are never equal; a variant's == already says so.
using LoginState = std::variant<LoginInitial, Loading, Loaded, Error>;

std::size_t qHash(const LoginState& state, std::size_t seed = 0);

/// Text form for debugging; never shows a token.
QString toDebugString(const LoginState& state);

} // namespace tolvane
