/*
 * Turns an Answer into the HTTP response that goes out: the fixed JSON and caching headers, then
 * those that depend on the answer or on the operator's ResponseHeaders. early makes the Answer for
 * a request refused before its body is read, and responseTo treats it as it does any other.
 */
#include "answer.h"

#include <array>
#include <cstdio>

namespace login_service {
namespace {

namespace http = boost::beast::http;

} // namespace

Answer early(http::status status, std::string outcome) {
    return {status, R"({"status":"ERROR","message":")" + std::string(http::obsolete_reason(status)) + "\"}",
            std::move(outcome), std::chrono::seconds(0), false};
}

std::string serverTiming(std::chrono::steady_clock::duration hashing,
                         std::chrono::steady_clock::duration total) {
    const auto ms = [](std::chrono::steady_clock::duration d) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.3f", std::chrono::duration<double, std::milli>(d).count());
        return std::string(text.data());
    };
    // An answer without hashing time, as early makes it, gets total alone; 12.3456 ms of hashing
    // in 15 ms gives "hash;dur=12.346, total;dur=15.000".
    return hashing.count() > 0 ? "hash;dur=" + ms(hashing) + ", total;dur=" + ms(total)
                               : "total;dur=" + ms(total);
}

Response responseTo(Answer answer, bool keepAlive, std::chrono::steady_clock::duration total,
                    const ResponseHeaders& headers) {
    Response response{answer.status, 11};
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    if (headers.strictTransportSecurity.count() > 0) {
        response.set(http::field::strict_transport_security,
                     "max-age=" + std::to_string(headers.strictTransportSecurity.count()));
    }
    if (headers.serverTiming) {
        response.set("Server-Timing", serverTiming(answer.hashing, total));
    }
    if (answer.status == http::status::method_not_allowed) {
        response.set(http::field::allow, "POST");
    }
    if (answer.retryAfter.count() > 0) {
        response.set(http::field::retry_after, std::to_string(answer.retryAfter.count()));
    }
    response.body() = std::move(answer.body);
    response.keep_alive(keepAlive);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
}

} // namespace login_service
