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
    /// How long a new connection may wait for its first request: about as long as a person takes to type a
    /// password, since the app opens its connection as its user begins to. Longer would let a crowd that
    /// sends nothing hold slots for longer; the app opens a new one on the user's next keys anyway.
    std::chrono::milliseconds firstRequestIdle{30'000};
    /// How long a kept connection may wait for its next request.
    std::chrono::milliseconds keepAliveIdle{15'000};
    /// From its first byte, a request must come whole within this to count as at work: one that does not
    /// (a crowd that sends a byte and stops) may be closed to make room, as an idle connection may.
    std::chrono::milliseconds requestComesWithin{2'000};
    /// At either cap, an idle connection in the way is closed for the new one (connection_slots.h).
    std::size_t maxConnections = 1000;
    std::size_t maxConnectionsPerAddress = 32; ///< per client: an IPv4 address, or an IPv6 /64
    /// Logins waiting for a password hash: past it, 503 with Retry-After at once, so a flood of guesses
    /// cannot make a real login wait past its deadline. Follows the hashing pool (hashQueueFor).
    std::size_t maxPendingHashes = 32;
    /// Logins waiting to be counted in the attempts store: past it, 503 at once. And one that has waited
    /// this long is not counted at all, but answered 503: a store that is slow or gone never holds a login
    /// for longer.
    std::size_t maxWaitingToCount = 64;
    std::chrono::milliseconds countWithin{250};
    /// What one call to the store may take (a held SQLite store's wait, a PostgreSQL statement's): within
    /// the count's time, with room for the queue before it.
    [[nodiscard]] std::chrono::milliseconds storeCallWithin() const { return countWithin * 4 / 5; }
    /// A login that may go ahead once the account's attempts in flight end waits for them this long at most.
    std::chrono::milliseconds inFlightPatience{2'000};
    /// Requests one connection may make; then it is closed (the app makes a new one when it needs one).
    std::size_t maxRequestsPerConnection = 100;
    /// After an answer given before the request was read whole, what still comes is read and dropped (so
    /// closing does not reset the connection under the answer), up to this much and for this long.
    std::size_t drainBytes = std::size_t{1} << 20;
    std::chrono::milliseconds drainFor{2'000};

    /// The hash queue for a pool of threads: 16 places a thread (32 for two, as before the pool followed the
    /// machine).
    [[nodiscard]] static std::size_t hashQueueFor(std::size_t threads) { return 16 * threads; }

    /// The places of the hash queue open to a client without standing on the account it asks for: all but
    /// a quarter, which is kept for the accounts' owners (login_decision.h).
    [[nodiscard]] std::size_t placesForOthers() const { return maxPendingHashes - maxPendingHashes / 4; }
};

} // namespace login_service
