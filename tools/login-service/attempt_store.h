#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace login_service {

/// Where the throttle keeps what must outlive the process (throttle.h): each account's failures and the
/// clock of its waits, and the clients that signed in to it. An SQLite database, written ahead (WAL) with
/// synchronous=NORMAL, so a write that returned survives the process being killed; the file is the service's
/// own (mode 0600, never through a link). Not safe to use from two threads at once: the throttle takes turns.
/// Stamps are milliseconds of wall-clock time, so they survive a reboot.
class AttemptStore {
public:
    /// Another connection (add-user resetting an account) holds the write lock past the wait.
    struct Busy : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct Account {
        int failures = 0;             ///< in a row, from every client: a sign-in sets it to zero
        int level = 0;                ///< failures that set how long the next one waits; only time lowers it
        std::int64_t lastFailure = 0; ///< the stamp of the latest
    };

    /// The path an account's store has when none is given: beside the users file.
    [[nodiscard]] static std::string besideUsers(const std::string& usersPath) {
        return usersPath + ".attempts";
    }

    /// Opens the store at path, made (empty, 0600) when there is none; ":memory:" for one that lives with the
    /// object. Throws std::runtime_error, saying what and where, when it cannot be made, read or written, is
    /// not such a store, or fails its integrity check. busyWait: how long a write waits for another writer.
    AttemptStore(const std::string& path, std::chrono::milliseconds busyWait);
    ~AttemptStore();
    AttemptStore(const AttemptStore&) = delete;
    AttemptStore& operator=(const AttemptStore&) = delete;
    AttemptStore(AttemptStore&&) = delete;
    AttemptStore& operator=(AttemptStore&&) = delete;

    /// Runs work in one write transaction: all it wrote, or nothing. Throws Busy when the lock cannot be had
    /// within the wait (nothing written), and rethrows what work throws (rolled back).
    template <typename Work> auto transaction(Work&& work) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    [[nodiscard]] std::optional<Account> account(const std::string& key);
    void putAccount(const std::string& key, const Account& account);
    void dropAccount(const std::string& key);
    [[nodiscard]] std::int64_t accounts();
    /// The account with the fewest failures (the oldest of those) among those with fewer than failures and
    /// a level under level (or none failed since quietSince), or nothing.
    [[nodiscard]] std::optional<std::string> lightest(int failures, int level, std::int64_t quietSince);
    /// Accounts below failures whose latest failure is older than before.
    void forgetAccounts(int failures, std::int64_t before);

    /// When client last signed in to the account; nothing when it has not.
    [[nodiscard]] std::optional<std::int64_t> signedIn(const std::string& key, const std::string& client);
    /// Remembers the sign-in, and of the account's clients keeps only the latest keep.
    void putSignIn(const std::string& key, const std::string& client, std::int64_t at, std::int64_t keep);
    void forgetSignIns(std::int64_t before);
    [[nodiscard]] std::int64_t signIns();

    /// The latest stamp written: a clock that reads earlier than this has been set back.
    [[nodiscard]] std::int64_t newestStamp();

    /// Sets the account of key back to no failures in the store at path, if there is one (add-user resetting
    /// a user); the clients that signed in keep their standing. Throws std::runtime_error, Busy included.
    static void resetAccount(const std::string& path, const std::string& key,
                             std::chrono::milliseconds busyWait);

private:
    class Statement;
    void execute(const char* sql);
    /// The one number a query gives; 0 when it gives no row.
    [[nodiscard]] std::int64_t number(const char* sql);
    void begin();
    void commit();
    void rollback() noexcept;
    [[noreturn]] void fail(const std::string& what, int code) const;

    std::string m_path;
    sqlite3* m_db = nullptr;
};

} // namespace login_service
