#pragma once

#include "account_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace login_service {

namespace postgres {
class Connection;
} // namespace postgres

/// The throttle's store shared by several instances of the service: a PostgreSQL database (its schema
/// "tolvane", made by the first instance that finds none). Each attempt is counted and admitted in one
/// statement (an INSERT ... ON CONFLICT DO UPDATE whose update and condition read the account's row as it
/// stands once locked), so no two instances can both pass a check and then both count; a sign-in updates
/// the row it has locked; every stamp is the database's clock (clock_timestamp(), kept from running back
/// per account), so instances whose clocks differ give an account one wait. The rule is account_policy's,
/// written in SQL as the schema's functions. A count is committed (synchronously: a database that does not
/// commit so is refused) before the attempt goes on.
///
/// Fails closed and fast: every statement, and each connect, has statementWithin; one that runs past it is
/// abandoned (its connection dropped, never sent again) and the store is Unavailable until the throttle
/// asks again, when it connects anew. Calls from several threads run at once, each on a connection of its
/// own (kept for the next call), each statement prepared once a connection with a generic plan.
class PostgresStore final : public AccountStore {
public:
    struct Options {
        /// A store that has none yet is made with this many buckets; one given must match a store's own.
        std::optional<std::int64_t> buckets;
        std::chrono::milliseconds statementWithin{200};
        /// Added to the database's clock (milliseconds): for tests that move time, never set by the service.
        std::function<std::int64_t()> clockOffset;
        std::function<void(const std::string&)> note;
    };

    /// Whether where names a PostgreSQL database (a postgresql:// or postgres:// URI) rather than a file.
    [[nodiscard]] static bool names(std::string_view where);

    /// Connects to the database at uri (a Unix socket, or TCP with sslmode=verify-full) and makes or checks
    /// the schema. Throws std::runtime_error, saying what, when it cannot be reached, does not commit
    /// synchronously, holds a schema that is not this service's, or the URI would trust the network.
    PostgresStore(const std::string& uri, const Options& options);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;
    PostgresStore(PostgresStore&&) = delete;
    PostgresStore& operator=(PostgresStore&&) = delete;

    [[nodiscard]] Name nameOf(std::string_view username, bool known) override;
    Count count(const Name& name, const std::string& client, const AccountLimits& limits,
                const Queue* queue) override;
    void settle(const Ticket& ticket, const std::string& client, bool signedIn,
                const AccountLimits& limits) override;
    [[nodiscard]] bool hasStanding(const Name& name, const std::string& client,
                                   const AccountLimits& limits) override;
    void sweep(const AccountLimits& limits) override;
    [[nodiscard]] std::size_t entries() override;

    /// add-user: username's account (and its bucket) back to no failures; standing kept. Throws
    /// std::runtime_error.
    static void resetAccount(const std::string& uri, std::string_view username);

private:
    /// A connection of the store's for one call: one left idle by an earlier call, else a new one. Given
    /// back when the lease goes, unless it was dropped. Throws Unavailable.
    class Lease;
    Lease lease();

    std::string m_uri;
    Options m_options;
    std::mutex m_idleMutex;
    std::vector<std::unique_ptr<postgres::Connection>> m_idle;
    [[nodiscard]] std::int64_t offset() const { return m_options.clockOffset ? m_options.clockOffset() : 0; }

    std::string m_secret;
    std::int64_t m_buckets = 1;
};

} // namespace login_service
