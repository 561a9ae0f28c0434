#include "server.h"

#include "client_group.h"
#include "log_text.h"
#include "login_handler.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

namespace login_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using asio::awaitable;

constexpr auto kPath = "/quarnel/login.php";
constexpr auto kCheck = asio::as_tuple(asio::use_awaitable); // errors as values, never as exceptions
// After an early answer (413, 411, ...) the rest of what the client sends is read and dropped, so that
// closing does not reset the connection under the answer; but never more than this, nor for longer.
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
// A path is logged up to this many bytes, then marked as cut: a 16 KiB target is one short line.
constexpr std::size_t kLoggedTargetBytes = 200;
// TLS 1.2 suites: ECDHE key exchange with AEAD ciphers only, the widely used "intermediate" server profile
// (no CBC, no static RSA). TLS 1.3 has only such suites already.
constexpr auto kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr auto kStrictTransportSecurity = "max-age=63072000";

std::string now() {
    std::array<char, 32> text{};
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

struct Answer {
    http::status status = http::status::ok;
    std::string body;
    std::string outcome;
    std::chrono::seconds retryAfter{0};
    bool readWhole = true; ///< false when answered before the body was read: the connection then closes
    std::chrono::steady_clock::duration hashing{0}; ///< spent checking the password, for Server-Timing
};

// What the service spent on a request, as a standard Server-Timing header: the password hash and the whole
// handling from the request's first byte, in milliseconds. Clients and benchmarks subtract it.
std::string serverTiming(std::chrono::steady_clock::duration hashing,
                         std::chrono::steady_clock::duration total) {
    const auto ms = [](std::chrono::steady_clock::duration d) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.3f", std::chrono::duration<double, std::milli>(d).count());
        return std::string(text.data());
    };
    return hashing.count() > 0 ? "hash;dur=" + ms(hashing) + ", total;dur=" + ms(total)
                               : "total;dur=" + ms(total);
}

Answer fromReply(const LoginReply& reply) {
    return {static_cast<http::status>(reply.status), reply.body, reply.outcome};
}

std::string loggedTarget(std::string_view target) {
    if (target.size() <= kLoggedTargetBytes) {
        return escapedForLog(target);
    }
    return escapedForLog(target.substr(0, kLoggedTargetBytes)) + "...(" + std::to_string(target.size()) +
           " bytes)";
}

Answer early(http::status status, std::string outcome) {
    return {status, R"({"status":"ERROR","message":")" + std::string(http::obsolete_reason(status)) + "\"}",
            std::move(outcome), std::chrono::seconds(0), false};
}

// What the head alone decides: the path, the method, and whether the body may be read at all.
std::optional<Answer> checkHead(const http::request_parser<http::string_body>& parser, std::size_t maxBody) {
    const auto& request = parser.get();
    if (request.target() != kPath) {
        return early(http::status::not_found, "not found");
    }
    if (request.method() != http::verb::post) {
        return early(http::status::method_not_allowed, "not allowed");
    }
    if (parser.chunked() || !parser.content_length()) {
        return early(http::status::length_required, "no length");
    }
    if (*parser.content_length() > maxBody) {
        return early(http::status::payload_too_large, "too large");
    }
    if (const auto encoding = request[http::field::content_encoding];
        !encoding.empty() && !beast::iequals(encoding, "identity")) {
        return early(http::status::unsupported_media_type, "encoded");
    }
    return std::nullopt;
}

} // namespace

struct Server::State {
    State(ServerLimits serverLimits, Credentials& users, Throttle& guard, std::ostream& out)
        : limits(serverLimits), credentials(users), throttle(guard), log(out) {}

    ServerLimits limits;
    Credentials& credentials;
    Throttle& throttle;
    std::ostream& log;
    asio::io_context io{1};
    asio::thread_pool hashing{2};
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::size_t open = 0;
    std::map<std::string, std::size_t> perClient;
    std::size_t pendingHashes = 0; // touched on the event loop only

    awaitable<void> accept();
    awaitable<void> session(tcp::socket socket, std::string address, std::string client);
    awaitable<Answer> login(const std::string& body, const std::string& client);
    awaitable<void> drain(Stream& stream);
    void logLine(const std::string& address, std::string_view method, std::string_view target, int status,
                 const std::string& outcome) const {
        log << now() << ' ' << address << ' ' << escapedForLog(method) << ' ' << loggedTarget(target) << ' '
            << status << ' ' << outcome << std::endl;
    }
};

