#pragma once

#include "account_policy.h"
#include "name_digest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace login_service {

/// Where the throttle keeps what every restart and every instance must share: each account's failures, the
/// clock of its waits and the attempts in flight, and the clients that signed in to it (their standing).
/// What is kept is bounded whoever sends what: a user of the users file has an account of its own; any other
/// name is counted in one of a fixed number of buckets, chosen by a keyed hash of the name, whose counts
/// only ever merge upwards. A name's bucket is also the floor of its account, so a name never counted reads
/// alike whether it is a user or not, and no name can be made to read lower than it counted (nothing is
/// ever pushed out to make room). The rule applied is account_policy.h's.
///
/// Two stores: SQLite beside the users file for one host (attempt_store.h), PostgreSQL for several
/// instances (postgres_store.h). Each takes calls from any thread, and keeps its own turns.
class AccountStore {
public:
    /// The store cannot be used now (held by another writer, gone, failing): nothing was written, or what
    /// was is unknown. what() is the store's own reason.
    struct Unavailable : std::runtime_error {
        explicit Unavailable(const std::string& what, bool mayHaveWritten = false)
            : std::runtime_error(what), maybeWritten(mayHaveWritten) {}
        /// The write was sent, and its end is not known (the answer never came): it is not sent again.
        bool maybeWritten;
    };

    /// Who is counted for a username: its digest (as names are kept), and its bucket.
    struct Name {
        std::string key;
        std::int64_t bucket = 0;
        bool known = false; ///< a user of the users file: counted in an account of its own

        /// username's name in a store whose buckets, buckets of them, are picked under secret.
        static Name of(std::string_view username, bool known, std::string_view secret, std::int64_t buckets) {
            Name name{name_digest::keyOf(username), 0, known};
            name.bucket = name_digest::bucketOf(secret, name.key, buckets);
            return name;
        }
    };

    /// What settling an attempt needs of its count.
    struct Ticket {
        Name name;
        bool inBucket = false; ///< counted in the name's bucket (a name unknown when it was counted)
        std::int64_t stamp = 0;
    };

    /// The queue a counted attempt waits in for its hash (login_decision.h): whether it has a place for
    /// such a client, asked before the attempt is counted, and the place taken once it is. Counting runs on
    /// one thread, the only one that takes places, so a place seen open stays open until taken.

    enum class Verdict {
        Counted,  ///< counted, and it may go ahead
        InFlight, ///< it may go ahead only once attempts in flight end: ask again soon
        Refused,  ///< refused for wait
        NoPlace,  ///< it might go ahead, but mayQueue said no: nothing counted
    };

    struct Count {
        Verdict verdict = Verdict::Refused;
        std::chrono::seconds wait{0};
        bool standing = false;
        Ticket ticket; ///< Counted only
    };

    struct Queue {
        std::function<bool(bool standing)> open;
        std::function<void()> take;
    };

    virtual ~AccountStore() = default;

    [[nodiscard]] virtual Name nameOf(std::string_view username, bool known) = 0;

    /// Counts an attempt by client when the rule lets it go ahead and the queue (none: no queue) has a
    /// place for it, and takes the place; the count is committed before this returns. Throws Unavailable.
    virtual Count count(const Name& name, const std::string& client, const AccountLimits& limits,
                        const Queue* queue) = 0;
    /// A counted attempt's password was checked: wrong (it stays counted), or right (the failures are
    /// given back and client has standing). Throws Unavailable.
    virtual void settle(const Ticket& ticket, const std::string& client, bool signedIn,
                        const AccountLimits& limits) = 0;
    /// Throws Unavailable.
    [[nodiscard]] virtual bool hasStanding(const Name& name, const std::string& client,
                                           const AccountLimits& limits) = 0;
    /// Drops what has had its time. Throws Unavailable.
    virtual void sweep(const AccountLimits& limits) = 0;
    /// Accounts, buckets and sign-ins held, for what is bounded. Throws Unavailable.
    [[nodiscard]] virtual std::size_t entries() = 0;
};

} // namespace login_service
