/*
 * Turns a login body into a LoginRequest and builds the fixed answers that a request can end in.
 * Each answer sets a status, a JSON body and an outcome for the log; the caller fills in the rest,
 * such as retryAfter and exchange.
 */
#include "login_handler.h"

#include "password_hash.h"

#include <nlohmann/json.hpp>

namespace login_service {

namespace http = boost::beast::http;
namespace {

// False only for a value of the wrong type. A missing or null key passes and leaves out as it was,
// so {"username": null} still parses and is refused later as a sign-in, not as a bad request.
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

} // namespace

std::optional<LoginRequest> parseLoginRequest(const std::string& body) {
    // The parser stops at a NUL byte outside a string and ignores the rest; JSON never holds one.
    if (body.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // The last argument turns exceptions off: malformed text gives a discarded value, tested below
    // before the fields are read.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    LoginRequest request;
    if (json.is_discarded() || !json.is_object() || !readText(json, "username", request.username) ||
        !readText(json, "password", request.password)) {
        return std::nullopt;
    }
    return request;
}

Answer signedIn(const std::string& username) {
    // The ordered type writes the keys in the order given here.
    nlohmann::ordered_json answer = {
        {"status", "OK"},
        {"user", {{"username", username}, {"token", randomHex(32)}, {"isLogin", true}}},
    };
    return {http::status::ok, answer.dump(), "signed in"};
}

Answer refused() {
    // A refusal is sent with HTTP 200, so a client has to read "status" in the body to tell it
    // from a sign-in.
    return {http::status::ok, R"({"status":"ERROR","message":"Invalid username or password"})", "refused"};
}

Answer badRequest() {
    return {http::status::bad_request, R"({"status":"ERROR","message":"Bad request"})", "bad request"};
}

Answer tooManyAttempts() {
    return {http::status::too_many_requests,
            R"({"status":"ERROR","message":"Too many attempts; try again later"})", "throttled"};
}

Answer busy() {
    return {http::status::service_unavailable, R"({"status":"ERROR","message":"Busy; try again shortly"})",
            "busy"};
}

Answer internalError() {
    return {http::status::internal_server_error, R"({"status":"ERROR","message":"Internal error"})",
            "internal error"};
}

} // namespace login_service
