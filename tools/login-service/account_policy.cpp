#include "account_policy.h"

#include <algorithm>

namespace login_service::account_policy {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::int64_t msOf(seconds length) {
    return milliseconds(length).count();
}

// The wait of one account state. Cases, with the defaults (budget 100, 10 kept, 10 free, an hour at most):
//   100 failures: an hour, for everyone, standing or not, until add-user resets it;
//   standing, below 100: none;
//   90 failures, no standing: an hour;
//   level 9: none; level 10: 1 s from the latest failure; level 11: 2 s; ... level 22 and on: an hour.
seconds waitOf(int failures, int level, std::int64_t lastFailure, bool standing, std::int64_t now,
               const AccountLimits& limits) {
    if (failures >= limits.budget) {
        return limits.longestWait;
    }
    if (standing) {
        return seconds(0);
    }
    if (failures >= limits.othersMayFail()) {
        return limits.longestWait;
    }
    if (level < limits.freeFailures) {
        return seconds(0);
    }
    const int doublings = std::min(level - limits.freeFailures, 30);
    const seconds wait = std::min(seconds(std::int64_t{1} << doublings), limits.longestWait);
    // Counted from the latest failure, and never longer than the wait itself, wherever the stamp lies.
    const std::int64_t left = lastFailure + msOf(wait) - now;
    return std::clamp(seconds((left + 999) / 1000), seconds(0), wait);
}

} // namespace

AccountState asOf(AccountState stored, std::int64_t now, const AccountLimits& limits) {
    const std::int64_t quiet = now - stored.lastFailure;
    if (quiet >= msOf(limits.levelMemory)) {
        stored.level = 0;
    }
    if (stored.failures < limits.budget && quiet >= msOf(limits.forgetAfter)) {
        stored.failures = 0;
    }
    if (now >= stored.inFlightUntil) {
        stored.inFlight = 0;
    }
    return stored;
}

AccountState floorOf(AccountState account, const AccountState& floor) {
    account.failures = std::max(account.failures, floor.failures);
    account.level = std::max(account.level, floor.level);
    account.lastFailure = std::max(account.lastFailure, floor.lastFailure);
    return account;
}

Waits waitsOf(const AccountState& current, bool standing, std::int64_t now, const AccountLimits& limits) {
    const seconds worst = waitOf(current.failures, current.level, current.lastFailure, standing, now, limits);
    if (current.inFlight == 0 || worst.count() == 0) {
        return {worst, worst};
    }
    // Every attempt in flight signed in: no failure left, each one's count off the level.
    return {worst, waitOf(0, std::max(current.level - current.inFlight, 0), current.lastFailure, standing,
                          now, limits)};
}

AccountState counted(AccountState current, std::int64_t now, const AccountLimits& limits) {
    ++current.failures;
    ++current.level;
    current.previousFailure = current.lastFailure;
    current.lastFailure = std::max(current.lastFailure, now);
    ++current.inFlight;
    current.inFlightUntil = now + msOf(limits.inFlightFor);
    return current;
}

AccountState failed(AccountState stored) {
    stored.inFlight = std::max(stored.inFlight - 1, 0);
    return stored;
}

AccountState signedIn(AccountState stored, std::int64_t stamp) {
    stored.inFlight = std::max(stored.inFlight - 1, 0);
    stored.failures = std::min(stored.failures, stored.inFlight);
    stored.level = std::max(stored.level - 1, 0);
    // Attempts still in flight were counted after it, at its stamp or later: theirs stands.
    if (stored.lastFailure == stamp && stored.inFlight == 0) {
        stored.lastFailure = stored.previousFailure;
    }
    return stored;
}

} // namespace login_service::account_policy
