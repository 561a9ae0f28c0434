#include "postgres_store.h"

#include "name_digest.h"

#include <libpq-fe.h>

#include <poll.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace login_service {
namespace postgres {

using Clock = std::chrono::steady_clock;
using Unavailable = AccountStore::Unavailable;

/// A statement the server rolled back whole, which may go again.
struct RolledBack : std::runtime_error {
    using std::runtime_error::runtime_error;
};
/// How many times a statement goes, at most, while the server rolls it back.
constexpr int kTries = 3;

/// A statement's parameter: text, or bytes (a name's key), or null.
struct Param {
    std::string value;
    bool binary = false;
};

/// The parameters as libpq reads them: three arrays side by side, which point into params.
struct Wire {
    explicit Wire(const std::vector<Param>& params) {
        for (const Param& param : params) {
            values.push_back(param.value.data());
            lengths.push_back(static_cast<int>(param.value.size()));
            formats.push_back(param.binary ? 1 : 0);
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

Param text(std::string value) {
    return {std::move(value), false};
}
Param number(std::int64_t value) {
    return {std::to_string(value), false};
}
Param bytes(std::string value) {
    return {std::move(value), true};
}
Param flag(bool value) {
    return {value ? "true" : "false", false};
}

/// One result, cleared with its scope.
class Result {
public:
    explicit Result(PGresult* result) : m_result(result) {}
    ~Result() { PQclear(m_result); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    Result& operator=(Result&&) = delete;

    [[nodiscard]] int rows() const { return PQntuples(m_result); }
    [[nodiscard]] std::string at(int row, int column) const { return PQgetvalue(m_result, row, column); }
    [[nodiscard]] std::int64_t number(int row, int column) const { return std::stoll(at(row, column)); }
    [[nodiscard]] bool flag(int row, int column) const { return at(row, column) == "t"; }
    /// A bytea column, which comes as text in hex ("\x0a1b...").
    [[nodiscard]] std::string bytes(int row, int column) const {
        std::size_t size = 0;
        unsigned char* raw =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, row, column)), &size);
        std::string value(reinterpret_cast<const char*>(raw), size);
        PQfreemem(raw);
        return value;
    }

private:
    PGresult* m_result;
};

/// One connection to the database, every wait on it bounded: connecting, sending and reading each end by
/// their deadline, and a connection that missed one is dropped (broken()) and never used again, so a
/// statement that may have been done is never sent twice.
class Connection {
public:
    Connection(const std::string& uri, std::chrono::milliseconds within)
        : m_owned(PQconnectStart(uri.c_str())) {
        const auto deadline = Clock::now() + within;
        if (m_db == nullptr || PQstatus(m_db) == CONNECTION_BAD) {
            fail("cannot reach the attempts store", false);
        }
        for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
             state = PQconnectPoll(m_db)) {
            if (state == PGRES_POLLING_FAILED) {
                fail("cannot reach the attempts store", false);
            }
            waitFor(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, false, "connect");
        }
        if (PQsetnonblocking(m_db, 1) != 0) {
            fail("cannot use the attempts store", false);
        }
    }
    ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&&) = delete;
    Connection& operator=(Connection&&) = delete;

    [[nodiscard]] bool broken() const { return m_broken || PQstatus(m_db) != CONNECTION_OK; }

    /// Runs a statement of the store's own, prepared on this connection the first time (named by its text's
    /// place in memory, which is the store's constant). Throws Unavailable.
    Result prepared(const char* sql, const std::vector<Param>& params, std::chrono::milliseconds within,
                    bool writes) {
        // Appended, not "s" + ...: g++ 12 at -O3 warns of that concatenation (-Wrestrict) where it cannot be.
        std::string name = "s";
        name += std::to_string(reinterpret_cast<std::uintptr_t>(sql));
        const auto deadline = Clock::now() + within;
        if (m_prepared.insert(name).second) {
            if (PQsendPrepare(m_db, name.c_str(), sql, static_cast<int>(params.size()), nullptr) == 0) {
                fail("cannot use the attempts store", false);
            }
            flush(deadline, false);
            (void)collect(deadline, false);
        }
        const Wire wire(params);
        // A statement the server rolled back whole (a deadlock it broke, a serialisation it refused) did
        // nothing, and goes again while its time lasts.
        for (int tries = 1;; ++tries) {
            if (PQsendQueryPrepared(m_db, name.c_str(), static_cast<int>(params.size()), wire.values.data(),
                                    wire.lengths.data(), wire.formats.data(), 0) == 0) {
                fail("cannot use the attempts store", false);
            }
            flush(deadline, writes);
            try {
                return collect(deadline, writes);
            } catch (const RolledBack& error) {
                if (tries == kTries || Clock::now() >= deadline) {
                    throw Unavailable(error.what(), false);
                }
            }
        }
    }

