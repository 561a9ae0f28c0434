#include "attempt_store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <type_traits>

namespace login_service {

/// One prepared statement, finalised with its scope.
class AttemptStore::Statement {
public:
    Statement(const AttemptStore& store, const char* sql) : m_store(store) {
        if (const int code = sqlite3_prepare_v2(store.m_db, sql, -1, &m_statement, nullptr);
            code != SQLITE_OK) {
            store.fail("cannot read", code);
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, const std::string& blob) {
        sqlite3_bind_blob(m_statement, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    /// True while there is a row to read.
    bool step() {
        const int code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW) {
            return true;
        }
        if (code != SQLITE_DONE) {
            m_store.fail("cannot use", code);
        }
        return false;
    }
    [[nodiscard]] std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    [[nodiscard]] std::string text(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return {bytes == nullptr ? "" : bytes,
                static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))};
    }

private:
    const AttemptStore& m_store;
    sqlite3_stmt* m_statement = nullptr;
};

namespace {

constexpr int kSchema = 1;

/// The file made for the store when there is none, the service's own to read and write; one that is there
/// must be a file (not a link) and is made the service's alone if it was open to others.
void prepareFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        throw std::runtime_error("cannot open the attempts store " + path + ": " +
                                 std::generic_category().message(errno));
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    ::close(fd);
    if (!regular) {
        throw std::runtime_error("the attempts store " + path + " is not a file");
    }
}

} // namespace

