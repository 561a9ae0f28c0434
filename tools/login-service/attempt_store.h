#pragma once

#include "account_store.h"
#include "service_clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace login_service {

namespace sqlite {
class Connection;
} // namespace sqlite

/// The throttle's store for one host: an SQLite database beside the users file, written ahead (WAL) with
/// synchronous=NORMAL, so a write that returned survives the process being killed; the file is the
/// service's own (mode 0600, never through a link), made whole or not at all. The log is folded into the
/// store on a thread of its own (its syncs never hold up a count), and said once in the log when a reader
/// keeps it from being folded past Options::largeLog. Stamps are milliseconds of the ServiceClock, which
/// starts from the newest stamp written (ServiceClock::startAfter).
class AttemptStore final : public AccountStore {
public:
    struct Options {
        /// How long a write waits for another writer (add-user resetting an account).
        std::chrono::milliseconds busyWait{250};
        /// A store that is there but empty (truncated, say) is refused unless this says to start afresh.
        bool afresh = false;
        /// The buckets of names that are not users (account_store.h), set when the store is made: a store
        /// made with another number is refused when one is given (none: the store's own, or kBuckets).
        std::optional<std::int64_t> buckets;
        /// Where the store's notes go (the service's log).
        std::function<void(const std::string&)> note;
        /// The log is said to be held once it passes this.
        std::int64_t largeLog = kLargeLog;
    };

    static constexpr std::int64_t kBuckets = 100'000;
    static constexpr std::int64_t kLargeLog = std::int64_t{64} << 20;

    /// The path a store has when none is given: beside the users file.
    [[nodiscard]] static std::string besideUsers(const std::string& usersPath) {
        return usersPath + ".attempts";
    }

    /// Opens the store at path, made (empty, 0600) when there is none; ":memory:" for one that lives with the
    /// object. Throws std::runtime_error, saying what and where, when it cannot be made, read or written, is
    /// empty (unless afresh), is not such a store, or fails its integrity check. limits: what a store of the
    /// earlier form is read with.
    AttemptStore(const std::string& path, ServiceClock clock, const AccountLimits& limits, Options options);
    ~AttemptStore() override;
    AttemptStore(const AttemptStore&) = delete;
    AttemptStore& operator=(const AttemptStore&) = delete;
    AttemptStore(AttemptStore&&) = delete;
    AttemptStore& operator=(AttemptStore&&) = delete;

    [[nodiscard]] Name nameOf(std::string_view username, bool known) override;
    Count count(const Name& name, const std::string& client, const AccountLimits& limits,
                const Queue* queue) override;
    void settle(const Ticket& ticket, const std::string& client, bool signedIn,
                const AccountLimits& limits) override;
    [[nodiscard]] bool hasStanding(const Name& name, const std::string& client,
                                   const AccountLimits& limits) override;
    void sweep(const AccountLimits& limits) override;
    [[nodiscard]] std::size_t entries() override;

    /// What add-user found: no store, or a store in which username's account (and its bucket) is now back
    /// to no failures; the clients that signed in keep their standing. Throws std::runtime_error, saying why.
    enum class Reset { NoStore, Cleared };
    static Reset resetAccount(const std::string& path, std::string_view username,
                              std::chrono::milliseconds busyWait);

private:
    enum class Table { Accounts, Buckets };
    void configure(bool inMemory);
    void takeSchema(bool inMemory, const AccountLimits& limits, std::optional<std::int64_t> buckets);
    void upgradeFromSchema1(const AccountLimits& limits, std::int64_t buckets);
    void startClock();
    void startFolding();
    template <typename Work> auto transaction(Work&& work);
    [[nodiscard]] std::optional<AccountState> stateOf(Table table, const Name& name);
    void put(Table table, const Name& name, const AccountState& state);
    void foldLog();

    std::string m_path;
    ServiceClock m_clock;
    std::function<void(const std::string&)> m_note;
    std::unique_ptr<sqlite::Connection> m_db;
    std::function<void(int)> m_wake; ///< after each commit, with the log's pages: wakes the folding thread
    std::string m_secret;            ///< the key of the hash that picks a name's bucket
    std::int64_t m_buckets = 1;

    /// Held by each use of the connection (a transaction, which may ask for standing within), and by a fold
    /// that must finish with no writer (foldLog).
    std::recursive_mutex m_gate;
    // The log's folding, on a thread and a connection of its own, woken when the log has grown.
    std::mutex m_foldMutex;
    std::condition_variable m_foldWake;
    bool m_foldDue = false;
    bool m_stopping = false;
    bool m_logHeldSaid = false;
    std::int64_t m_largeLog;
    std::thread m_folder;
};

} // namespace login_service