    /// Runs one statement within the time. writes: whether it changes anything, so that one abandoned is
    /// known to have maybe been done. Throws Unavailable.
    Result run(const char* sql, const std::vector<Param>& params, std::chrono::milliseconds within,
               bool writes) {
        const auto deadline = Clock::now() + within;
        const Wire wire(params);
        // Without parameters, as a script (the schema, the session's settings): statements one after another.
        if ((params.empty()
                 ? PQsendQuery(m_db, sql)
                 : PQsendQueryParams(m_db, sql, static_cast<int>(params.size()), nullptr, wire.values.data(),
                                     wire.lengths.data(), wire.formats.data(), 0)) == 0) {
            fail("cannot use the attempts store", false);
        }
        flush(deadline, writes);
        return collect(deadline, writes);
    }

private:
    void flush(Clock::time_point deadline, bool writes) {
        for (int flushed = PQflush(m_db); flushed != 0; flushed = PQflush(m_db)) {
            if (flushed < 0) {
                fail("cannot use the attempts store", writes);
            }
            waitFor(POLLOUT | POLLIN, deadline, writes, "statement");
            if (PQconsumeInput(m_db) == 0) {
                fail("cannot use the attempts store", writes);
            }
        }
    }
    /// The statement's results, read as they come until the last: the last, or its failure.
    Result collect(Clock::time_point deadline, bool writes) {
        std::optional<Result> last;
        for (PGresult* next = nextResult(deadline, writes); next != nullptr;
             next = nextResult(deadline, writes)) {
            const ExecStatusType status = PQresultStatus(next);
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                std::string why = PQresultErrorMessage(next);
                const char* state = PQresultErrorField(next, PG_DIAG_SQLSTATE);
                const bool rolledBack = state != nullptr && (std::string_view(state) == "40P01" ||
                                                             std::string_view(state) == "40001");
                PQclear(next);
                while (PGresult* rest = PQgetResult(m_db)) {
                    PQclear(rest);
                }
                if (rolledBack) {
                    throw RolledBack("the attempts store rolled a statement back: " + trimmed(why));
                }
                throw Unavailable("the attempts store refused a statement: " + trimmed(why), false);
            }
            last.emplace(next);
        }
        if (!last) {
            fail("the attempts store gave no answer", writes);
        }
        return std::move(*last);
    }
    PGresult* nextResult(Clock::time_point deadline, bool writes) {
        while (PQisBusy(m_db) != 0) {
            waitFor(POLLIN, deadline, writes, "statement");
            if (PQconsumeInput(m_db) == 0) {
                fail("cannot use the attempts store", writes);
            }
        }
        return PQgetResult(m_db);
    }
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }
    [[noreturn]] void fail(const std::string& what, bool maybeWritten) {
        m_broken = true;
        const std::string why = trimmed(m_db != nullptr ? PQerrorMessage(m_db) : "out of memory");
        throw Unavailable(what + (why.empty() ? "" : ": " + why), maybeWritten);
    }
    void waitFor(short events, Clock::time_point deadline, bool writes, const char* what) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd socket{PQsocket(m_db), events, 0};
        if (left.count() <= 0 || ::poll(&socket, 1, static_cast<int>(left.count())) == 0) {
            m_broken = true;
            throw Unavailable(std::string("the attempts store did not answer the ") + what + " in time",
                              writes);
        }
    }

    struct Finish {
        void operator()(PGconn* db) const { PQfinish(db); }
    };
    /// Owned from the start, so that a connection that fails while it is made is freed too.
    std::unique_ptr<PGconn, Finish> m_owned;
    PGconn* m_db = m_owned.get();
    bool m_broken = false;
    std::set<std::string> m_prepared;
};

} // namespace postgres

