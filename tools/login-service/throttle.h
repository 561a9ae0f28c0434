#pragma once

#include "attempt_store.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace login_service {

/// Wall-clock time that, once the service runs, moves only as a steady clock does, from a start no earlier
/// than the newest stamp already written: a clock set back or forward while the service runs neither makes a
/// wait endless nor clears it, and one set back while it was stopped cannot make stamps lie in the future.
class ServiceClock {
public:
    using Wall = std::chrono::system_clock;
    using Steady = std::chrono::steady_clock;

    explicit ServiceClock(std::function<Wall::time_point()> wall = Wall::now,
                          std::function<Steady::time_point()> steady = Steady::now);
    /// Starts counting from now, or from floor where the wall clock reads earlier.
    void startNoEarlierThan(Wall::time_point floor);
    [[nodiscard]] Wall::time_point now() const;

private:
    std::function<Wall::time_point()> m_wall;
    std::function<Steady::time_point()> m_steady;
    Wall::time_point m_startWall;
    Steady::time_point m_startSteady;
};

/// Slows down password guessing, on two counts:
///
/// - per client (an address, or an IPv6 /64): past its failures in a window, that client is refused whatever
///   it asks for;
/// - per account, across every client and every restart (kept in an AttemptStore): a budget of failures in
///   a row (budget, 100), which a sign-in empties. A client that signed in to the account within knownFor
///   (it has standing there) may use all of it; any other only up to othersMayFail(), so the last reserve()
///   stays for the account's owners. Past freeFailures, a client without standing waits the account's wait,
///   which doubles with each failure (1 s, 2 s, 4 s, ...) up to longestWait and is forgotten after a quiet
///   levelMemory: its clock runs on failures alone, so however often the owner signs in, guessers with any
///   number of addresses get about one check per longestWait. At the budget nothing is checked for anyone
///   until the operator resets the account (add-user).
///
/// Unknown usernames are counted exactly like known ones, so the answers tell nobody whether a name exists.
/// An attempt is counted (and written) before its password is checked and given back when it succeeds, so
/// attempts that run at once never pass a limit between them. What is kept is bounded: a username only as
/// its digest; at most standingPerAccount clients per account (the latest to sign in), so sign-ins to one
/// account cannot flush another's; at most maxAccounts accounts, where room is made only by dropping one of
/// fewer than freeFailures failures and a level as low (the fewest, the oldest first): an account near its
/// budget or its waits is never pushed out. When no such account is left, a name not yet counted is refused
/// until room comes back. Counts below the budget are forgotten after a quiet forgetAfter.
class Throttle {
public:
    using Clock = ServiceClock::Wall;

    struct Settings {
        int failuresPerClient = 10;      ///< in each window, from one client
        std::chrono::seconds window{60}; ///< a client's failures are counted over this
        int freeFailures = 10;           ///< for one account, from clients without standing, before waits
        int budget = 100;                ///< failures in a row for one account, from everyone
        std::chrono::seconds longestWait{std::chrono::hours(1)};  ///< also what Retry-After says at a cap
        std::chrono::seconds levelMemory{std::chrono::hours(24)}; ///< quiet, after which waits start again
        std::chrono::seconds knownFor{std::chrono::days(30)};     ///< a sign-in's standing
        std::chrono::seconds forgetAfter{std::chrono::days(30)};  ///< quiet, after which a count goes
        std::size_t standingPerAccount = 8;
        std::size_t maxAccounts = 100'000;
        std::size_t maxClients = 10'000; ///< clients' windows, held in memory

        /// The failures kept for clients with standing: a tenth of the budget.
        [[nodiscard]] int reserve() const { return budget / 10; }
        /// How far into the budget a client without standing may go.
        [[nodiscard]] int othersMayFail() const { return budget - reserve(); }
    };

    /// What an attempt gets.
    struct Admission {
        std::chrono::seconds wait{0}; ///< nonzero: refused, and when to ask again
        bool standing = false;        ///< the client has standing on the account
        bool busy = false;            ///< the store could not be written: nothing counted, nothing checked
        bool counted = false;         ///< let through, and counted until succeeded() gives it back
        AttemptStore::Account before; ///< the account as it was, for succeeded()
        std::int64_t stamp = 0;       ///< when it was counted
    };

    /// Keeps its counts in the store at storePath (":memory:" for none that outlives it). Throws what
    /// AttemptStore throws.
    Throttle(Settings settings, const std::string& storePath, ServiceClock clock = ServiceClock(),
             std::chrono::milliseconds busyWait = std::chrono::milliseconds(250));

    /// How long an attempt from client for username must wait; zero when it may go ahead. Counts nothing.
    [[nodiscard]] std::chrono::seconds retryAfter(const std::string& client, std::string_view username);
    /// Counts the attempt unless it must wait, or unless mayQueue (given whether the client has standing on
    /// the account, and called only for an attempt about to be counted) says no: the caller takes its place
    /// in a queue there, in the same step as the count. Never throws.
    [[nodiscard]] Admission attempt(const std::string& client, std::string_view username,
                                    const std::function<bool(bool standing)>& mayQueue = {});
    /// Gives back an attempt that signed in: the account's failures go to zero and its wait is as the
    /// attempt found it, and this client has standing on it. False when that could not be written.
    bool succeeded(const std::string& client, std::string_view username, const Admission& admitted);
    /// Whether client signed in to the account username names within knownFor. Standing on one account says
    /// nothing of another (an attacker may earn it on its own).
    [[nodiscard]] bool hasStanding(const std::string& client, std::string_view username);

    /// Sets the account of username back to no failures in the store at path (add-user).
    static void resetAccount(const std::string& path, std::string_view username);

    /// The entries held now, of every kind: clients' windows, accounts and their clients.
    [[nodiscard]] std::size_t entries();

private:
    struct ClientCount {
        int failures = 0;
        Clock::time_point since; ///< the window's start
    };

    [[nodiscard]] std::chrono::seconds clientWait(const std::string& client, Clock::time_point now) const;
    [[nodiscard]] std::chrono::seconds accountWait(const AttemptStore::Account& account, bool standing,
                                                   std::int64_t now) const;
    [[nodiscard]] AttemptStore::Account accountOf(const std::string& key, std::int64_t now);
    [[nodiscard]] bool standingOf(const std::string& key, const std::string& client, std::int64_t now);
    /// Room for one more account; false when every account held may not be dropped.
    [[nodiscard]] bool makeRoom(std::int64_t now);
    void sweep(Clock::time_point now);
    void countClient(const std::string& client, Clock::time_point now);

    Settings m_settings;
    ServiceClock m_clock;
    std::mutex m_mutex;
    AttemptStore m_store;
    std::map<std::string, ClientCount, std::less<>> m_clients;
    Clock::time_point m_swept;
};

} // namespace login_service
