#include "server.h"

#include "answer.h"
#include "client_group.h"
#include "connection_slots.h"
#include "log_text.h"
#include "login_decision.h"
#include "request_reading.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <pthread.h>

#include <csignal>
#include <optional>
#include <stdexcept>

namespace login_service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;

// A path is logged up to this many bytes, then marked as cut: a 16 KiB target is one short line.
constexpr std::size_t kLoggedTargetBytes = 200;
// TLS 1.2 suites: ECDHE key exchange with AEAD ciphers only, the widely used "intermediate" server profile
// (no CBC, no static RSA). TLS 1.3 has only such suites already.
constexpr auto kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string loggedTarget(std::string_view target) {
    if (target.size() <= kLoggedTargetBytes) {
        return escapedForLog(target);
    }
    return escapedForLog(target.substr(0, kLoggedTargetBytes)) + "...(" + std::to_string(target.size()) +
           " bytes)";
}

} // namespace

struct Server::State {
    State(ServerLimits serverLimits, ResponseHeaders answerHeaders, Credentials& users, Throttle& guard,
          ServiceLog& out, std::size_t hashingThreads)
        : limits(serverLimits), headers(answerHeaders), log(out), throttle(guard),
          slots(serverLimits.maxConnections, serverLimits.maxConnectionsPerAddress), hashing(hashingThreads),
          logins(serverLimits, users, guard, hashing, counting.get_executor()) {}

    ServerLimits limits;
    ResponseHeaders headers;
    ServiceLog& log;
    Throttle& throttle;
    // Before the event loop: sessions still suspended when it stops give their slots back as it is destroyed.
    ConnectionSlots slots;
    asio::thread_pool hashing;
    asio::thread_pool counting{1}; ///< the throttle's: its store is written one attempt at a time
    LoginDecision logins;
    asio::io_context io{1};
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};

    awaitable<void> accept();
    awaitable<void> session(tcp::socket socket, std::string address, ConnectionSlots::Slot slot);
    /// The answer to the connection's next request; none when the client went or ran out of time.
    awaitable<std::optional<Answer>> answerOne(Stream& stream, beast::flat_buffer& buffer,
                                               RequestParser& parser, ConnectionSlots::Slot& slot);
    awaitable<void> rereadOnHangup(boost::asio::signal_set& hangup);
    void logNote(const std::string& note) const {
        if (!note.empty()) {
            log.note(escapedForLog(note));
        }
    }
    void logLine(const std::string& client, const std::string& address, std::string_view method,
                 std::string_view target, int status, const std::string& outcome) const {
        log.request(client, address + ' ' + escapedForLog(method) + ' ' + loggedTarget(target) + ' ' +
                                std::to_string(status) + ' ' + outcome);
    }
};

Server::Server(const std::string& certificateFile, const std::string& keyFile, ServerLimits limits,
               ResponseHeaders headers, Credentials& credentials, Throttle& throttle, ServiceLog& log,
               std::size_t hashingThreads)
    : m_state(std::make_unique<State>(limits, headers, credentials, throttle, log, hashingThreads)) {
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
    for (auto* pool : {&m_state->hashing, &m_state->counting}) {
        pool->stop();
        pool->join();
    }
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
    asio::signal_set hangup(state.io, SIGHUP);
    asio::co_spawn(state.io, state.accept(), asio::detached);
    asio::co_spawn(state.io, state.rereadOnHangup(hangup), asio::detached);
    // Heard from here on: one held while the service started (main.cpp) comes now.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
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
        auto slot = ec ? std::optional<ConnectionSlots::Slot>() : slots.take(clientPrefixes(remote));
        if (!slot) {
            continue; // over a cap: closed as it goes out of scope
        }
        socket.set_option(tcp::no_delay(true), ec);
        // The session owns the slot: it is given back when the session ends, however it ends.
        asio::co_spawn(io, session(std::move(socket), remote.to_string(), std::move(*slot)), asio::detached);
    }
}

