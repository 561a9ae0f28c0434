#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace login_service {

/// Slows down password guessing, on two counts:
///
/// - per client (an address, or an IPv6 /64): past its failures in a window, that client is refused whatever
///   it asks for;
/// - per account, across every client: past failuresPerAccount failures for one username, each further
///   attempt from a client that has not signed in to it before waits twice as long as the one before (1 s,
///   2 s, 4 s, ...), and past accountHardStop no such client is let through until the account has seen no
///   failure for accountMemory. A client that has signed in to the account before is not held back by
///   others' failures, only by its own: it loses that standing after failuresPerAccount failures of its
///   own in a row.
///
/// Unknown usernames are counted exactly like known ones, so the answers tell nobody whether a name exists.
/// An attempt is counted before its password is checked and given back when it succeeds, so attempts that
/// run at once never pass a limit between them; a success leaves nothing that counts against its owner.
/// Memory is bounded in bytes: a username is kept only as a fixed-size digest, entries are freed as they
/// expire, and at most maxEntries of each kind are held.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        int failuresPerClient = 10;      ///< in each window, from one client
        std::chrono::seconds window{60}; ///< a client's failures are counted over this
        int failuresPerAccount = 10;     ///< for one username, from every client, before waits begin
        int accountHardStop = 20;        ///< past this, only clients that signed in before get through
        std::chrono::seconds accountMemory{std::chrono::hours(24)}; ///< an account's failures, after its last
        std::chrono::seconds knownFor{std::chrono::days(30)}; ///< a client that signed in, for that account
        std::size_t maxEntries = 10'000;
    };

    explicit Throttle(Settings settings, std::function<Clock::time_point()> now = Clock::now);

    /// How long an attempt from client for username must wait; zero when it may go ahead. Counts nothing.
    [[nodiscard]] std::chrono::seconds retryAfter(const std::string& client, std::string_view username);
    /// retryAfter(), and when that is zero the attempt is counted as a failure until succeeded() gives it
    /// back.
    [[nodiscard]] std::chrono::seconds attempt(const std::string& client, std::string_view username);
    /// Gives back an attempt that signed in, and remembers that this client signs in to this account.
    void succeeded(const std::string& client, std::string_view username);
    /// Whether client has standing on the account username names: it signed in to it within knownFor, and
    /// has not failed failuresPerAccount times in a row since. Standing on one account says nothing of
    /// another (an attacker may earn it on its own).
    [[nodiscard]] bool hasStanding(const std::string& client, std::string_view username);

    /// The entries held now, of every kind.
    [[nodiscard]] std::size_t entries() const;
    /// The bytes their keys take, for a bound that holds whatever clients send.
    [[nodiscard]] std::size_t keyBytes() const;

private:
    struct ClientCount {
        int failures = 0;
        Clock::time_point since; ///< the window's start
    };
    struct AccountCount {
        int failures = 0;
        Clock::time_point last; ///< the latest failure counted
    };
    struct Known {
        int failures = 0; ///< its own, in a row
        Clock::time_point since;
    };
    template <typename T> using Entries = std::map<std::string, T, std::less<>>;
    struct Keys {
        std::string client;
        std::string account; ///< the username's SHA-256
        std::string known;   ///< account + client
    };

    [[nodiscard]] static Keys keysOf(const std::string& client, std::string_view username);
    [[nodiscard]] std::chrono::seconds wait(const Keys& keys, Clock::time_point now) const;
    [[nodiscard]] std::chrono::seconds accountWait(const AccountCount& account, Clock::time_point now) const;
    [[nodiscard]] bool liveClient(const ClientCount& count, Clock::time_point now) const;
    [[nodiscard]] bool liveAccount(const AccountCount& count, Clock::time_point now) const;
    [[nodiscard]] bool liveKnown(const Known& known, Clock::time_point now) const;
    void sweep(Clock::time_point now);
    /// The entry for key, made fresh when it is new or has expired; at maxEntries, the first by evictFirst
    /// makes room.
    template <typename T, typename Live, typename Less>
    T& entryFor(Entries<T>& entries, const std::string& key, T fresh, Live live, Less evictFirst) const;

    Settings m_settings;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    Entries<ClientCount> m_clients;
    Entries<AccountCount> m_accounts;
    Entries<Known> m_known;
    Clock::time_point m_swept;
};

} // namespace login_service
