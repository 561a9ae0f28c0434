#pragma once

#include <chrono>
#include <cstddef>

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

} // namespace login_service