AttemptStore::AttemptStore(const std::string& path, std::chrono::milliseconds busyWait) : m_path(path) {
    const bool inMemory = path == ":memory:";
    if (!inMemory) {
        prepareFile(path);
    }
    const int code = sqlite3_open_v2(
        path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code != SQLITE_OK) {
        const std::string what = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open the attempts store " + path + ": " + what);
    }
    try {
        sqlite3_busy_timeout(m_db, static_cast<int>(busyWait.count()));
        {
            Statement journal(*this, "PRAGMA journal_mode=WAL");
            if (!inMemory && (!journal.step() || journal.text(0) != "wal")) {
                throw std::runtime_error("cannot keep a write-ahead log beside the attempts store " + path);
            }
        }
        execute("PRAGMA synchronous=NORMAL");
        // The log is folded into the store every 256 pages (1 MiB), and kept no larger than that.
        execute("PRAGMA wal_autocheckpoint=256");
        execute("PRAGMA journal_size_limit=1048576");
        {
            Statement check(*this, "PRAGMA quick_check");
            if (!check.step() || check.text(0) != "ok") {
                throw std::runtime_error("the attempts store " + path + " fails its integrity check");
            }
        }
        Statement version(*this, "PRAGMA user_version");
        const std::int64_t schema = version.step() ? version.integer(0) : -1;
        if (schema == 0) {
            execute("BEGIN IMMEDIATE;"
                    "CREATE TABLE IF NOT EXISTS accounts(key BLOB PRIMARY KEY, failures INTEGER NOT NULL,"
                    " level INTEGER NOT NULL, last_failure INTEGER NOT NULL) WITHOUT ROWID;"
                    "CREATE INDEX IF NOT EXISTS accounts_by_weight ON accounts(failures, last_failure);"
                    "CREATE TABLE IF NOT EXISTS sign_ins(key BLOB NOT NULL, client BLOB NOT NULL,"
                    " at INTEGER NOT NULL, PRIMARY KEY(key, client)) WITHOUT ROWID;"
                    "CREATE INDEX IF NOT EXISTS sign_ins_by_age ON sign_ins(at);"
                    "PRAGMA user_version=1;"
                    "COMMIT");
        } else if (schema != kSchema) {
            throw std::runtime_error("the attempts store " + path + " is of another version (" +
                                     std::to_string(schema) + ")");
        }
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

AttemptStore::~AttemptStore() {
    sqlite3_close(m_db);
}

void AttemptStore::fail(const std::string& what, int code) const {
    const std::string message = what + " the attempts store " + m_path + ": " +
                                (m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
        throw Busy(message);
    }
    throw std::runtime_error(message);
}

void AttemptStore::execute(const char* sql) {
    if (const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); code != SQLITE_OK) {
        fail("cannot use", code);
    }
}

std::int64_t AttemptStore::number(const char* sql) {
    Statement select(*this, sql);
    return select.step() ? select.integer(0) : 0;
}

void AttemptStore::begin() {
    execute("BEGIN IMMEDIATE");
}
void AttemptStore::commit() {
    execute("COMMIT");
}
void AttemptStore::rollback() noexcept {
    if (sqlite3_get_autocommit(m_db) == 0) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

std::optional<AttemptStore::Account> AttemptStore::account(const std::string& key) {
    Statement select(*this, "SELECT failures, level, last_failure FROM accounts WHERE key = ?");
    if (!select.bind(1, key).step()) {
        return std::nullopt;
    }
    return Account{static_cast<int>(select.integer(0)), static_cast<int>(select.integer(1)),
                   select.integer(2)};
}

void AttemptStore::putAccount(const std::string& key, const Account& account) {
    Statement(*this,
              "INSERT OR REPLACE INTO accounts(key, failures, level, last_failure) VALUES (?, ?, ?, ?)")
        .bind(1, key)
        .bind(2, account.failures)
        .bind(3, account.level)
        .bind(4, account.lastFailure)
        .step();
}

void AttemptStore::dropAccount(const std::string& key) {
    Statement(*this, "DELETE FROM accounts WHERE key = ?").bind(1, key).step();
}

std::int64_t AttemptStore::accounts() {
    return number("SELECT count(*) FROM accounts");
}

std::optional<std::string> AttemptStore::lightest(int failures, int level, std::int64_t quietSince) {
    Statement select(*this, "SELECT key FROM accounts WHERE failures < ? AND (level < ? OR last_failure < ?)"
                            " ORDER BY failures, last_failure LIMIT 1");
    if (!select.bind(1, failures).bind(2, level).bind(3, quietSince).step()) {
        return std::nullopt;
    }
    return select.text(0);
}

void AttemptStore::forgetAccounts(int failures, std::int64_t before) {
    Statement(*this, "DELETE FROM accounts WHERE failures < ? AND last_failure < ?")
        .bind(1, failures)
        .bind(2, before)
        .step();
}

std::optional<std::int64_t> AttemptStore::signedIn(const std::string& key, const std::string& client) {
    Statement select(*this, "SELECT at FROM sign_ins WHERE key = ? AND client = ?");
    if (!select.bind(1, key).bind(2, client).step()) {
        return std::nullopt;
    }
    return select.integer(0);
}

void AttemptStore::putSignIn(const std::string& key, const std::string& client, std::int64_t at,
                             std::int64_t keep) {
    Statement(*this, "INSERT OR REPLACE INTO sign_ins(key, client, at) VALUES (?, ?, ?)")
        .bind(1, key)
        .bind(2, client)
        .bind(3, at)
        .step();
    Statement(*this, "DELETE FROM sign_ins WHERE key = ?1 AND client NOT IN"
                     " (SELECT client FROM sign_ins WHERE key = ?1 ORDER BY at DESC LIMIT ?2)")
        .bind(1, key)
        .bind(2, keep)
        .step();
}

void AttemptStore::forgetSignIns(std::int64_t before) {
    Statement(*this, "DELETE FROM sign_ins WHERE at < ?").bind(1, before).step();
}

std::int64_t AttemptStore::signIns() {
    return number("SELECT count(*) FROM sign_ins");
}

std::int64_t AttemptStore::newestStamp() {
    return number("SELECT max(coalesce((SELECT max(last_failure) FROM accounts), 0),"
                  " coalesce((SELECT max(at) FROM sign_ins), 0))");
}

void AttemptStore::resetAccount(const std::string& path, const std::string& key,
                                std::chrono::milliseconds busyWait) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        return; // no store yet: nothing counted
    }
    struct stat owner {};
    if (::stat(path.c_str(), &owner) != 0) {
        throw std::runtime_error("cannot read the attempts store " + path + ": " +
                                 std::generic_category().message(errno));
    }
    {
        AttemptStore store(path, busyWait);
        store.transaction([&] { store.dropAccount(key); });
        // Run as root beside a service that is not, the log and index files this made stay the service's.
        if (::geteuid() == 0) {
            for (const char* suffix : {"-wal", "-shm"}) {
                (void)::lchown((path + suffix).c_str(), owner.st_uid, owner.st_gid);
            }
        }
    }
}

} // namespace login_service