Server::Server(const std::string& certificateFile, const std::string& keyFile, ServerLimits limits,
               Credentials& credentials, Throttle& throttle, std::ostream& log)
    : m_state(std::make_unique<State>(limits, credentials, throttle, log)) {
    auto& tls = m_state->tls;
    // TLS 1.2 at the least: no client may talk the service down to an older protocol.
    if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot require TLS 1.2");
    }
    if (SSL_CTX_set_cipher_list(tls.native_handle(), kTls12Ciphers) != 1) {
        throw std::runtime_error("cannot limit the TLS 1.2 cipher suites");
    }
    tls.set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
    boost::system::error_code ec;
    tls.use_certificate_chain_file(certificateFile, ec);
    if (!ec) {
        tls.use_private_key_file(keyFile, ssl::context::pem, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot load the certificate or key: " + ec.message());
    }
}

Server::~Server() {
    m_state->hashing.stop();
    m_state->hashing.join();
}

unsigned short Server::listen(const std::string& host, unsigned short port) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    const tcp::endpoint endpoint(address, port);
    auto& acceptor = m_state->acceptor;
    if (!ec) {
        acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + host + ':' + std::to_string(port) + ": " +
                                 ec.message());
    }
    return acceptor.local_endpoint().port();
}

void Server::run() {
    auto& state = *m_state;
    asio::signal_set signals(state.io, SIGINT, SIGTERM);
    signals.async_wait([&state](const boost::system::error_code&, int) { state.io.stop(); });
    asio::co_spawn(state.io, state.accept(), asio::detached);
    state.io.run();
}

awaitable<void> Server::State::accept() {
    asio::steady_timer pause(io);
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(kCheck);
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            // Out of descriptors, most likely: let connections end before taking more.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kCheck);
            continue;
        }
        boost::system::error_code ec;
        const auto remote = socket.remote_endpoint(ec).address();
        const std::string client = clientGroup(remote);
        if (ec || open >= limits.maxConnections) {
            continue; // closed as it goes out of scope
        }
        if (const auto it = perClient.find(client);
            it != perClient.end() && it->second >= limits.maxConnectionsPerAddress) {
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        ++open;
        ++perClient[client];
        asio::co_spawn(io, session(std::move(socket), remote.to_string(), client),
                       [this, client](const std::exception_ptr&) {
                           --open;
                           if (--perClient[client] == 0) {
                               perClient.erase(client);
                           }
                       });
    }
}

awaitable<void> Server::State::session(tcp::socket socket, std::string address, std::string client) {
    Stream stream(std::move(socket), tls);
    auto& connection = beast::get_lowest_layer(stream);
    connection.expires_after(limits.requestDeadline);
    if (auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kCheck); error) {
        co_return;
    }
    beast::flat_buffer buffer(limits.maxHeaderBytes + limits.maxBodyBytes);
    for (bool keepAlive = true; keepAlive;) {
        if (buffer.size() == 0) {
            // Between requests: a short wait for the next one to begin.
            connection.expires_after(limits.keepAliveIdle);
            auto [error, size] = co_await stream.async_read_some(buffer.prepare(4096), kCheck);
            if (error) {
                break;
            }
            buffer.commit(size);
        }
        // From its first byte, the whole request (head and body) has one deadline.
        connection.expires_after(limits.requestDeadline);
        const auto started = std::chrono::steady_clock::now();
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
        parser.body_limit(limits.maxBodyBytes);
        std::optional<Answer> answer;
        if (auto [error, size] = co_await http::async_read_header(stream, buffer, parser, kCheck); error) {
            if (error == http::error::header_limit) {
                answer = early(http::status::request_header_fields_too_large, "head too large");
            } else if (error == http::error::body_limit) { // a Content-Length past the limit
                answer = early(http::status::payload_too_large, "too large");
            } else if (error.category() == http::make_error_code(http::error::bad_method).category() &&
                       error != http::error::end_of_stream && error != http::error::partial_message) {
                answer = early(http::status::bad_request, "bad request"); // not HTTP
            } else {
                break; // time-out, or the client went
            }
        }
        if (!answer) {
            answer = checkHead(parser, limits.maxBodyBytes);
        }
        if (!answer) {
            if (auto [error, size] = co_await http::async_read(stream, buffer, parser, kCheck); error) {
                break;
            }
            answer = co_await login(parser.get().body(), client);
            // Time spent waiting for the hash is the service's, not the client's: the answer gets a deadline
            // of its own.
            connection.expires_after(limits.requestDeadline);
        }
        const auto& request = parser.get();
        keepAlive = answer->readWhole && request.keep_alive();

        http::response<http::string_body> response{answer->status, 11};
        response.set(http::field::content_type, "application/json; charset=utf-8");
        response.set(http::field::cache_control, "no-store"); // an answer may carry a token
        response.set(http::field::strict_transport_security, kStrictTransportSecurity);
        response.set("Server-Timing",
                     serverTiming(answer->hashing, std::chrono::steady_clock::now() - started));
        if (answer->status == http::status::method_not_allowed) {
            response.set(http::field::allow, "POST");
        }
        if (answer->retryAfter.count() > 0) {
            response.set(http::field::retry_after, std::to_string(answer->retryAfter.count()));
        }
        response.body() = std::move(answer->body);
        response.keep_alive(keepAlive);
        response.prepare_payload();
        const bool headRead = parser.is_header_done();
        logLine(address, headRead ? request.method_string() : "-", headRead ? request.target() : "-",
                static_cast<int>(answer->status), answer->outcome);
        if (auto [error, size] = co_await http::async_write(stream, response, kCheck); error) {
            co_return;
        }
        if (!answer->readWhole) {
            co_await drain(stream);
        }
    }
    // Every answer carries its length, so nothing is cut short by closing here without waiting for the
    // client's own close_notify (a client that never sends one would hold the connection).
    boost::system::error_code ignored;
    connection.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.close();
}

