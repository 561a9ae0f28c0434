#include "account_policy.h"
#include "account_policy_cases.h"
#include "postgres_store.h"
#include "support/test_paths.h"
#include "throttle.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <libpq-fe.h>

#include <atomic>
#include <barrier>
#include <csignal>
#include <thread>
#include <vector>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::string uri() {
    return tolvane::test::postgresUri().toStdString();
}

/// A connection of the test's own to the test server, for what the suite sets up and reads behind the
/// stores' backs.
class Sql {
public:
    explicit Sql(const std::string& at = uri()) : m_db(PQconnectdb(at.c_str())) {}
    ~Sql() { PQfinish(m_db); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    /// The first column of the first row, or empty; a failed statement fails the test.
    QString one(const QString& statement) {
        PGresult* result = PQexec(m_db, statement.toUtf8().constData());
        const auto status = PQresultStatus(result);
        const QString value = status == PGRES_TUPLES_OK && PQntuples(result) > 0
                                  ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                                  : QString();
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            qWarning("%s: %s", qPrintable(statement), PQresultErrorMessage(result));
        }
        PQclear(result);
        return value;
    }

private:
    PGconn* m_db;
};

QString stateSql(const AccountState& s) {
    return u"ROW(%1, %2, %3, %4, %5, %6)::tolvane.state"_s.arg(s.failures)
        .arg(s.level)
        .arg(s.lastFailure)
        .arg(s.inFlight)
        .arg(s.inFlightUntil)
        .arg(s.previousFailure);
}

QString limitsSql(const AccountLimits& k) {
    using std::chrono::milliseconds;
    return u"ROW(%1, %2, %3, %4, %5, %6, %7, %8)::tolvane.limits"_s.arg(k.freeFailures)
        .arg(k.budget)
        .arg(k.othersMayFail())
        .arg(k.longestWait.count())
        .arg(milliseconds(k.levelMemory).count())
        .arg(milliseconds(k.forgetAfter).count())
        .arg(milliseconds(k.knownFor).count())
        .arg(milliseconds(k.inFlightFor).count());
}

AccountState stateOf(const QString& row) {
    // "(4,4,2000000,0,2030000,1000000)"
    const QStringList parts = row.mid(1, row.size() - 2).split(u',');
    return {parts[0].toInt(), parts[1].toInt(),      parts[2].toLongLong(),
            parts[3].toInt(), parts[4].toLongLong(), parts[5].toLongLong()};
}

} // namespace

// The shared attempts store on a real PostgreSQL server: the rule in its SQL is the rule in C++, and
// several instances counting at once on one account pass its limit no more than one does.
class TestPostgresStore : public QObject {
    Q_OBJECT

    std::int64_t m_offset = 0; ///< milliseconds the stores' clock is moved by

    /// A store on the test server. Its time limit is wide by default: these rows check what is counted,
    /// and a loaded run must not turn a slow statement into a store that is away; the row that times the
    /// limit gives the service's own.
    [[nodiscard]] std::unique_ptr<PostgresStore> store(std::optional<std::int64_t> buckets = {},
                                                       std::chrono::milliseconds within = 2s) {
        PostgresStore::Options options;
        options.buckets = buckets;
        options.statementWithin = within;
        options.clockOffset = [this] { return m_offset; };
        return std::make_unique<PostgresStore>(uri(), options);
    }

private slots:
    void init() {
        QVERIFY2(!uri().empty(), "no test server: run through ctest, whose fixture starts one");
        m_offset = 0;
        Sql().one(u"DROP SCHEMA IF EXISTS tolvane CASCADE"_s);
        (void)store(); // made afresh
    }