class PostgresStore::Lease {
public:
    Lease(PostgresStore& store, std::unique_ptr<postgres::Connection> connection)
        : m_store(store), m_connection(std::move(connection)) {}
    ~Lease() {
        if (!m_connection->broken()) {
            const std::lock_guard lock(m_store.m_idleMutex);
            m_store.m_idle.push_back(std::move(m_connection));
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&&) = delete;
    Lease& operator=(Lease&&) = delete;

    postgres::Connection* operator->() const { return m_connection.get(); }
    postgres::Connection& operator*() const { return *m_connection; }

private:
    PostgresStore& m_store;
    std::unique_ptr<postgres::Connection> m_connection;
};

namespace {

using postgres::bytes;
using postgres::flag;
using postgres::number;
using postgres::Param;
using postgres::text;

constexpr const char* kSchemaVersion = "1";

// The schema: the throttle's tables, and account_policy's rule as functions of an account's state.
const char* const kMakeSchema = R"sql(
CREATE SCHEMA tolvane;
CREATE TYPE tolvane.state AS (failures integer, level integer, last_failure bigint, in_flight integer,
    in_flight_until bigint, previous_failure bigint);
CREATE TYPE tolvane.limits AS (free integer, budget integer, others integer, longest integer,
    level_memory bigint, forget_after bigint, known_for bigint, in_flight_for bigint);
CREATE TABLE tolvane.meta(name text PRIMARY KEY, value bytea NOT NULL);
CREATE TABLE tolvane.accounts(key bytea PRIMARY KEY, state tolvane.state NOT NULL);
CREATE INDEX accounts_by_age ON tolvane.accounts(((state).last_failure));
CREATE TABLE tolvane.buckets(slot bigint PRIMARY KEY, state tolvane.state NOT NULL);
CREATE INDEX buckets_by_age ON tolvane.buckets(((state).last_failure));
CREATE TABLE tolvane.sign_ins(key bytea NOT NULL, client bytea NOT NULL, at bigint NOT NULL,
    PRIMARY KEY(key, client));
CREATE INDEX sign_ins_by_age ON tolvane.sign_ins(at);

CREATE FUNCTION tolvane.none() RETURNS tolvane.state LANGUAGE sql IMMUTABLE
    AS $$ SELECT ROW(0, 0, 0, 0, 0, 0)::tolvane.state $$;
CREATE FUNCTION tolvane.as_of(s tolvane.state, now bigint, k tolvane.limits) RETURNS tolvane.state
    LANGUAGE sql IMMUTABLE AS $$
    SELECT ROW(CASE WHEN s.failures < k.budget AND now - s.last_failure >= k.forget_after THEN 0
                    ELSE s.failures END,
               CASE WHEN now - s.last_failure >= k.level_memory THEN 0 ELSE s.level END,
               s.last_failure,
               CASE WHEN now >= s.in_flight_until THEN 0 ELSE s.in_flight END,
               s.in_flight_until, s.previous_failure)::tolvane.state $$;
CREATE FUNCTION tolvane.floor_of(a tolvane.state, b tolvane.state) RETURNS tolvane.state
    LANGUAGE sql IMMUTABLE AS $$
    SELECT ROW(greatest(a.failures, b.failures), greatest(a.level, b.level),
               greatest(a.last_failure, b.last_failure), a.in_flight, a.in_flight_until,
               a.previous_failure)::tolvane.state $$;
CREATE FUNCTION tolvane.wait(failures integer, level integer, last_failure bigint, standing boolean,
    now bigint, k tolvane.limits) RETURNS integer LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN failures >= k.budget THEN k.longest
                WHEN standing THEN 0
                WHEN failures >= k.others THEN k.longest
                WHEN level < k.free THEN 0
                ELSE (SELECT least(greatest(((last_failure + w * 1000 - now + 999) / 1000)::integer, 0), w)
                      FROM (SELECT least(1::bigint << least(level - k.free, 30), k.longest) AS w) x)
           END $$;
CREATE FUNCTION tolvane.worst(s tolvane.state, standing boolean, now bigint, k tolvane.limits)
    RETURNS integer LANGUAGE sql IMMUTABLE
    AS $$ SELECT tolvane.wait(s.failures, s.level, s.last_failure, standing, now, k) $$;
CREATE FUNCTION tolvane.best(s tolvane.state, standing boolean, now bigint, k tolvane.limits)
    RETURNS integer LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN s.in_flight = 0 OR tolvane.worst(s, standing, now, k) = 0
                THEN tolvane.worst(s, standing, now, k)
                ELSE tolvane.wait(0, greatest(s.level - s.in_flight, 0), s.last_failure, standing, now, k)
           END $$;
CREATE FUNCTION tolvane.counted(s tolvane.state, now bigint, k tolvane.limits) RETURNS tolvane.state
    LANGUAGE sql IMMUTABLE AS $$
    SELECT ROW(s.failures + 1, s.level + 1, greatest(s.last_failure, now), s.in_flight + 1,
               now + k.in_flight_for, s.last_failure)::tolvane.state $$;
CREATE FUNCTION tolvane.failed(s tolvane.state) RETURNS tolvane.state LANGUAGE sql IMMUTABLE AS $$
    SELECT ROW(s.failures, s.level, s.last_failure, greatest(s.in_flight - 1, 0), s.in_flight_until,
               s.previous_failure)::tolvane.state $$;
CREATE FUNCTION tolvane.signed_in(s tolvane.state, stamp bigint) RETURNS tolvane.state
    LANGUAGE sql IMMUTABLE AS $$
    SELECT ROW(least(s.failures, greatest(s.in_flight - 1, 0)), greatest(s.level - 1, 0),
               CASE WHEN s.last_failure = stamp AND s.in_flight <= 1 THEN s.previous_failure
                    ELSE s.last_failure END,
               greatest(s.in_flight - 1, 0), s.in_flight_until, s.previous_failure)::tolvane.state $$;
)sql";

// What every statement begins with: the limits ($1..$8), the database's clock in milliseconds moved by a
// test's offset ($9), and whether the client ($11) has standing on the name's key ($10).
#define TOLVANE_PREAMBLE                                                                                     \
    "WITH k AS (SELECT ROW($1::integer, $2::integer, $3::integer, $4::integer, $5::bigint, $6::bigint,"      \
    " $7::bigint, $8::bigint)::tolvane.limits AS k),"                                                        \
    " c AS (SELECT floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint + $9::bigint AS now),"        \
    " st AS (SELECT EXISTS (SELECT 1 FROM tolvane.sign_ins, c, k WHERE key = $10 AND client = $11"           \
    " AND at > c.now - (k.k).known_for) AS standing)"

// Counts an attempt on a user's account, its bucket ($12) its floor, when the rule lets it go ahead and the
// queue has a place for such a client ($13 with standing, $14 without); the account's own clock never runs
// back. Gives the stamp and the standing when it counted; no row when it did not.
const char* const kCountAccount = TOLVANE_PREAMBLE
    ","
    " fl AS (SELECT tolvane.as_of(coalesce((SELECT state FROM tolvane.buckets WHERE slot = $12),"
    " tolvane.none()), c.now, k.k) AS s FROM c, k)"
    " INSERT INTO tolvane.accounts AS a (key, state)"
    " SELECT $10, tolvane.counted(tolvane.floor_of(tolvane.none(), fl.s), c.now, k.k) FROM fl, c, k, st"
    " WHERE tolvane.worst(tolvane.floor_of(tolvane.none(), fl.s), st.standing, c.now, k.k) = 0"
    " AND CASE WHEN st.standing THEN $13::boolean ELSE $14::boolean END"
    " ON CONFLICT (key) DO UPDATE SET state = (SELECT tolvane.counted(tolvane.floor_of(tolvane.as_of(a.state,"
    " greatest(c.now, (a.state).last_failure), k.k), fl.s), greatest(c.now, (a.state).last_failure), k.k)"
    " FROM fl, c, k)"
    " WHERE (SELECT tolvane.worst(tolvane.floor_of(tolvane.as_of(a.state, greatest(c.now,"
    " (a.state).last_failure), k.k), fl.s), st.standing, greatest(c.now, (a.state).last_failure), k.k) = 0"
    " AND CASE WHEN st.standing THEN $13::boolean ELSE $14::boolean END FROM fl, c, k, st)"
    " RETURNING (a.state).last_failure, (SELECT standing FROM st)";

// The same for a name that is not a user, in its bucket ($12).
const char* const kCountBucket = TOLVANE_PREAMBLE
    " INSERT INTO tolvane.buckets AS a (slot, state)"
    " SELECT $12, tolvane.counted(tolvane.none(), c.now, k.k) FROM c, k, st"
    " WHERE tolvane.worst(tolvane.none(), st.standing, c.now, k.k) = 0"
    " AND CASE WHEN st.standing THEN $13::boolean ELSE $14::boolean END"
    " ON CONFLICT (slot) DO UPDATE SET state = (SELECT tolvane.counted(tolvane.as_of(a.state,"
    " greatest(c.now, (a.state).last_failure), k.k), greatest(c.now, (a.state).last_failure), k.k) FROM c, k)"
    " WHERE (SELECT tolvane.worst(tolvane.as_of(a.state, greatest(c.now, (a.state).last_failure), k.k),"
    " st.standing, greatest(c.now, (a.state).last_failure), k.k) = 0"
    " AND CASE WHEN st.standing THEN $13::boolean ELSE $14::boolean END FROM c, k, st)"
    " RETURNING (a.state).last_failure, (SELECT standing FROM st)";

// Why an attempt was not counted: its waits as the rule gives them now ($12 the bucket, $13 a user's).
const char* const kWaits = TOLVANE_PREAMBLE
    ","
    " fl AS (SELECT tolvane.as_of(coalesce((SELECT state FROM tolvane.buckets WHERE slot = $12),"
    " tolvane.none()), c.now, k.k) AS s FROM c, k),"
    " cur AS (SELECT CASE WHEN $13::boolean THEN tolvane.floor_of(tolvane.as_of(coalesce((SELECT state"
    " FROM tolvane.accounts WHERE key = $10), tolvane.none()), c.now, k.k), fl.s) ELSE fl.s END AS s"
    " FROM fl, c, k)"
    " SELECT tolvane.worst(cur.s, st.standing, c.now, k.k), tolvane.best(cur.s, st.standing, c.now, k.k),"
    " st.standing FROM cur, c, k, st";

// A counted attempt's password was wrong ($12 the account's key or the bucket's slot).
const char* const kFailedAccount = "UPDATE tolvane.accounts SET state = tolvane.failed(state) WHERE key = $1";
const char* const kFailedBucket = "UPDATE tolvane.buckets SET state = tolvane.failed(state) WHERE slot = $1";

// A counted attempt (stamp $12) signed in: the account's row, once locked, as account_policy::signedIn
// has it; the client's standing, and no more than $13 clients' kept for the account. The sign-ins of one
// account take their turns (lk, which every part reads before it writes a row): two of them at once would
// each hold a row of the account's clients that the other deletes, and deadlock.
const char* const kSignedIn = TOLVANE_PREAMBLE
    ","
    " lk AS (SELECT pg_advisory_xact_lock(hashtextextended(encode($10::bytea, 'hex'), 0)) AS turn),"
    " acc AS (UPDATE tolvane.accounts SET state = tolvane.signed_in(tolvane.as_of(state, c.now, k.k),"
    " $12::bigint) FROM c, k, lk WHERE key = $10 AND NOT $14::boolean RETURNING 1),"
    " bkt AS (UPDATE tolvane.buckets SET state = tolvane.failed(state) FROM lk WHERE slot = $15"
    " AND $14::boolean RETURNING 1),"
    " ins AS (INSERT INTO tolvane.sign_ins(key, client, at) SELECT $10, $11, c.now FROM c, lk"
    " ON CONFLICT (key, client) DO UPDATE SET at = excluded.at RETURNING 1)"
    " DELETE FROM tolvane.sign_ins USING lk WHERE key = $10 AND client <> $11 AND client NOT IN"
    " (SELECT client FROM tolvane.sign_ins WHERE key = $10 AND client <> $11 ORDER BY at DESC"
    " LIMIT $13::bigint - 1)";

const char* const kStanding = TOLVANE_PREAMBLE " SELECT standing FROM st";

// What has had its time, bounded per sweep so that it keeps within a statement's time; any instance may
// sweep, and a row swept twice is gone once.
const char* const kSweep = TOLVANE_PREAMBLE
    ","
    " old_accounts AS (DELETE FROM tolvane.accounts WHERE key IN (SELECT key FROM tolvane.accounts, c, k"
    " WHERE (state).in_flight_until < c.now AND (((state).failures < (k.k).budget AND"
    " (state).last_failure < c.now - (k.k).forget_after) OR ((state).failures = 0 AND"
    " (state).last_failure < c.now - (k.k).level_memory)) LIMIT 10000) RETURNING 1),"
    " old_buckets AS (DELETE FROM tolvane.buckets WHERE slot IN (SELECT slot FROM tolvane.buckets, c, k"
    " WHERE (state).in_flight_until < c.now AND (((state).failures < (k.k).budget AND"
    " (state).last_failure < c.now - (k.k).forget_after) OR ((state).failures = 0 AND"
    " (state).last_failure < c.now - (k.k).level_memory)) LIMIT 10000) RETURNING 1)"
    " DELETE FROM tolvane.sign_ins WHERE (key, client) IN (SELECT key, client FROM tolvane.sign_ins, c, k"
    " WHERE at < c.now - (k.k).known_for LIMIT 10000)";

#undef TOLVANE_PREAMBLE

std::int64_t msOf(std::chrono::seconds length) {
    return std::chrono::milliseconds(length).count();
}

/// The preamble's parameters: the limits, the clock's offset, the key and the client.
std::vector<Param> preamble(const AccountLimits& limits, std::int64_t offset, const std::string& key,
                            const std::string& client) {
    return {number(limits.freeFailures),
            number(limits.budget),
            number(limits.othersMayFail()),
            number(limits.longestWait.count()),
            number(msOf(limits.levelMemory)),
            number(msOf(limits.forgetAfter)),
            number(msOf(limits.knownFor)),
            number(msOf(limits.inFlightFor)),
            number(offset),
            bytes(key),
            bytes(client)};
}

/// The URI may not reach the database over a network it does not check: every host a Unix socket, or
/// the server's certificate verified against its name.
void checkTheWayThere(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        const std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        throw std::runtime_error("the attempts store's address " + uri + " cannot be read: " + why);
    }
    std::string hosts;
    std::string sslmode;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const std::string value = option->val != nullptr ? option->val : "";
        if (std::strcmp(option->keyword, "host") == 0 || std::strcmp(option->keyword, "hostaddr") == 0) {
            hosts += value + ",";
        } else if (std::strcmp(option->keyword, "sslmode") == 0) {
            sslmode = value;
        }
    }
    PQconninfoFree(options);
    bool network = false;
    for (std::size_t from = 0; from < hosts.size();) {
        const std::size_t end = hosts.find(',', from);
        const std::string host = hosts.substr(from, end - from);
        network = network || (!host.empty() && host.front() != '/' && host.front() != '@');
        from = end + 1;
    }
    if (network && sslmode != "verify-full") {
        throw std::runtime_error("the attempts store at " + uri +
                                 " is reached over the network without its certificate checked: give "
                                 "sslmode=verify-full (and sslrootcert), or a Unix socket");
    }
}

} // namespace

