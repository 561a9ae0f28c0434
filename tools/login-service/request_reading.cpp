/*
 * Reads HTTP requests from a TLS stream in coroutines that share one buffer and parser: wait for
 * first bytes, read the head, judge it, then read the body. Bytes received beyond one request stay
 * in the buffer, so a connection keeps the same buffer throughout but needs a fresh parser for
 * each request. A refusal is returned for the caller to send and then drain.
 */
#include "request_reading.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include <array>

namespace login_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kPath = "/quarnel/login.php";

} // namespace

asio::awaitable<bool> nextRequestBegins(Stream& stream, beast::flat_buffer& buffer,
                                        std::chrono::milliseconds idle) {
    // A client may send its next request right behind the last, so it can already be here; waiting
    // on the socket could then time out.
    if (buffer.size() > 0) {
        co_return true;
    }
    beast::get_lowest_layer(stream).expires_after(idle);
    auto [error, size] = co_await stream.async_read_some(buffer.prepare(4096), kCheck);
    if (error) {
        co_return false;
    }
    buffer.commit(size);
    co_return true;
}

asio::awaitable<RequestRead> readRequest(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                         const ServerLimits& limits) {
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);
    if (auto [error, size] = co_await http::async_read_header(stream, buffer, parser, kCheck); error) {
        if (error == http::error::header_limit) {
            co_return RequestRead{early(http::status::request_header_fields_too_large, "head too large")};
        }
        if (error == http::error::body_limit) { // a Content-Length past the limit
            co_return RequestRead{early(http::status::payload_too_large, "too large")};
        }
        // bad_method only supplies the HTTP parser's error category. The two exceptions share that
        // category but mean the client closed, while socket errors and time-outs belong to others.
        if (error.category() == http::make_error_code(http::error::bad_method).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message) {
            co_return RequestRead{early(http::status::bad_request, "bad request")}; // not HTTP
        }
        co_return RequestRead{std::nullopt, true}; // time-out, or the client went
    }
    if (auto answer = checkHead(parser, limits.maxBodyBytes)) {
        co_return RequestRead{std::move(answer)};
    }
    if (auto [error, size] = co_await http::async_read(stream, buffer, parser, kCheck); error) {
        co_return RequestRead{std::nullopt, true};
    }
    co_return RequestRead{};
}

std::optional<Answer> checkHead(const RequestParser& parser, std::size_t maxBody) {
    const auto& request = parser.get();
    // The whole target is compared, so a query string after the path also gives not found.
    if (request.target() != kPath) {
        return early(http::status::not_found, "not found");
    }
    if (request.method() != http::verb::post) {
        return early(http::status::method_not_allowed, "not allowed");
    }
    // This must precede the dereference below, as a chunked body declares no length.
    if (parser.chunked() || !parser.content_length()) {
        return early(http::status::length_required, "no length");
    }
    if (*parser.content_length() > maxBody) {
        return early(http::status::payload_too_large, "too large");
    }
    // An absent header reads as empty and passes.
    if (const auto encoding = request[http::field::content_encoding];
        !encoding.empty() && !beast::iequals(encoding, "identity")) {
        return early(http::status::unsupported_media_type, "encoded");
    }
    return std::nullopt;
}

asio::awaitable<void> drain(Stream& stream, const ServerLimits& limits) {
    // Set once for all the reads, so a trickling client cannot extend it.
    beast::get_lowest_layer(stream).expires_after(limits.drainFor);
    std::array<char, std::size_t{16} * 1024> dropped{};
    for (std::size_t total = 0; total < limits.drainBytes;) {
        auto [error, size] = co_await stream.async_read_some(asio::buffer(dropped), kCheck);
        if (error) {
            co_return;
        }
        total += size;
    }
}

} // namespace login_service
