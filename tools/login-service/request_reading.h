#pragma once

#include "answer.h"
#include "server_limits.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <optional>

namespace login_service {

/// The service's completion token: errors come back as values, never as exceptions.
inline constexpr auto kCheck = boost::asio::as_tuple(boost::asio::use_awaitable);

using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

/// Waits, up to idle, for the first bytes of a connection's next request (none when the buffer already
/// holds some). False when none came: the client went, or waited too long.
boost::asio::awaitable<bool> nextRequestBegins(Stream& stream, boost::beast::flat_buffer& buffer,
                                               std::chrono::milliseconds idle);

/// How reading one request ended.
struct RequestRead {
    /// The answer the head alone decides (its size, path, method, length, encoding, or not HTTP at all),
    /// given without reading the body; none when the parser holds the whole request.
    std::optional<Answer> early;
    bool gone = false; ///< the client went, or its time ran out: nothing to answer
};

/// Reads one request into the parser under the limits: the head, then the body only when the head allows
/// it. The caller sets the deadline.
boost::asio::awaitable<RequestRead> readRequest(Stream& stream, boost::beast::flat_buffer& buffer,
                                                RequestParser& parser, const ServerLimits& limits);

/// What the head alone decides: the path, the method, and whether the body may be read at all.
std::optional<Answer> checkHead(const RequestParser& parser, std::size_t maxBody);

/// After an early answer, reads and drops what the client still sends, so that closing does not reset the
/// connection under the answer; never more than limits.drainBytes, nor for longer than limits.drainFor.
boost::asio::awaitable<void> drain(Stream& stream, const ServerLimits& limits);

} // namespace login_service
