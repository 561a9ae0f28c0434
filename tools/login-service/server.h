#pragma once

#include "credentials.h"
#include "throttle.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

namespace login_service {

/// What the service holds a client to. Every limit is enforced before anything past it is read or kept.
struct ServerLimits {
    std::size_t maxHeaderBytes = std::size_t{16} * 1024; ///< request line and headers: beyond, 431
    std::size_t maxBodyBytes = std::size_t{64} * 1024; ///< read only with a Content-Length this size or less
    /// The TLS handshake, and each request from its first byte to its last, must be done within this.
    std::chrono::milliseconds requestDeadline{10'000};
    /// How long a connection may wait for its next request. Long enough for a user who opens the app and then
    /// types: the app prepares its connection when its window shows, and a press finds it still open. An
    /// open idle connection costs a few KiB, and the caps above bound how many there are.
    std::chrono::milliseconds keepAliveIdle{60'000};
    std::size_t maxConnections = 1000;
    std::size_t maxConnectionsPerAddress = 32; ///< per client: an IPv4 address, or an IPv6 /64
    /// Logins waiting for a password hash: past it, 503 with Retry-After at once, so a flood of guesses
    /// cannot make a real login wait past its deadline.
    std::size_t maxPendingHashes = 32;
};

/// The HTTPS login service: POST /quarnel/login.php over TLS 1.2 or later (1.2 with ECDHE and AEAD ciphers
/// only), one event loop for every connection (a slow or idle client holds no thread) and a small pool for
/// password hashing. Logs one line per request to log: time, client address, method, path (cut short when
/// long), status and outcome; never a body.
class Server {
public:
    Server(const std::string& certificateFile, const std::string& keyFile, ServerLimits limits,
           Credentials& credentials, Throttle& throttle, std::ostream& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    Server(Server&&) = delete;
    Server& operator=(Server&&) = delete;

    /// Listens on host:port (port 0: any free one) and gives the port. Throws std::runtime_error.
    unsigned short listen(const std::string& host, unsigned short port);
    /// Serves until SIGINT or SIGTERM.
    void run();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace login_service
