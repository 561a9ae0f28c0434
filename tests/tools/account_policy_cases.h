/*
 * Builds a table that pairs a stored account state, a standing flag and a clock reading with the
 * two waits expected from them. The times are offsets from one fixed instant, so no row depends on
 * the real clock. The expected values are written out by hand, so a change to the default limits
 * has to be carried into the rows.
 */
#pragma once

#include "account_policy.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace login_service::test {

/// The rule's cases, as a store meets them: the state stored, whether the client has standing, and the
/// waits it gives (limits: the defaults). Both stores are held to these rows (test_account_policy runs
/// them on the rule, the PostgreSQL suite on the store's own SQL).
struct WaitCase {
    const char* name;
    // As stored, before it is brought up to now. The rows fill it by position: failures, level,
    // last failure, in flight, in flight until; the previous failure is left out.
    AccountState stored;
    bool standing;
    std::int64_t now;
    // Worst first, then best. Worst takes the attempts in flight as failures, best as if they had
    // not been counted.
    Waits waits;
};

// From level 10 the wait doubles: 1 s at 10, 4 s at 12, 32 s at 15, 64 s at 16, with 3600 s as the
// ceiling. Time already passed since the last failure is taken off and the rest rounded up, so 500
// ms left still gives 1 s.
inline std::vector<WaitCase> waitCases() {
    using std::chrono::seconds;
    constexpr std::int64_t kNow = 2'000'000'000'000;
    // A day in milliseconds, like the other stamps; only the waits are in seconds.
    constexpr std::int64_t kDay = 86'400'000;
    const AccountState none{};
    // Sixteen with four in flight shows both ends: level 16 gives 64 s at worst, and 16 - 4 = 12
    // gives 4 s at best. In the row with 90 failures and level 12, the 4 s passed long ago, so the
    // hour comes from the failure count.
    return {
        {"nothing counted", none, false, kNow, {seconds(0), seconds(0)}},
        {"nine failures, none waits", {9, 9, kNow, 0, 0}, false, kNow, {seconds(0), seconds(0)}},
        {"ten: a second from the latest", {10, 10, kNow, 0, 0}, false, kNow, {seconds(1), seconds(1)}},
        {"ten, half a second on", {10, 10, kNow - 500, 0, 0}, false, kNow, {seconds(1), seconds(1)}},
        {"ten, a second on", {10, 10, kNow - 1000, 0, 0}, false, kNow, {seconds(0), seconds(0)}},
        {"fifteen: 32 s", {15, 15, kNow, 0, 0}, false, kNow, {seconds(32), seconds(32)}},
        {"level 40: an hour at most", {40, 40, kNow, 0, 0}, false, kNow, {seconds(3600), seconds(3600)}},
        {"a stamp in the future: no longer than the wait",
         {12, 12, kNow + kDay, 0, 0},
         false,
         kNow,
         {seconds(4), seconds(4)}},
        {"90 failures: the owners' reserve",
         {90, 12, kNow - kDay / 2, 0, 0},
         false,
         kNow,
         {seconds(3600), seconds(3600)}},
        {"90 failures, with standing", {90, 90, kNow, 0, 0}, true, kNow, {seconds(0), seconds(0)}},
        {"at the budget, with standing", {100, 100, kNow, 0, 0}, true, kNow, {seconds(3600), seconds(3600)}},
        {"the level forgotten after a quiet day",
         {20, 20, kNow - kDay, 0, 0},
         false,
         kNow,
         {seconds(0), seconds(0)}},
        {"the budget never forgotten",
         {100, 100, kNow - 40 * kDay, 0, 0},
         true,
         kNow,
         {seconds(3600), seconds(3600)}},
        {"90 forgotten after a quiet month",
         {90, 90, kNow - 30 * kDay, 0, 0},
         false,
         kNow,
         {seconds(0), seconds(0)}},
        {"ten in flight: the eleventh waits for them",
         {10, 10, kNow, 10, kNow + 30'000},
         false,
         kNow,
         {seconds(1), seconds(0)}},
        {"ten, four in flight: refused as after six",
         {10, 10, kNow, 4, kNow + 30'000},
         false,
         kNow,
         {seconds(1), seconds(0)}},
        {"sixteen, four in flight", {16, 16, kNow, 4, kNow + 30'000}, false, kNow, {seconds(64), seconds(4)}},
        {"at the budget with one in flight",
         {100, 100, kNow, 1, kNow + 30'000},
         true,
         kNow,
         {seconds(3600), seconds(0)}},
        {"in flight past its time counts as failed",
         {10, 10, kNow - 31'000, 10, kNow - 1'000},
         false,
         kNow,
         {seconds(0), seconds(0)}},
        {"in flight past its time, the wait's clock",
         {11, 11, kNow - 1'000, 1, kNow - 1},
         false,
         kNow,
         {seconds(1), seconds(1)}},
    };
}

} // namespace login_service::test