awaitable<void> Server::State::drain(Stream& stream) {
    beast::get_lowest_layer(stream).expires_after(kDrainTime);
    std::array<char, std::size_t{16} * 1024> dropped{};
    for (std::size_t total = 0; total < kDrainBytes;) {
        auto [error, size] = co_await stream.async_read_some(asio::buffer(dropped), kCheck);
        if (error) {
            co_return;
        }
        total += size;
    }
}

awaitable<Answer> Server::State::login(const std::string& body, const std::string& client) {
    const auto request = parseLoginRequest(body);
    if (!request) {
        co_return fromReply(badRequest());
    }
    if (pendingHashes >= limits.maxPendingHashes) {
        Answer answer = fromReply(busy());
        answer.retryAfter = std::chrono::seconds(1);
        co_return answer;
    }
    // Counted before the hash and given back on success, so guesses sent at once never pass the limit.
    const std::string username = request->username.value_or(std::string());
    if (const auto wait = throttle.attempt(client, username); wait.count() > 0) {
        Answer answer = fromReply(tooManyAttempts());
        answer.retryAfter = wait;
        co_return answer;
    }
    struct Pending {
        std::size_t& count;
        explicit Pending(std::size_t& n) : count(++n) {}
        ~Pending() { --count; }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        Pending(Pending&&) = delete;
        Pending& operator=(Pending&&) = delete;
    } pending(pendingHashes);
    struct Checked {
        bool verified = false;
        std::string trouble; // what went wrong, for the log; never a secret
        std::chrono::steady_clock::duration hashing{0};
    };
    // Hashing takes tens of milliseconds: off the event loop, so no other connection waits for it.
    const Checked checked = co_await asio::co_spawn(
        hashing,
        [&]() -> awaitable<Checked> {
            Checked result;
            const auto started = std::chrono::steady_clock::now();
            try {
                result.verified = credentials.verify(request->username, request->password);
                if (result.verified) {
                    credentials.upgrade(username, *request->password);
                }
            } catch (const std::exception& error) {
                result.trouble = error.what();
            }
            result.hashing = std::chrono::steady_clock::now() - started;
            co_return result;
        },
        asio::use_awaitable);
    if (!checked.verified) {
        Answer answer = checked.trouble.empty() ? fromReply(refused()) : fromReply(internalError());
        answer.hashing = checked.hashing;
        co_return answer;
    }
    throttle.succeeded(client, username);
    Answer answer = fromReply(signedIn(username));
    answer.hashing = checked.hashing;
    if (!checked.trouble.empty()) {
        answer.outcome += " (its hash not upgraded: " + escapedForLog(checked.trouble) + ")";
    }
    co_return answer;
}

} // namespace login_service
