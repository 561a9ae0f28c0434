#pragma once

#include "credentials.h"

#include <string>

namespace login_service {

struct LoginReply {
    int status = 200;
    std::string body;
    std::string outcome; ///< for the log: "signed in", "refused" or "bad request"; never a secret
};

/// Answers one login request body. Right credentials: status OK with the user and a new token. Wrong or
/// missing ones: one message for both. A body that is not {"username": text|null, "password": text|null}:
/// 400.
LoginReply handleLogin(const Credentials& credentials, const std::string& body);

} // namespace login_service
