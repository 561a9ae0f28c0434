#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace login_service {

/// How an account's failures are held against the clients that guess at it: the rule alone, on stamps
/// (milliseconds of the store's clock), with no store and no clock. The stores apply it (attempt_store.h
/// in C++, postgres_store.h in SQL, each with the same table of cases in test_account_policy).
struct AccountLimits {
    int freeFailures = 10; ///< for one account, from clients without standing, before waits
    int budget = 100;      ///< failures in a row for one account, from everyone
    std::chrono::seconds longestWait{std::chrono::hours(1)};  ///< also what Retry-After says at a cap
    std::chrono::seconds levelMemory{std::chrono::hours(24)}; ///< quiet, after which waits start again
    std::chrono::seconds knownFor{std::chrono::days(30)};     ///< a sign-in's standing
    std::chrono::seconds forgetAfter{std::chrono::days(30)};  ///< quiet, after which a count goes
    std::size_t standingPerAccount = 8;
    /// An attempt counted but not yet settled (its password being checked) is taken as in flight for this
    /// long at most: one whose service was killed meanwhile stays a failure, and stops being in flight.
    std::chrono::seconds inFlightFor{30};

    /// The failures kept for clients with standing: a tenth of the budget.
    [[nodiscard]] int reserve() const { return budget / 10; }
    /// How far into the budget a client without standing may go.
    [[nodiscard]] int othersMayFail() const { return budget - reserve(); }
    /// The least budget that keeps a reserve for the owners.
    static constexpr int kLeastBudget = 10;
};

/// What a store holds of one account (or of one bucket of names, attempt_store.h).
struct AccountState {
    int failures = 0;             ///< in a row, from every client, those in flight included
    int level = 0;                ///< failures that set how long the next one waits; only time lowers it
    std::int64_t lastFailure = 0; ///< the stamp of the latest
    int inFlight = 0;             ///< counted, their passwords not yet checked
    std::int64_t inFlightUntil = 0;
    std::int64_t previousFailure = 0; ///< lastFailure before the latest count: where a sign-in puts it back

    friend bool operator==(const AccountState&, const AccountState&) = default;
};

/// How long an attempt waits. worst: if every attempt in flight fails; best: if every one signs in. An
/// attempt goes ahead when worst is zero; when only best is, it waits for those in flight to end (so that
/// owners signing in at once are never refused for each other, and guesses at once still never pass a
/// limit); otherwise it is refused, and told to ask again after worst (as if those in flight fail).
struct Waits {
    std::chrono::seconds worst{0};
    std::chrono::seconds best{0};
};

namespace account_policy {

/// stored as it stands at now: a level forgotten after a quiet levelMemory, failures below the budget after
/// a quiet forgetAfter, attempts in flight past inFlightFor no longer in flight.
AccountState asOf(AccountState stored, std::int64_t now, const AccountLimits& limits);

/// The higher of each count of two states (an account's and its bucket's, the bucket being a floor): what
/// the account has counted is never read lower than either. In flight stays the account's own.
AccountState floorOf(AccountState account, const AccountState& floor);

Waits waitsOf(const AccountState& current, bool standing, std::int64_t now, const AccountLimits& limits);

/// current (asOf) with one more attempt counted at now: a failure until it is settled.
AccountState counted(AccountState current, std::int64_t now, const AccountLimits& limits);

/// A counted attempt's password was wrong: it stays counted, and is no longer in flight.
AccountState failed(AccountState stored);

/// A counted attempt (counted at stamp) signed in: the failures left are those still in flight (not yet
/// known to have failed), its own count comes off the level, and the wait's clock is as the attempt found
/// it unless a failure has moved it since or others are in flight.
AccountState signedIn(AccountState stored, std::int64_t stamp);

/// Whether a store may drop the state: nothing counted, nothing in flight.
[[nodiscard]] inline bool empty(const AccountState& state) {
    return state.failures == 0 && state.level == 0 && state.inFlight == 0;
}

} // namespace account_policy
} // namespace login_service
