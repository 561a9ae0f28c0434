#include "login_handler.h"

#include <nlohmann/json.hpp>

namespace login_service {
namespace {

bool readText(const nlohmann::json& request, const char* key, std::optional<std::string>& out) {
    const auto it = request.find(key);
    if (it == request.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

LoginReply badRequest() {
    return {400, R"({"status":"ERROR","message":"Bad request"})", "bad request"};
}

} // namespace

LoginReply handleLogin(const Credentials& credentials, const std::string& body) {
    // The parser stops at a NUL byte outside a string and ignores the rest; JSON never holds one.
    if (body.find('\0') != std::string::npos) {
        return badRequest();
    }
    const auto request = nlohmann::json::parse(body, nullptr, false);
    std::optional<std::string> username;
    std::optional<std::string> password;
    if (request.is_discarded() || !request.is_object() || !readText(request, "username", username) ||
        !readText(request, "password", password)) {
        return badRequest();
    }
    if (!credentials.verify(username, password)) {
        return {200, R"({"status":"ERROR","message":"Invalid username or password"})", "refused"};
    }
    nlohmann::ordered_json answer = {
        {"status", "OK"},
        {"user", {{"username", *username}, {"token", randomHex(32)}, {"isLogin", true}}},
    };
    return {200, answer.dump(), "signed in"};
}

} // namespace login_service
