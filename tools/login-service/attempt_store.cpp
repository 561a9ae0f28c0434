/*
 * Keeps login attempts, buckets and sign-ins in one SQLite file, through a single connection whose
 * calls take turns on m_gate. count checks an attempt against the account rule and writes it in
 * one transaction, giving back a ticket with which settle later records how the password check
 * ended. Opening has a fixed order: the file, the connection's settings, the schema with its key
 * and bucket count, the clock, then the thread that folds the write-ahead log over a connection of
 * its own. resetAccount stands apart: it needs no AttemptStore and opens the file itself.
 */
#include "attempt_store.h"

#include "name_digest.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <type_traits>

namespace login_service {
namespace {

constexpr int kSchema = 2;
// The log is folded into the store each time it has grown by this many pages (1 MiB).
constexpr int kFoldAtPages = 256;
// Past this the writers pause for one fold, so that the log starts afresh (and is cut back to 1 MiB).
constexpr std::int64_t kRestartAbove = std::int64_t{4} << 20;

std::string systemError(const std::string& what) {
    return what + ": " + std::generic_category().message(errno);
}

} // namespace

namespace sqlite {

using Unavailable = AccountStore::Unavailable;

/// One connection to the store's file, with the store's reasons in its errors.
class Connection {
public:
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // Connection at once: m_gate guards the store's, and the folding thread has its own. Only
    // :memory: may be created here; a missing file is an error, since makeStore is what gives a
    // store its schema and key.
    Connection(const std::string& path, std::chrono::milliseconds busyWait) : m_path(path) {
        const int code = sqlite3_open_v2(path.c_str(), &m_db,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                                             (path == ":memory:" ? SQLITE_OPEN_CREATE : 0),
                                         nullptr);
        if (code != SQLITE_OK) {
            const std::string what = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open the attempts store " + path + ": " + what);
        }
        sqlite3_busy_timeout(m_db, static_cast<int>(busyWait.count()));
        sqlite3_extended_result_codes(m_db, 1);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    [[nodiscard]] sqlite3* handle() const { return m_db; }
    [[nodiscard]] const std::string& path() const { return m_path; }

    /// SQLite's own words for what failed, with the store's path.
    [[noreturn]] void fail(const std::string& what, int code) const {
        // Extended codes carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT, 517, gives
        // 517 & 0xff = 5, which is SQLITE_BUSY.
        const int primary = code & 0xff;
        std::string message = what + " the attempts store " + m_path + ": " + sqlite3_errstr(code);
        if (const char* detail = sqlite3_errmsg(m_db);
            detail != nullptr && message.find(detail) == std::string::npos) {
            message += std::string(" (") + detail + ")";
        }
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            message += ": held by another writer";
        }
        throw Unavailable(message);
    }
    void execute(const char* sql) const {
        if (const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); code != SQLITE_OK) {
            fail("cannot use", code);
        }
    }

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
};

/// One prepared statement, finalised with its scope.
class Statement {
public:
    Statement(const Connection& db, const char* sql) : m_db(db) {
        if (const int code = sqlite3_prepare_v2(db.handle(), sql, -1, &m_statement, nullptr);
            code != SQLITE_OK) {
            db.fail("cannot read", code);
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
        // Anything but a row or the end is thrown, so false means that the statement ran to its
        // end; a write needs just one call.
        if (code != SQLITE_DONE) {
            m_db.fail("cannot use", code);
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
    const Connection& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace sqlite

namespace {

using sqlite::Connection;
using sqlite::Statement;

/// The one number a query gives; 0 when it gives no row.
std::int64_t numberOf(const Connection& db, const char* sql) {
    Statement select(db, sql);
    return select.step() ? select.integer(0) : 0;
}

std::int64_t schemaOf(const Connection& db) {
    return numberOf(db, "PRAGMA user_version");
}

// Times are the clock's stamps in milliseconds, as hasStanding and sweep compare them. A sign-in
// is keyed by name and client together, so signing in again from the same client renews one row.
// kFromSchema1 has to lead to the same tables and columns; it leaves sign_ins as it finds it.
const char* const kMakeSchema =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE accounts(key BLOB PRIMARY KEY, failures INTEGER NOT NULL, level INTEGER NOT NULL,"
    " last_failure INTEGER NOT NULL, in_flight INTEGER NOT NULL DEFAULT 0,"
    " in_flight_until INTEGER NOT NULL DEFAULT 0, previous_failure INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
    "CREATE INDEX accounts_by_age ON accounts(last_failure);"
    "CREATE TABLE buckets(slot INTEGER PRIMARY KEY, failures INTEGER NOT NULL, level INTEGER NOT NULL,"
    " last_failure INTEGER NOT NULL, in_flight INTEGER NOT NULL, in_flight_until INTEGER NOT NULL,"
    " previous_failure INTEGER NOT NULL);"
    "CREATE INDEX buckets_by_age ON buckets(last_failure);"
    "CREATE TABLE sign_ins(key BLOB NOT NULL, client BLOB NOT NULL, at INTEGER NOT NULL,"
    " PRIMARY KEY(key, client)) WITHOUT ROWID;"
    "CREATE INDEX sign_ins_by_age ON sign_ins(at);";

// The earlier form kept every name in accounts, and nothing in flight.
const char* const kFromSchema1 =
    "ALTER TABLE accounts ADD COLUMN in_flight INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE accounts ADD COLUMN in_flight_until INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE accounts ADD COLUMN previous_failure INTEGER NOT NULL DEFAULT 0;"
    "DROP INDEX IF EXISTS accounts_by_weight;"
    "CREATE INDEX accounts_by_age ON accounts(last_failure);"
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE buckets(slot INTEGER PRIMARY KEY, failures INTEGER NOT NULL, level INTEGER NOT NULL,"
    " last_failure INTEGER NOT NULL, in_flight INTEGER NOT NULL, in_flight_until INTEGER NOT NULL,"
    " previous_failure INTEGER NOT NULL);"
    "CREATE INDEX buckets_by_age ON buckets(last_failure);";

// The name is bound as a blob, and SQLite never finds a blob equal to text: metaOf binds it the
// same way, while a query with name = 'secret' written out would find no row.
void putMeta(const Connection& db, const char* name, const std::string& value) {
    Statement(db, "INSERT OR REPLACE INTO meta(name, value) VALUES (?, ?)")
        .bind(1, std::string(name))
        .bind(2, value)
        .step();
}

std::optional<std::string> metaOf(const Connection& db, const char* name) {
    Statement select(db, "SELECT value FROM meta WHERE name = ?");
    if (!select.bind(1, std::string(name)).step()) {
        return std::nullopt;
    }
    return select.text(0);
}

/// A new store at path, made whole under another name and then put in place, so that a store that is
/// there but empty was never one of ours (it was cut short): made 0600, its schema and its key in it.
void makeStore(const std::string& path, std::int64_t buckets) {
    std::string made = path + ".new-XXXXXX";
    const int fd = ::mkstemp(made.data());
    if (fd < 0) {
        throw std::runtime_error(systemError("cannot make the attempts store " + path));
    }
    ::close(fd);
    try {
        {
            Connection db(made, std::chrono::milliseconds(0));
            // With a rollback journal everything is in the one file once the connection closes;
            // write-ahead mode could leave pages in a file beside it, which rename would not take
            // along. configure turns that mode on later.
            db.execute("PRAGMA journal_mode=DELETE");
            db.execute("BEGIN IMMEDIATE");
            db.execute(kMakeSchema);
            putMeta(db, "secret", name_digest::randomKey());
            putMeta(db, "buckets", std::to_string(buckets));
            db.execute("PRAGMA user_version=2");
            db.execute("COMMIT");
        }
        const int file = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0 || ::fsync(file) != 0) {
            if (file >= 0) {
                ::close(file);
            }
            throw std::runtime_error(systemError("cannot sync the attempts store " + made));
        }
        ::close(file);
        if (::rename(made.c_str(), path.c_str()) != 0) {
            throw std::runtime_error(systemError("cannot put the attempts store in place at " + path));
        }
    } catch (...) {
        ::unlink(made.c_str());
        throw;
    }
}

/// The store at path is a file of the service's own, made when there is none: one that is there must be a
/// regular file (not a link), is made the service's alone if it was open to others, and must not be empty.
void prepareFile(const std::string& path, bool afresh, std::int64_t buckets) {
    // O_NOFOLLOW makes a link at path fail here. Of the failures only ENOENT leads to a new store;
    // any other stops the start, so that counts which exist but cannot be read are not replaced by
    // none.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        makeStore(path, buckets);
        return;
    }
    if (fd < 0) {
        throw std::runtime_error(systemError("cannot open the attempts store " + path));
    }
    struct stat info {};
    const bool read = ::fstat(fd, &info) == 0;
    const bool regular = read && S_ISREG(info.st_mode);
    // Any bit for group or others is enough: 0644 & 0077 is 0044, so the file becomes 0600.
    if (regular && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        throw std::runtime_error(
            systemError("cannot make the attempts store " + path + " the service's alone"));
    }
    ::close(fd);
    if (!regular) {
        throw std::runtime_error("the attempts store " + path + " is not a file");
    }
    // afresh matters only for an empty file: a store with contents is kept either way.
    if (info.st_size == 0) {
        if (!afresh) {
            throw std::runtime_error("the attempts store " + path +
                                     " is empty, as a store cut short is: every count and standing in it "
                                     "is gone (give --attempts-afresh to start a new one)");
        }
        if (::unlink(path.c_str()) != 0) {
            throw std::runtime_error(systemError("cannot remove the empty attempts store " + path));
        }
        makeStore(path, buckets);
    }
}

// Called by SQLite after a commit, on the committing thread, with the log's length in pages. It
// has to return SQLITE_OK: another code would make the COMMIT report an error although the commit
// stands.
int onLogGrown(void* wake, sqlite3* /*db*/, const char* /*name*/, int pages) {
    static_cast<std::function<void(int)>*>(wake)->operator()(pages);
    return SQLITE_OK;
}

} // namespace

// IMMEDIATE takes the write lock before work reads anything, so what it reads cannot change before
// it writes. If the lock is not had within the busy wait, the throw comes before the try, with
// nothing to roll back. work's result is returned only after COMMIT has succeeded. work must not
// call transaction itself: SQLite refuses a BEGIN inside a transaction.
template <typename Work> auto AttemptStore::transaction(Work&& work) {
    const std::lock_guard gate(m_gate); // one connection: its calls take turns
    m_db->execute("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            m_db->execute("COMMIT");
        } else {
            auto result = work();
            m_db->execute("COMMIT");
            return result;
        }
    } catch (...) {
        // Some errors, a full disk among them, can make SQLite roll back by itself; autocommit is
        // 0 only while a transaction is still open. The rollback's own result is dropped so that
        // the first error reaches the caller.
        if (sqlite3_get_autocommit(m_db->handle()) == 0) {
            sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

// The steps depend on one another: Connection does not create a file, so prepareFile comes first,
// and startClock reads tables that takeSchema may just have made. startFolding comes last because
// a constructor that throws does not run the destructor, and a thread left unjoined would end the
// process.
AttemptStore::AttemptStore(const std::string& path, ServiceClock clock, const AccountLimits& limits,
                           Options options)
    : m_path(path), m_clock(std::move(clock)), m_note(std::move(options.note)), m_largeLog(options.largeLog) {
    const bool inMemory = path == ":memory:";
    if (!inMemory) {
        prepareFile(path, options.afresh, options.buckets.value_or(kBuckets));
    }
    m_db = std::make_unique<Connection>(path, options.busyWait);
    configure(inMemory);
    takeSchema(inMemory, limits, options.buckets);
    startClock();
    if (!inMemory) {
        startFolding();
    }
}

void AttemptStore::configure(bool inMemory) {
    Connection& db = *m_db;
    {
        Statement journal(db, "PRAGMA journal_mode=WAL");
        if (!inMemory && (!journal.step() || journal.text(0) != "wal")) {
            throw std::runtime_error("cannot keep a write-ahead log beside the attempts store " + m_path);
        }
    }
    // In write-ahead mode NORMAL syncs when the log is folded, not at each commit: a power cut may
    // lose the latest commits but does not corrupt the store.
    db.execute("PRAGMA synchronous=NORMAL");
    // Folded on the folding thread (foldLog), never by the writer that commits.
    db.execute("PRAGMA wal_autocheckpoint=0");
    // Has to stay below kRestartAbove: foldLog judges the log by its file's size, and a file not
    // cut back would make it pause the writers at every fold.
    db.execute("PRAGMA journal_size_limit=1048576");
    Statement check(db, "PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok") {
        throw std::runtime_error("the attempts store " + m_path + " fails its integrity check");
    }
}

// Schema 0 is a database never set up: it is made here in memory but refused for a file, since
// makeStore puts only finished stores in place. Schema 1 is upgraded, 2 is taken as it is, and
// anything else is refused.
void AttemptStore::takeSchema(bool inMemory, const AccountLimits& limits,
                              std::optional<std::int64_t> buckets) {
    Connection& db = *m_db;
    const std::int64_t schema = schemaOf(db);
    if (inMemory && schema == 0) {
        db.execute(kMakeSchema);
        putMeta(db, "secret", name_digest::randomKey());
        putMeta(db, "buckets", std::to_string(buckets.value_or(kBuckets)));
        db.execute("PRAGMA user_version=2");
    } else if (schema == 1) {
        upgradeFromSchema1(limits, buckets.value_or(kBuckets));
    } else if (schema != kSchema) {
        throw std::runtime_error("the attempts store " + m_path + " is of another version (" +
                                 std::to_string(schema) + ")");
    }
    m_secret = metaOf(db, "secret").value_or("");
    m_buckets = std::stoll(metaOf(db, "buckets").value_or("0"));
    if (m_secret.size() != name_digest::kKeyBytes || m_buckets < 1) {
        throw std::runtime_error("the attempts store " + m_path + " has no key for its buckets");
    }
    // The count decides which bucket a name falls in, so another count over the same rows would
    // send names to other names' buckets. A store made with 4096 opens with 4096 or with none
    // given, not with 8192.
    if (buckets && *buckets != m_buckets) {
        throw std::runtime_error("the attempts store " + m_path + " was made with " +
                                 std::to_string(m_buckets) + " buckets, not " + std::to_string(*buckets));
    }
}

// The new version number is part of the same transaction: a failure or a crash leaves a store of
// schema 1, and the next start upgrades it from the beginning.
void AttemptStore::upgradeFromSchema1(const AccountLimits& limits, std::int64_t buckets) {
    Connection& db = *m_db;
    transaction([&] {
        db.execute(kFromSchema1);
        m_secret = name_digest::randomKey();
        putMeta(db, "secret", m_secret);
        m_buckets = buckets;
        putMeta(db, "buckets", std::to_string(m_buckets));
        // Every name was an account: each is its bucket's floor now, kept below the owners' reserve, and
        // stays an account (a user's is still read as it was).
        Statement every(db, "SELECT key, failures, level, last_failure FROM accounts");
        while (every.step()) {
            const Name name{every.text(0), name_digest::bucketOf(m_secret, every.text(0), m_buckets)};
            // Reads what earlier rows of this loop already put in the bucket, so names that share
            // one are merged and the last does not overwrite the rest.
            AccountState state = stateOf(Table::Buckets, name).value_or(AccountState{});
            // With othersMayFail() at 5, an account with 9 failures brings min(9, 4) = 4 to its
            // bucket, and one with 2 brings 2.
            state = account_policy::floorOf(
                state, {std::min(static_cast<int>(every.integer(1)), limits.othersMayFail() - 1),
                        static_cast<int>(every.integer(2)), every.integer(3)});
            put(Table::Buckets, name, state);
        }
        db.execute("PRAGMA user_version=2");
    });
    if (m_note) {
        m_note("the attempts store " + m_path + " is now of this version");
    }
}

void AttemptStore::startClock() {
    Connection& db = *m_db;
    // The coalesce calls matter: an empty table's max is NULL, and the outer max would be NULL if
    // one of its values were.
    const std::int64_t newest =
        numberOf(db, "SELECT max(coalesce((SELECT max(last_failure) FROM accounts), 0),"
                     " coalesce((SELECT max(last_failure) FROM buckets), 0), coalesce((SELECT max(at) FROM "
                     "sign_ins), 0))");
    const std::int64_t shift = m_clock.startAfter(newest);
    if (shift == 0) {
        return;
    }
    // All stamps move by the same amount in one transaction, so the time between any two is kept
    // and a crash cannot leave some moved and others not. ?1 is one parameter however often it is
    // written, hence the single bind.
    transaction([&] {
        for (const char* sql : {"UPDATE accounts SET last_failure = last_failure + ?1, in_flight_until = "
                                "in_flight_until + ?1, previous_failure = previous_failure + ?1",
                                "UPDATE buckets SET last_failure = last_failure + ?1, in_flight_until = "
                                "in_flight_until + ?1, previous_failure = previous_failure + ?1",
                                "UPDATE sign_ins SET at = at + ?1"}) {
            Statement(db, sql).bind(1, shift).step();
        }
    });
    if (m_note) {
        m_note("the clock reads " + std::to_string(std::abs(shift) / 1000) + " s " +
               (shift > 0 ? "later" : "earlier") +
               " than the newest stamp of the attempts store allows: taken as the clock's fault, its stamps "
               "moved to match");
    }
}

void AttemptStore::startFolding() {
    // Woken each time the log has grown by kFoldAtPages: folding after every commit would keep the writer
    // from ever starting the log afresh (it may not while a fold runs), and the log would grow.
    m_wake = [this, due = kFoldAtPages](int pages) mutable {
        // due is the length at which to wake next. At 256 pages the folder is woken and due
        // becomes 512; if the log then starts afresh with 3 pages, 3 < 512 - 256 puts due back to
        // 256. due needs no lock of its own: the hook runs inside a commit, and commits on this
        // connection take turns on m_gate.
        if (pages < due - kFoldAtPages) {
            due = kFoldAtPages; // started afresh
        }
        if (pages < due) {
            return;
        }
        due = pages + kFoldAtPages;
        // Taken while the committing thread holds m_gate, so m_gate must never be asked for with
        // m_foldMutex held, or the two threads could wait for each other. foldLog lets go of it
        // before it takes m_gate.
        const std::lock_guard lock(m_foldMutex);
        m_foldDue = true;
        m_foldWake.notify_one();
    };
    // A connection has one such hook, and setting wal_autocheckpoint replaces it, so configure has
    // to run before this. SQLite keeps the address of m_wake, which must stay in place as long as
    // the connection commits.
    sqlite3_wal_hook(m_db->handle(), onLogGrown, &m_wake);
    m_folder = std::thread([this] { foldLog(); });
}

// The folding thread uses the gate, the path and the fold mutex, so it has to end before the
// members go. In memory no thread was started, and there is nothing to join.
AttemptStore::~AttemptStore() {
    if (m_folder.joinable()) {
        {
            const std::lock_guard lock(m_foldMutex);
            m_stopping = true;
            m_foldWake.notify_one();
        }
        m_folder.join();
    }
}

// Works through its own connection, so an ordinary fold does not hold m_gate and logins go on
// beside it. m_note is called from here too, so it has to bear calls from another thread than the
// constructor's.
void AttemptStore::foldLog() {
    std::optional<Connection> db;
    try {
        db.emplace(m_path, std::chrono::milliseconds(0));
        db->execute("PRAGMA journal_mode"); // reads the store: from now on in its write-ahead mode
    } catch (const std::exception& error) {
        if (m_note) {
            m_note(std::string("the attempts store's log cannot be folded: ") + error.what());
        }
        return;
    }
    for (;;) {
        {
            std::unique_lock lock(m_foldMutex);
            m_foldWake.wait(lock, [this] { return m_foldDue || m_stopping; });
            // Stopping wins over a fold that is due: SQLite folds the log itself when the last
            // connection to the store closes.
            if (m_stopping) {
                return;
            }
            m_foldDue = false;
        }
        // Passive: never waits for a reader or the writer, only folds what none of them still needs. The
        // log starts afresh only where a writer begins once all of it is folded, which a writer that never
        // pauses never does: past kRestartAbove, writers pause for one more fold (its one sync), and the
        // next one starts the log afresh.
        const auto logSize = [this] {
            struct stat log {};
            return ::stat((m_path + "-wal").c_str(), &log) == 0 ? static_cast<std::int64_t>(log.st_size) : 0;
        };
        // The result is not looked at: a fold that got little done shows in the log's size below,
        // and a later wake tries again.
        sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (logSize() > kRestartAbove) {
            const std::lock_guard gate(m_gate);
            sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        const std::int64_t size = logSize();
        const bool large = size > m_largeLog;
        // Said once when the log passes m_largeLog, and again only after a fold has found it back
        // within that size. 70000000 bytes are told as 66 MiB.
        if (large && !m_logHeldSaid && m_note) {
            m_note("the attempts store's log has grown to " + std::to_string(size >> 20) +
                   " MiB: something reading the store keeps it from being folded");
        }
        m_logHeldSaid = large;
    }
}

// No row gives nullopt, which callers read differently: count and the upgrade take it as an empty
// state, settle as nothing left to update. Both queries list their columns in the field order of
// AccountState, so they and the list below change together. It takes no gate itself: its callers
// are inside transaction.
std::optional<AccountState> AttemptStore::stateOf(Table table, const Name& name) {
    Statement select(*m_db, table == Table::Buckets
                                ? "SELECT failures, level, last_failure, in_flight, in_flight_until, "
                                  "previous_failure FROM buckets WHERE slot = ?"
                                : "SELECT failures, level, last_failure, in_flight, in_flight_until, "
                                  "previous_failure FROM accounts WHERE key = ?");
    if (table == Table::Buckets) {
        select.bind(1, name.bucket);
    } else {
        select.bind(1, name.key);
    }
    if (!select.step()) {
        return std::nullopt;
    }
    return AccountState{static_cast<int>(select.integer(0)),
                        static_cast<int>(select.integer(1)),
                        select.integer(2),
                        static_cast<int>(select.integer(3)),
                        select.integer(4),
                        select.integer(5)};
}

// An empty state is kept as no row at all, so the tables hold just what there is to remember.
// REPLACE writes the whole row: a column left out would fall back to its default in accounts, and
// fail in buckets, which has none.
void AttemptStore::put(Table table, const Name& name, const AccountState& state) {
    const bool bucket = table == Table::Buckets;
    if (account_policy::empty(state)) {
        Statement drop(*m_db,
                       bucket ? "DELETE FROM buckets WHERE slot = ?" : "DELETE FROM accounts WHERE key = ?");
        if (bucket) {
            drop.bind(1, name.bucket);
        } else {
            drop.bind(1, name.key);
        }
        drop.step();
        return;
    }
    Statement write(*m_db,
                    bucket ? "INSERT OR REPLACE INTO buckets(slot, failures, level, last_failure, in_flight,"
                             " in_flight_until, previous_failure) VALUES (?, ?, ?, ?, ?, ?, ?)"
                           : "INSERT OR REPLACE INTO accounts(key, failures, level, last_failure, in_flight,"
                             " in_flight_until, previous_failure) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (bucket) {
        write.bind(1, name.bucket);
    } else {
        write.bind(1, name.key);
    }
    write.bind(2, state.failures)
        .bind(3, state.level)
        .bind(4, state.lastFailure)
        .bind(5, state.inFlight)
        .bind(6, state.inFlightUntil)
        .bind(7, state.previousFailure)
        .step();
}

AccountStore::Name AttemptStore::nameOf(std::string_view username, bool known) {
    return Name::of(username, known, m_secret, m_buckets);
}

AccountStore::Count AttemptStore::count(const Name& name, const std::string& client,
                                        const AccountLimits& limits, const Queue* queue) {
    Count counted = transaction([&] {
        // Read once the write lock is held: otherwise time spent waiting for another writer could
        // make this stamp older than attempts already counted.
        const std::int64_t now = m_clock.stamp();
        Count result;
        // Takes m_gate again on the thread that holds it, so the mutex has to be a recursive one.
        result.standing = hasStanding(name, client, limits);
        const AccountState bucket =
            account_policy::asOf(stateOf(Table::Buckets, name).value_or(AccountState{}), now, limits);
        // A known name is judged by its own account with the bucket as its floor, an unknown one
        // by the bucket alone.
        const AccountState current =
            name.known ? account_policy::floorOf(
                             account_policy::asOf(stateOf(Table::Accounts, name).value_or(AccountState{}),
                                                  now, limits),
                             bucket)
                       : bucket;
        const Waits waits = account_policy::waitsOf(current, result.standing, now, limits);
        // Waits of 30 s at worst and 0 at best mean that only attempts in flight stand in the way:
        // InFlight. 30 and 10 mean a wait either way: Refused. Both carry the 30 s, and nothing is
        // written.
        if (waits.worst.count() > 0) {
            result.verdict = waits.best.count() > 0 ? Verdict::Refused : Verdict::InFlight;
            result.wait = waits.worst; // as if those in flight fail, as guesses do
            return result;
        }
        // Asked only once the rule has let the attempt through, and before it is written, so a
        // full queue costs the name nothing.
        if (queue != nullptr && !queue->open(result.standing)) {
            result.verdict = Verdict::NoPlace;
            return result;
        }
        // A known name's account is written with the floor already in it, so it keeps what it took
        // from the bucket even if that row is swept later; the bucket itself is not touched.
        put(name.known ? Table::Accounts : Table::Buckets, name,
            account_policy::counted(current, now, limits));
        result.verdict = Verdict::Counted;
        result.ticket = Ticket{name, !name.known, now};
        return result;
    });
    if (queue != nullptr && counted.verdict == Verdict::Counted) {
        // Not reached when COMMIT throws, so no place is held for an attempt that was not counted.
        queue->take(); // once the count is committed
    }
    return counted;
}

void AttemptStore::settle(const Ticket& ticket, const std::string& client, bool signedIn,
                          const AccountLimits& limits) {
    transaction([&] {
        const std::int64_t now = m_clock.stamp();
        const Table table = ticket.inBucket ? Table::Buckets : Table::Accounts;
        // The row may have gone since the attempt was counted, for instance cleared by
        // resetAccount; then there is no count to put right, and a sign-in is still recorded
        // below.
        if (const auto stored = stateOf(table, ticket.name)) {
            const AccountState current = account_policy::asOf(*stored, now, limits);
            // A bucket is shared: a sign-in gives back only its own place in flight there.
            put(table, ticket.name,
                signedIn && !ticket.inBucket ? account_policy::signedIn(current, ticket.stamp)
                                             : account_policy::failed(current));
        }
        if (!signedIn) {
            return;
        }
        Statement(*m_db, "INSERT OR REPLACE INTO sign_ins(key, client, at) VALUES (?, ?, ?)")
            .bind(1, ticket.name.key)
            .bind(2, client)
            .bind(3, now)
            .step();
        // Runs after the insert, so the client just signed in is ranked too: with
        // standingPerAccount at 3 and four clients, the one with the oldest sign-in goes.
        Statement(*m_db, "DELETE FROM sign_ins WHERE key = ?1 AND client NOT IN"
                         " (SELECT client FROM sign_ins WHERE key = ?1 ORDER BY at DESC LIMIT ?2)")
            .bind(1, ticket.name.key)
            .bind(2, static_cast<std::int64_t>(limits.standingPerAccount))
            .step();
    });
}

bool AttemptStore::hasStanding(const Name& name, const std::string& client, const AccountLimits& limits) {
    const std::lock_guard gate(m_gate);
    Statement select(*m_db, "SELECT at FROM sign_ins WHERE key = ? AND client = ?");
    if (!select.bind(1, name.key).bind(2, client).step()) {
        return false;
    }
    // With knownFor at 60 s, a sign-in 59999 ms old still counts and one of 60000 ms does not.
    // sweep drops only rows older than that, so it takes no standing that still holds.
    return m_clock.stamp() - select.integer(0) < std::chrono::milliseconds(limits.knownFor).count();
}

void AttemptStore::sweep(const AccountLimits& limits) {
    transaction([&] {
        const std::int64_t now = m_clock.stamp();
        const std::int64_t forgotten = now - std::chrono::milliseconds(limits.forgetAfter).count();
        const std::int64_t levelForgotten = now - std::chrono::milliseconds(limits.levelMemory).count();
        // A row whose in_flight_until has not passed stays whatever its age, so that settle still
        // finds it. Otherwise, with budget at 10, a row of 9 failures goes once its last failure
        // is older than forgetAfter, while one of 10 is kept.
        for (const char* sql : {"DELETE FROM accounts WHERE in_flight_until < ?1 AND ((failures < ?2 AND"
                                " last_failure < ?3) OR (failures = 0 AND last_failure < ?4))",
                                "DELETE FROM buckets WHERE in_flight_until < ?1 AND ((failures < ?2 AND"
                                " last_failure < ?3) OR (failures = 0 AND last_failure < ?4))"}) {
            Statement(*m_db, sql)
                .bind(1, now)
                .bind(2, static_cast<std::int64_t>(limits.budget))
                .bind(3, forgotten)
                .bind(4, levelForgotten)
                .step();
        }
        Statement(*m_db, "DELETE FROM sign_ins WHERE at < ?")
            .bind(1, now - std::chrono::milliseconds(limits.knownFor).count())
            .step();
    });
}

std::size_t AttemptStore::entries() {
    const std::lock_guard gate(m_gate);
    return static_cast<std::size_t>(numberOf(*m_db,
                                             "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*)"
                                             " FROM buckets) + (SELECT count(*) FROM sign_ins)"));
}

// Works on the file whether or not the service is running, waiting up to busyWait for a writer. A
// running service sees the change at its next count, as it keeps no copy of the rows. Sign-ins are
// left, so clients keep their standing, and Cleared is returned even when there was no row to
// delete.
AttemptStore::Reset AttemptStore::resetAccount(const std::string& path, std::string_view username,
                                               std::chrono::milliseconds busyWait) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        return Reset::NoStore; // nothing counted yet: the service makes its store when it starts
    }
    // Taken before the store is opened, since opening may create the files beside it that are
    // given to this owner at the end.
    struct stat owner {};
    if (::stat(path.c_str(), &owner) != 0) {
        throw std::runtime_error(systemError("cannot read the attempts store " + path));
    }
    try {
        Connection db(path, busyWait);
        const std::int64_t schema = schemaOf(db);
        if (schema != 1 && schema != kSchema) {
            throw std::runtime_error("the attempts store " + path + " is of another version (" +
                                     std::to_string(schema) + ")");
        }
        const std::string key = name_digest::keyOf(username);
        // A throw between here and COMMIT closes the connection, and SQLite then rolls back, so
        // account and bucket are cleared together or not at all.
        db.execute("BEGIN IMMEDIATE");
        Statement(db, "DELETE FROM accounts WHERE key = ?").bind(1, key).step();
        if (schema == kSchema) {
            // Its bucket too: the operator's word clears the floor that names sharing it raised.
            const std::string secret = metaOf(db, "secret").value_or("");
            const std::int64_t buckets = std::stoll(metaOf(db, "buckets").value_or("1"));
            Statement(db, "DELETE FROM buckets WHERE slot = ?")
                .bind(1, name_digest::bucketOf(secret, key, std::max<std::int64_t>(buckets, 1)))
                .step();
        }
        db.execute("COMMIT");
        // Run as root beside a service that is not, the log and index files this made stay the service's.
        if (::geteuid() == 0) {
            // Done while db is still open, as SQLite normally removes both files when the last
            // connection closes; one that is not there is passed over.
            for (const char* suffix : {"-wal", "-shm"}) {
                if (::lchown((path + suffix).c_str(), owner.st_uid, owner.st_gid) != 0 && errno != ENOENT) {
                    throw std::runtime_error(
                        systemError("cannot give the attempts store's " + path + suffix + " to its owner"));
                }
            }
        }
    } catch (const Unavailable& error) {
        // Callers get a plain runtime_error, also for a store held past busyWait.
        throw std::runtime_error(error.what());
    }
    return Reset::Cleared;
}

} // namespace login_service
