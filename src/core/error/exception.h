#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tolvane {

/// Thrown by the login service client when the service refuses a login or answers badly.
/// The message may be absent. It compares by identity only.
class LoginException : public std::exception {
public:
    explicit LoginException(std::optional<QString> message = std::nullopt) : m_message(std::move(message)) {}

    [[nodiscard]] const std::optional<QString>& message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return "LoginException"; }

private:
    std::optional<QString> m_message;
};

/// Bytes that are not what they claim to be: an invalid media type, a malformed encoding, text that is not
/// JSON.
class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A JSON value of the wrong kind where another kind was required.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The request could not be sent or its answer not received (refused, TLS, time-out, too large, ...).
class HttpClientException : public std::runtime_error {
public:
    /// What ended the call: the limits are told apart so that callers and tests can see which one it was.
    enum class Reason { Transport, Inactivity, TotalTime, TooLarge, Redirect, Pinning };

    HttpClientException(Reason reason, const std::string& what)
        : std::runtime_error(what), m_reason(reason) {}

    [[nodiscard]] Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

} // namespace tolvane
