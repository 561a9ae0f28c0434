#pragma once

#include "login_handler.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <string>

namespace login_service {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

/// An answer given from the head alone (413, 411, ...): its reason in the JSON message; the body is not read.
Answer early(boost::beast::http::status status, std::string outcome);

/// What the service spent on a request, as a standard Server-Timing header value: the password hash and the
/// whole handling from the request's first byte, in milliseconds to the microsecond.
std::string serverTiming(std::chrono::steady_clock::duration hashing,
                         std::chrono::steady_clock::duration total);

/// What the operator chooses to tell every client, beyond the answer itself. Nothing by default: the time a
/// hash took tells an attacker how the accounts differ and how loaded the service is, and HSTS pins https
/// for every port of the name it was answered for (localhost included), so it is for a deployment to set.
struct ResponseHeaders {
    bool serverTiming = false;                       ///< Server-Timing on every answer
    std::chrono::seconds strictTransportSecurity{0}; ///< HSTS max-age; none when zero
};

/// The response to an answer: JSON in UTF-8, never stored by a cache (it may carry a token), Allow or
/// Retry-After where they apply, and what headers asks for. total: the time since the request's first
/// byte. A pure function: no socket, no clock.
Response responseTo(Answer answer, bool keepAlive, std::chrono::steady_clock::duration total,
                    const ResponseHeaders& headers);

} // namespace login_service