    // Every case of the rule, as the schema's functions give it.
    void theRuleInSqlIsTheRuleInCpp_data() {
        QTest::addColumn<int>("row");
        const auto cases = test::waitCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            QTest::addRow("%s", cases[i].name) << int(i);
        }
    }
    void theRuleInSqlIsTheRuleInCpp() {
        QFETCH(int, row);
        const auto cases = test::waitCases();
        const auto& c = cases[static_cast<std::size_t>(row)];
        const AccountLimits limits;
        const QString current =
            u"tolvane.as_of(%1, %2, %3)"_s.arg(stateSql(c.stored)).arg(c.now).arg(limitsSql(limits));
        Sql sql;
        const QString standing = c.standing ? u"true"_s : u"false"_s;
        QCOMPARE(sql.one(u"SELECT tolvane.worst(%1, %2, %3, %4)"_s.arg(current, standing)
                             .arg(c.now)
                             .arg(limitsSql(limits)))
                     .toLongLong(),
                 qint64(c.waits.worst.count()));
        QCOMPARE(sql.one(u"SELECT tolvane.best(%1, %2, %3, %4)"_s.arg(current, standing)
                             .arg(c.now)
                             .arg(limitsSql(limits)))
                     .toLongLong(),
                 qint64(c.waits.best.count()));
        // And what a count, then a failure or a sign-in, makes of it.
        const AccountState cppCounted =
            account_policy::counted(account_policy::asOf(c.stored, c.now, limits), c.now, limits);
        const QString counted =
            u"tolvane.counted(%1, %2, %3)"_s.arg(current).arg(c.now).arg(limitsSql(limits));
        QCOMPARE(stateOf(sql.one(u"SELECT %1"_s.arg(counted))), cppCounted);
        QCOMPARE(stateOf(sql.one(u"SELECT tolvane.failed(%1)"_s.arg(counted))),
                 account_policy::failed(cppCounted));
        QCOMPARE(stateOf(sql.one(u"SELECT tolvane.signed_in(%1, %2)"_s.arg(counted).arg(c.now))),
                 account_policy::signedIn(cppCounted, c.now));
    }

    // Three instances, each with its own throttle and its own connection, take guesses at one account at
    // once from fresh networks: exactly as many are counted as one instance lets through, the rest wait
    // for those in flight and are then refused.
    void instancesAtOnceNeverPassTheLimit() {
        std::vector<std::unique_ptr<Throttle>> instances;
        for (int i = 0; i < 3; ++i) {
            instances.push_back(std::make_unique<Throttle>(Throttle::Settings{}, store()));
        }
        std::vector<Throttle::Admission> admitted(30);
        std::barrier start(30);
        std::vector<std::thread> guessers;
        for (int i = 0; i < 30; ++i) {
            guessers.emplace_back([&, i] {
                start.arrive_and_wait();
                admitted[std::size_t(i)] =
                    instances[std::size_t(i % 3)]->attempt("10.0.4." + std::to_string(i), "ann", true);
            });
        }
        for (auto& guesser : guessers) {
            guesser.join();
        }
        int counted = 0;
        for (int i = 0; i < 30; ++i) {
            if (admitted[std::size_t(i)].counted) {
                ++counted;
                QVERIFY(instances[std::size_t(i % 3)]->settle("10.0.4." + std::to_string(i),
                                                              admitted[std::size_t(i)], false));
            }
        }
        QCOMPARE(counted, 10);
        for (int i = 0; i < 30; ++i) {
            if (admitted[std::size_t(i)].inFlightFirst) {
                const auto again =
                    instances[std::size_t(i % 3)]->attempt("10.0.4." + std::to_string(i), "ann", true);
                QVERIFY(!again.counted);
                QVERIFY(again.wait.count() > 0);
            }
        }
    }

    // Two failures at once on two instances, just past the quiet day that forgets the level: each reads
    // the account as the other left it (its row locked), so both are counted, and the level is 2, not 1.
    void twoFailuresAtOnceAfterAQuietDayAreBothCounted() {
        auto first = store();
        auto second = store();
        const AccountLimits limits;
        const AccountStore::Name name = first->nameOf("ann", true);
        Sql sql;
        for (int round = 0; round < 20; ++round) {
            const std::int64_t now =
                std::stoll(sql.one(u"SELECT floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint"_s)
                               .toStdString());
            const QString key = QString::fromLatin1(QByteArray::fromStdString(name.key).toHex());
            sql.one(u"DELETE FROM tolvane.accounts"_s);
            sql.one(u"INSERT INTO tolvane.accounts VALUES ('\\x%1', %2)"_s.arg(
                key, stateSql({5, 20, now - 86'400'000 - 5, 0, 0, 0})));
            std::barrier start(2);
            std::thread other([&] {
                start.arrive_and_wait();
                (void)second->count(name, "10.0.5.2", limits, nullptr);
            });
            start.arrive_and_wait();
            (void)first->count(name, "10.0.5.1", limits, nullptr);
            other.join();
            const AccountState after = stateOf(sql.one(u"SELECT state FROM tolvane.accounts"_s));
            QCOMPARE(after.level, 2);
            QCOMPARE(after.failures, 7);
        }
    }

    // Instances whose own clocks read a minute apart (each throttle's, which keeps its clients' windows):
    // one account's wait is the same through either, stamped by the database's clock.
    void instancesWithClocksApartGiveOneWait() {
        auto steady = std::chrono::steady_clock::now();
        Throttle early(Throttle::Settings{}, store(), nullptr, [&] { return steady; });
        Throttle late(Throttle::Settings{}, store(), nullptr, [&] { return steady + 1min; });
        for (int i = 0; i < 15; ++i) {
            const auto admitted =
                (i % 2 == 0 ? early : late).attempt("10.0.6." + std::to_string(i), "ann", true);
            QVERIFY(admitted.counted);
            QVERIFY((i % 2 == 0 ? early : late).settle("10.0.6." + std::to_string(i), admitted, false));
            m_offset += 60'000; // each waited out, on the database's clock
        }
        m_offset -= 60'000; // back to just after the latest failure: level 15, 32 s
        const auto throughEarly = early.attempt("10.0.7.1", "ann", true);
        const auto throughLate = late.attempt("10.0.7.2", "ann", true);
        QCOMPARE(throughEarly.wait, 32s);
        QCOMPARE(throughLate.wait, throughEarly.wait);
    }

    // A database the service cannot trust to keep what it counted, or whose schema is not its own, and a
    // way to it over a network it does not check: the service does not start, and says which.
    void aStoreItCannotTrustIsRefused_data() {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("says");
        QTest::addRow("commits not synchronous")
            << QString() << u"options=-csynchronous_commit%3Doff"_s
            << u"does not commit synchronously \\(synchronous_commit is off\\)"_s;
        QTest::addRow("a schema of another version")
            << u"UPDATE tolvane.meta SET value = '9' WHERE name = 'schema'"_s << QString()
            << u"not of this version \\(it is 9\\)"_s;
        QTest::addRow("a schema that is not the service's")
            << u"DROP SCHEMA tolvane CASCADE; CREATE SCHEMA tolvane; CREATE TABLE tolvane.accounts(id int)"_s
            << QString() << u"holds a schema \"tolvane\" that is not this service's"_s;
    }
    void aStoreItCannotTrustIsRefused() {
        QFETCH(QString, setUp);
        QFETCH(QString, at);
        QFETCH(QString, says);
        if (!setUp.isEmpty()) {
            Sql().one(setUp);
        }
        const std::string where = at.isEmpty() ? uri() : uri() + "&" + at.toStdString();
        try {
            PostgresStore refused(where, {});
            QFAIL("opened");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QRegularExpression(says)), error.what());
        }
    }

    void aWayOverTheNetworkMustCheckTheServer_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("refused");
        QTest::addRow("TCP, no TLS") << u"postgresql://tolvane@127.0.0.1:9/tolvane"_s << true;
        QTest::addRow("TCP, TLS not verified")
            << u"postgresql://tolvane@127.0.0.1:9/tolvane?sslmode=require"_s << true;
        QTest::addRow("TCP, a socket as well")
            << u"postgresql:///tolvane?host=/tmp,127.0.0.1&port=9"_s << true;
        QTest::addRow("TCP, verified")
            << u"postgresql://tolvane@127.0.0.1:9/tolvane?sslmode=verify-full"_s << false;
    }
    void aWayOverTheNetworkMustCheckTheServer() {
        QFETCH(QString, at);
        QFETCH(bool, refused);
        try {
            PostgresStore opened(at.toStdString(), {});
            QFAIL("opened");
        } catch (const std::runtime_error& error) {
            const bool network =
                QString::fromUtf8(error.what()).contains(u"without its certificate checked"_s);
            QVERIFY2(network == refused, error.what()); // else: refused only as nothing listens there
        }
    }

    // A statement the database does not answer (its server process stopped): the store gives up within
    // its time, says so, and asks again on a new connection once the database answers.
    void aStoreThatDoesNotAnswerFailsFastAndComesBack() {
        auto shared = store({}, PostgresStore::Options{}.statementWithin);
        const AccountLimits limits;
        const auto name = shared->nameOf("ann", true);
        (void)shared->count(name, "10.0.8.1", limits, nullptr);
        // The server process that serves this store's connection: the newest of those the test did not make.
        const QString backend = Sql().one(
            u"SELECT pid FROM pg_stat_activity WHERE datname = 'tolvane' AND pid <> pg_backend_pid()"
            " AND backend_type = 'client backend' ORDER BY backend_start DESC LIMIT 1"_s);
        QVERIFY(!backend.isEmpty());
        QCOMPARE(::kill(backend.toInt(), SIGSTOP), 0);
        QElapsedTimer elapsed;
        elapsed.start();
        bool unavailable = false;
        try {
            (void)shared->count(name, "10.0.8.2", limits, nullptr);
        } catch (const AccountStore::Unavailable& error) {
            unavailable = true;
            QVERIFY(error.maybeWritten);
        }
        const auto took = elapsed.elapsed();
        ::kill(backend.toInt(), SIGCONT);
        QVERIFY(unavailable);
        QVERIFY2(took < 250, qPrintable(QString::number(took)));
        QCOMPARE(shared->count(name, "10.0.8.3", limits, nullptr).verdict, AccountStore::Verdict::Counted);
    }
};

QTEST_GUILESS_MAIN(TestPostgresStore)
#include "test_postgres_store.moc"
