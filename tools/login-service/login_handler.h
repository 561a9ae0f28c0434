#pragma once

#include <optional>
#include <string>

namespace login_service {

struct LoginReply {
    int status = 200;
    std::string body;
    /// For the log ("signed in", "refused", "throttled", "busy", ...); never a secret.
    std::string outcome;
};

struct LoginRequest {
    std::optional<std::string> username;
    std::optional<std::string> password;
};

/// Reads {"username": text|null, "password": text|null}; nullopt for any other body.
std::optional<LoginRequest> parseLoginRequest(const std::string& body);

/// The answers: right credentials get the user and a new token; wrong or missing ones, and unknown users,
/// one message for all.
LoginReply signedIn(const std::string& username);
LoginReply refused();
LoginReply badRequest();
LoginReply tooManyAttempts();
LoginReply busy();
LoginReply internalError();

} // namespace login_service
