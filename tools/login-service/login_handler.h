#pragma once

#include <boost/beast/http/status.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace login_service {

/// What the service answers one request with, from the login exchange to the response it becomes.
struct Answer {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string body;
    std::string outcome; ///< for the log ("signed in", "refused", "throttled", "busy", ...); never a secret
    std::chrono::seconds retryAfter{0};
    bool readWhole = true; ///< false when answered before the body was read: the connection then closes
    /// An answer of the login exchange (signed in, refused, throttled, busy): only after one is the
    /// connection kept for another request.
    bool exchange = false;
    std::chrono::steady_clock::duration hashing{0}; ///< spent checking the password, for Server-Timing
};

struct LoginRequest {
    std::optional<std::string> username;
    std::optional<std::string> password;
};

/// Reads {"username": text|null, "password": text|null}; nullopt for any other body.
std::optional<LoginRequest> parseLoginRequest(const std::string& body);

/// The answers: right credentials get the user and a new token; wrong or missing ones, and unknown users,
/// one message for all.
Answer signedIn(const std::string& username);
Answer refused();
Answer badRequest();
Answer tooManyAttempts();
Answer busy();
Answer internalError();

} // namespace login_service
