#pragma once

#include "answer.h"
#include "credentials.h"
#include "server_limits.h"
#include "throttle.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

namespace login_service {

/// What a login request gets, decided from its body and the client that sent it (its group: see
/// client_group.h): a body that is not a login is 400; past the queue of logins waiting for a hash, or of
/// those waiting to be counted, 503 at once; past the throttle, 429; with the throttle's store unusable (or
/// too slow to count it within countWithin of its arrival), 503; otherwise the password is checked on the
/// hashing pool (and its line upgraded), the attempt settled there, and the answer says signed in, refused,
/// or why neither. No socket: the session reads and writes, this decides. The throttle is asked, and writes
/// what it counts, on counting (the service gives it a thread of its own), so its writes never hold up the
/// event loop and an attempt is in the store before its password is checked. A login that may go ahead only
/// once the account's attempts in flight end (owners signing in at once) asks again as they end, for at most
/// inFlightPatience.
///
/// The queue keeps a share for clients with standing on the account they ask for (Throttle::hasStanding):
/// every other request may take only placesForOthers() of its places, so guessers, however many addresses
/// they come from and whatever account they earned standing on, cannot keep an account's owner out.
/// ServerLimits holds the queue's size and that share.
class LoginDecision {
public:
    LoginDecision(const ServerLimits& limits, Credentials& credentials, Throttle& throttle,
                  boost::asio::thread_pool& hashing, boost::asio::any_io_executor counting)
        : m_limits(limits), m_maxPending(limits.maxPendingHashes),
          m_placesForOthers(limits.placesForOthers()), m_credentials(credentials), m_throttle(throttle),
          m_hashing(hashing), m_counting(std::move(counting)) {}

    /// Runs on one event loop; a place in the queue is taken in the throttle's step that counts the attempt
    /// (on counting, under the throttle's lock) and given back on the loop; the hash runs on the pool. Never
    /// throws.
    boost::asio::awaitable<Answer> decide(std::string body, std::string client);
    /// Reads the users file again on the pool; what the log should say.
    boost::asio::awaitable<std::string> reread();

    [[nodiscard]] std::size_t pending() const { return m_pending.load(); }

private:
    /// Counts the attempt on counting, unless it waited there past countWithin.
    boost::asio::awaitable<Throttle::Admission> count(const std::string& client, const std::string& username,
                                                      bool known,
                                                      std::chrono::steady_clock::time_point arrived,
                                                      bool& placed);
    [[nodiscard]] bool placeOpen(bool standing) const {
        return m_pending.load() < (standing ? m_maxPending : m_placesForOthers);
    }

    ServerLimits m_limits;
    std::size_t m_maxPending;
    std::size_t m_placesForOthers;
    Credentials& m_credentials;
    Throttle& m_throttle;
    boost::asio::thread_pool& m_hashing;
    boost::asio::any_io_executor m_counting;
    /// Places taken, on the throttle's thread, and given back on the loop.
    std::atomic<std::size_t> m_pending{0};
    /// Logins sent to counting and not yet back.
    std::atomic<std::size_t> m_waitingToCount{0};
};

} // namespace login_service