awaitable<void> Server::State::rereadOnHangup(asio::signal_set& hangup) {
    for (;;) {
        if (auto [error, signal] = co_await hangup.async_wait(kCheck); error) {
            co_return;
        }
        logNote(co_await logins.reread());
    }
}

awaitable<std::optional<Answer>> Server::State::answerOne(Stream& stream, beast::flat_buffer& buffer,
                                                          RequestParser& parser,
                                                          ConnectionSlots::Slot& slot) {
    if (const auto wait = throttle.clientWait(slot.client()); wait.count() > 0) {
        // Past its window, whatever it asks for: nothing more of it is read.
        Answer answer = tooManyAttempts();
        answer.retryAfter = wait;
        answer.readWhole = false;
        co_return answer;
    }
    RequestRead read = co_await readRequest(stream, buffer, parser, limits);
    if (read.gone) {
        co_return std::nullopt;
    }
    slot.busy();
    Answer answer;
    if (read.early) {
        answer = std::move(*read.early);
    } else {
        answer = co_await logins.decide(std::move(parser.get().body()), slot.client());
        // Time spent waiting for the hash is the service's, not the client's: the answer gets a deadline of
        // its own.
        beast::get_lowest_layer(stream).expires_after(limits.requestDeadline);
    }
    if (!answer.exchange) {
        throttle.countBad(slot.client());
    }
    co_return answer;
}

awaitable<void> Server::State::session(tcp::socket socket, std::string address, ConnectionSlots::Slot slot) {
    Stream stream(std::move(socket), tls);
    auto& connection = beast::get_lowest_layer(stream);
    // Waiting for its handshake or its next request, the connection may be closed to make room for another.
    const auto makeRoom = [&connection] { connection.close(); };
    slot.idle(makeRoom);
    connection.expires_after(limits.requestDeadline);
    if (auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kCheck); error) {
        co_return;
    }
    beast::flat_buffer buffer(limits.maxHeaderBytes + limits.maxBodyBytes);
    bool keepAlive = true;
    for (std::size_t served = 0; keepAlive; ++served) {
        slot.idle(makeRoom);
        // Not in the loop's condition: GCC 12 awaits a co_await on the right of && even when the left is
        // false.
        if (!co_await nextRequestBegins(stream, buffer,
                                        served == 0 ? limits.firstRequestIdle : limits.keepAliveIdle)) {
            break;
        }
        // From its first byte, the whole request (head and body) has one deadline; it is at work once it has
        // come whole, or while it comes soon enough.
        connection.expires_after(limits.requestDeadline);
        const auto started = std::chrono::steady_clock::now();
        slot.reading(makeRoom, started + limits.requestComesWithin);
        RequestParser parser;
        std::optional<Answer> answered = co_await answerOne(stream, buffer, parser, slot);
        if (!answered) {
            break;
        }
        Answer& answer = *answered;
        const auto& request = parser.get();
        keepAlive = answer.exchange && answer.readWhole && request.keep_alive() &&
                    served + 1 < limits.maxRequestsPerConnection;
        const bool headRead = parser.is_header_done();
        logLine(slot.client(), address, headRead ? request.method_string() : "-",
                headRead ? request.target() : "-", static_cast<int>(answer.status), answer.outcome);
        const bool drainAfter = !answer.readWhole;
        auto response =
            responseTo(std::move(answer), keepAlive, std::chrono::steady_clock::now() - started, headers);
        // A client that does not read its answers is not at work: its connection may make room for another.
        slot.reading(makeRoom, std::chrono::steady_clock::now() + limits.requestComesWithin);
        if (auto [error, size] = co_await http::async_write(stream, response, kCheck); error) {
            co_return;
        }
        if (drainAfter) {
            co_await drain(stream, limits);
        }
    }
    // Every answer carries its length, so nothing is cut short by closing here without waiting for the
    // client's own close_notify (a client that never sends one would hold the connection).
    boost::system::error_code ignored;
    connection.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.close();
}

} // namespace login_service