bool PostgresStore::names(std::string_view where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

PostgresStore::PostgresStore(const std::string& uri, const Options& options)
    : m_uri(uri), m_options(options) {
    checkTheWayThere(uri);
    try {
        Lease db = lease();
        const auto within = std::chrono::milliseconds(10'000); // start-up may wait for another instance
        for (const char* setting : {"synchronous_commit", "fsync"}) {
            const std::string value =
                db->run((std::string("SHOW ") + setting).c_str(), {}, within, false).at(0, 0);
            if (value == "off") {
                throw std::runtime_error("the attempts store at " + uri + " does not commit synchronously (" +
                                         setting + " is off): a count it acknowledged could be lost");
            }
        }
        db->run("BEGIN", {}, within, false);
        // One instance makes the schema at a time; the others find it made.
        db->run("SELECT pg_advisory_xact_lock(7362841911)", {}, within, false);
        const bool made =
            db->run("SELECT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'tolvane')", {}, within, false)
                .flag(0, 0);
        if (!made) {
            db->run(kMakeSchema, {}, within, true);
            db->run(
                "INSERT INTO tolvane.meta(name, value) VALUES ('schema', $1), ('secret', $2), ('buckets', "
                "$3)",
                {bytes(kSchemaVersion), bytes(name_digest::randomKey()),
                 bytes(std::to_string(options.buckets.value_or(100'000)))},
                within, true);
            if (m_options.note) {
                m_options.note("the attempts store's schema made in " + uri);
            }
        }
        const bool ours =
            db->run("SELECT count(*) = 3 FROM pg_tables WHERE schemaname = 'tolvane' AND tablename IN"
                    " ('meta', 'accounts', 'buckets')",
                    {}, within, false)
                .flag(0, 0);
        const postgres::Result meta = ours
                                          ? db->run("SELECT name, value FROM tolvane.meta", {}, within, false)
                                          : postgres::Result(nullptr);
        std::string version;
        for (int row = 0; ours && row < meta.rows(); ++row) {
            const std::string name = meta.at(row, 0);
            const std::string value = meta.bytes(row, 1);
            if (name == "schema") {
                version = value;
            } else if (name == "secret") {
                m_secret = value;
            } else if (name == "buckets") {
                m_buckets = std::stoll(value);
            }
        }
        db->run("COMMIT", {}, within, true);
        if (version != kSchemaVersion || m_secret.size() != name_digest::kKeyBytes || m_buckets < 1) {
            throw std::runtime_error("the attempts store at " + uri +
                                     " holds a schema \"tolvane\" that is not " +
                                     (version.empty() ? std::string("this service's")
                                                      : "of this version (it is " + version + ")"));
        }
        if (options.buckets && *options.buckets != m_buckets) {
            throw std::runtime_error("the attempts store at " + uri + " was made with " +
                                     std::to_string(m_buckets) + " buckets, not " +
                                     std::to_string(*options.buckets));
        }
    } catch (const Unavailable& error) {
        throw std::runtime_error(error.what());
    }
}

PostgresStore::~PostgresStore() = default;

PostgresStore::Lease PostgresStore::lease() {
    {
        const std::lock_guard lock(m_idleMutex);
        while (!m_idle.empty()) {
            std::unique_ptr<postgres::Connection> idle = std::move(m_idle.back());
            m_idle.pop_back();
            if (!idle->broken()) {
                return {*this, std::move(idle)};
            }
        }
    }
    auto made = std::make_unique<postgres::Connection>(m_uri, m_options.statementWithin);
    // The server gives up as soon as this side does; a lock held elsewhere is not waited out; each
    // statement is planned once on the connection.
    const std::string settings =
        "SET statement_timeout = " + std::to_string(m_options.statementWithin.count()) +
        "; SET lock_timeout = " + std::to_string(m_options.statementWithin.count()) +
        "; SET idle_in_transaction_session_timeout = 10000;"
        " SET default_transaction_isolation = 'read committed';"
        " SET plan_cache_mode = force_generic_plan";
    made->run(settings.c_str(), {}, m_options.statementWithin, false);
    return {*this, std::move(made)};
}

AccountStore::Name PostgresStore::nameOf(std::string_view username, bool known) {
    return Name::of(username, known, m_secret, m_buckets);
}

AccountStore::Count PostgresStore::count(const Name& name, const std::string& client,
                                         const AccountLimits& limits, const Queue* queue) {
    auto params = preamble(limits, offset(), name.key, client);
    params.push_back(number(name.bucket));
    params.push_back(flag(queue == nullptr || queue->open(true)));
    params.push_back(flag(queue == nullptr || queue->open(false)));
    const Lease db = lease();
    const postgres::Result counted =
        db->prepared(name.known ? kCountAccount : kCountBucket, params, m_options.statementWithin, true);
    Count result;
    if (counted.rows() == 1) {
        result.verdict = Verdict::Counted;
        result.standing = counted.flag(0, 1);
        result.ticket = Ticket{name, !name.known, counted.number(0, 0)};
        if (queue != nullptr) {
            queue->take();
        }
        return result;
    }
    params.resize(12);
    params.push_back(flag(name.known));
    const postgres::Result waits = db->prepared(kWaits, params, m_options.statementWithin, false);
    result.standing = waits.flag(0, 2);
    const auto worst = std::chrono::seconds(waits.number(0, 0));
    const auto best = std::chrono::seconds(waits.number(0, 1));
    if (worst.count() == 0) {
        // The rule lets it go now: the queue did not, or its wait ran out between the two statements.
        result.verdict =
            queue != nullptr && !queue->open(result.standing) ? Verdict::NoPlace : Verdict::InFlight;
    } else {
        result.verdict = best.count() > 0 ? Verdict::Refused : Verdict::InFlight;
        result.wait = worst;
    }
    return result;
}

void PostgresStore::settle(const Ticket& ticket, const std::string& client, bool signedIn,
                           const AccountLimits& limits) {
    const Lease db = lease();
    if (!signedIn) {
        db->prepared(ticket.inBucket ? kFailedBucket : kFailedAccount,
                     {ticket.inBucket ? number(ticket.name.bucket) : bytes(ticket.name.key)},
                     m_options.statementWithin, true);
        return;
    }
    auto params = preamble(limits, offset(), ticket.name.key, client);
    params.push_back(number(ticket.stamp));
    params.push_back(number(static_cast<std::int64_t>(limits.standingPerAccount)));
    params.push_back(flag(ticket.inBucket));
    params.push_back(number(ticket.name.bucket));
    db->prepared(kSignedIn, params, m_options.statementWithin, true);
}

bool PostgresStore::hasStanding(const Name& name, const std::string& client, const AccountLimits& limits) {
    return lease()
        ->prepared(kStanding, preamble(limits, offset(), name.key, client), m_options.statementWithin, false)
        .flag(0, 0);
}

void PostgresStore::sweep(const AccountLimits& limits) {
    lease()->prepared(kSweep, preamble(limits, offset(), {}, {}), m_options.statementWithin, true);
}

std::size_t PostgresStore::entries() {
    return static_cast<std::size_t>(
        lease()
            ->run(
                "SELECT (SELECT count(*) FROM tolvane.accounts WHERE (state).failures > 0 OR (state).level "
                "> 0"
                " OR (state).in_flight > 0) + (SELECT count(*) FROM tolvane.buckets) + (SELECT count(*) FROM"
                " tolvane.sign_ins)",
                {}, m_options.statementWithin, false)
            .number(0, 0));
}

void PostgresStore::resetAccount(const std::string& uri, std::string_view username) {
    Options options;
    options.statementWithin = std::chrono::milliseconds(10'000);
    PostgresStore store(uri, options);
    const Name name = store.nameOf(username, true);
    try {
        const Lease db = store.lease();
        const auto within = std::chrono::milliseconds(10'000);
        db->run("DELETE FROM tolvane.accounts WHERE key = $1", {bytes(name.key)}, within, true);
        // Its bucket too: the operator's word clears the floor that names sharing it raised.
        db->run("DELETE FROM tolvane.buckets WHERE slot = $1", {number(name.bucket)}, within, true);
    } catch (const Unavailable& error) {
        throw std::runtime_error(error.what());
    }
}

} // namespace login_service
