#include "support/login_service_process.h"
#include "support/raw_logins.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <libpq-fe.h>

#include <memory>
#include <vector>

using namespace tolvane::test;
using namespace Qt::StringLiterals;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_UNDER_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_UNDER_ADDRESS_SANITIZER
#endif

namespace {

const QString kPassword = u"correct horse battery staple"_s;

/// The test server, as its script runs it: killed (as a crash would), started again.
bool postgresServer(const QString& command) {
    QProcess script;
    script.start(u"/bin/sh"_s, {testSupportDir() + u"/postgres_server.sh"_s, command, postgresDir()});
    return script.waitForFinished(60'000) && script.exitCode() == 0;
}

/// The first column of a query's first row on the test server.
QString queried(const char* statement) {
    PGconn* db = PQconnectdb(postgresUri().toUtf8().constData());
    PGresult* result = PQexec(db, statement);
    const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                              ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                              : QString();
    PQclear(result);
    PQfinish(db);
    return value;
}

/// libfaketime, which moves a process's wall clock (not its steady one).
QString fakeTimeLibrary() {
    for (const QString& folder : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu*"_s}, QDir::Dirs)) {
        const QString library = u"/usr/lib/%1/faketime/libfaketime.so.1"_s.arg(folder);
        if (QFile::exists(library)) {
            return library;
        }
    }
    return {};
}

} // namespace

// Several instances of the bundled service, each its own process with its own users file, on one
// PostgreSQL database: one account limit for all of them, and what they do when the database goes away.
class TestServiceInstances : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<LoginServiceProcess>> m_instances;

    /// count instances on the shared store, each with the user demo, serving with arguments.
    void startInstances(int count, const QStringList& arguments = {},
                        const QStringList& firstsEnvironment = {}) {
        for (int i = 0; i < count; ++i) {
            auto instance = std::make_unique<LoginServiceProcess>(u"1"_s);
            QVERIFY(instance->addUser(u"demo"_s, kPassword));
            for (qsizetype e = 0; i == 0 && e + 1 < firstsEnvironment.size(); e += 2) {
                instance->setEnvironment(firstsEnvironment[e], firstsEnvironment[e + 1]);
            }
            // The store's time limit generous: these rows are about what is counted and what a database that
            // is gone does, on a run that loads the machine; a store that answers late has rows of its own.
            QVERIFY2(
                instance->start(QStringList{u"--attempts"_s, postgresUri(), u"--store-within"_s, u"2000"_s} +
                                arguments),
                instance->output().constData());
            m_instances.push_back(std::move(instance));
        }
    }
    [[nodiscard]] quint16 port(std::size_t instance) const { return m_instances[instance]->port(); }

private slots:
    void init() {
        QVERIFY2(!postgresUri().isEmpty(), "no test server: run through ctest, whose fixture starts one");
        QVERIFY(queried("DROP SCHEMA IF EXISTS tolvane CASCADE; SELECT 1") == u"1"_s);
    }
    void cleanup() {
        m_instances.clear();
        (void)postgresServer(u"again"_s); // if a row left it killed
    }

    // Guesses at one account from 150 fresh networks, through three instances at once: exactly the share
    // open to strangers is checked (90 of the budget of 100), the rest refused, as one instance would; and
    // the owner, from where it signed in through the first, signs in through the third.
    void threeInstancesCheckOneBudget() {
        // No waits before the budget's share (free failures past it): what is counted is what decides.
        startInstances(3, {u"--throttle-failures"_s, u"1000"_s, u"--hash-queue"_s, u"100"_s});
        QCOMPARE(rawLogin(u"127.0.50.1"_s, port(0), u"demo"_s, kPassword).status, 200);
        std::vector<Attempt> guesses;
        for (int i = 0; i < 150; ++i) {
            guesses.push_back({u"127.0.51.%1"_s.arg(1 + i), u"demo"_s, u"guess"_s, port(std::size_t(i % 3))});
        }
        const auto answers = loginsAtOnce(port(0), guesses);
        qInfo("150 guesses through three instances: %d checked, %d refused", countOf(answers, 200),
              countOf(answers, 429));
        QCOMPARE(countOf(answers, 200), 90);
        QCOMPARE(countOf(answers, 429), 60);
        QCOMPARE(rawLogin(u"127.0.50.1"_s, port(2), u"demo"_s, kPassword).status, 200);
    }

    // An instance killed while guesses run through all three: every attempt any instance answered is in
    // the store, and the others go on answering.
    void aKilledInstanceLosesNoCount() {
        startInstances(3, {u"--throttle-failures"_s, u"100000"_s, u"--account-budget"_s, u"100000"_s,
                           u"--hash-queue"_s, u"100"_s});
        int answered = 0;
        int lastRound = 0;
        for (int round = 0; round < 4; ++round) {
            std::vector<Attempt> guesses;
            for (int i = 0; i < 30; ++i) {
                // After the kill, the killed instance's share goes to the first.
                const std::size_t to = round == 3 && i % 3 == 1 ? 0 : std::size_t(i % 3);
                guesses.push_back(
                    {u"127.0.%1.%2"_s.arg(60 + round).arg(1 + i), u"demo"_s, u"guess"_s, port(to)});
            }
            if (round == 2) {
                // Killed while this round's guesses are on their way or being counted.
                QTimer::singleShot(30, [this] { m_instances[1]->kill(); });
            }
            const auto answers = loginsAtOnce(port(0), guesses);
            answered += countOf(answers, 200);
            lastRound = countOf(answers, 200) + countOf(answers, 503);
        }
        const int counted = queried("SELECT (state).failures FROM tolvane.accounts").toInt();
        qInfo("%d guesses answered, %d counted in the store", answered, counted);
        QVERIFY2(counted >= answered, qPrintable(u"%1 < %2"_s.arg(counted).arg(answered)));
        QCOMPARE(lastRound, 30); // every guess after the kill answered by the others
    }

    // The database killed while owners sign in through two instances: every login meanwhile is answered
    // 503 with Retry-After within 250 ms, with no password checked (no hash in its timing); each instance
    // says once that the store is gone and once that it is back, and owners sign in again within a few
    // seconds of the database's return.
    void aDatabaseThatGoesAwayFailsClosedFast() {
        startInstances(2, {u"--server-timing"_s});
        for (std::size_t to = 0; to < 2; ++to) {
            QCOMPARE(rawLogin(u"127.0.70.%1"_s.arg(1 + to), port(to), u"demo"_s, kPassword).status, 200);
        }
        QVERIFY(postgresServer(u"kill"_s));
        qint64 slowest = 0;
        int answered = 0;
        QElapsedTimer outage;
        outage.start();
        while (outage.elapsed() < 1500) {
            for (std::size_t to = 0; to < 2; ++to) {
                // Timed from the request's arrival: the handshake before it is the client's.
                auto socket = connectFrom(u"127.0.70.%1"_s.arg(1 + to), port(to));
                QVERIFY(socket->waitForEncrypted(5'000));
                QElapsedTimer elapsed;
                elapsed.start();
                socket->write(loginRequest(u"demo"_s, kPassword));
                QByteArray received;
                while (socket->state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 5'000) {
                    socket->waitForReadyRead(5);
                    received += socket->readAll();
                }
                const RawAnswer answer = parseAnswer(received + socket->readAll());
                slowest = std::max(slowest, elapsed.elapsed());
                ++answered;
                QCOMPARE(answer.status, 503);
                QCOMPARE(headerOf(answer, "Retry-After"), "1");
                QVERIFY2(!headerOf(answer, "Server-Timing").contains("hash"),
                         headerOf(answer, "Server-Timing"));
            }
        }
        QVERIFY(postgresServer(u"again"_s));
        QElapsedTimer recovery;
        recovery.start();
        std::vector<qint64> back(2, -1);
        while (recovery.elapsed() < 10'000 && (back[0] < 0 || back[1] < 0)) {
            for (std::size_t to = 0; to < 2; ++to) {
                if (back[to] < 0 &&
                    rawLogin(u"127.0.70.%1"_s.arg(1 + to), port(to), u"demo"_s, kPassword).status == 200) {
                    back[to] = recovery.elapsed();
                }
            }
            QTest::qWait(50);
        }
        qInfo("%d logins during the outage, the slowest answered in %lld ms; signed in again after %lld and "
              "%lld ms",
              answered, static_cast<long long>(slowest), static_cast<long long>(back[0]),
              static_cast<long long>(back[1]));
        QVERIFY2(slowest < 250, qPrintable(QString::number(slowest)));
        QVERIFY(back[0] >= 0 && back[0] < 5'000);
        QVERIFY(back[1] >= 0 && back[1] < 5'000);
        for (const auto& instance : m_instances) {
            const QByteArray log = instance->output();
            QCOMPARE(log.count("the attempts store cannot be used"), 1);
            QCOMPARE(log.count("the attempts store is back"), 1);
        }
    }

    // Two instances whose wall clocks read a minute apart: guesses through one make an account wait, and a
    // guess through the other waits as long, since every stamp is the database's.
    void instancesWithClocksApartGiveOneWait() {
#if defined(TOLVANE_UNDER_ADDRESS_SANITIZER)
        QSKIP("libfaketime and AddressSanitizer each insist on coming first: the plain build runs this row");
#endif
        const QString library = fakeTimeLibrary();
        QVERIFY2(!library.isEmpty(), "libfaketime is not installed (the faketime package)");
        startInstances(
            2, {u"--throttle-failures"_s, u"3"_s},
            {u"LD_PRELOAD"_s, library, u"FAKETIME"_s, u"+60s"_s, u"FAKETIME_DONT_FAKE_MONOTONIC"_s, u"1"_s});
        int address = 0;
        for (int guessed = 0; guessed < 5;) {
            const RawAnswer answer =
                rawLogin(u"127.0.71.%1"_s.arg(++address), port(1), u"demo"_s, u"guess"_s);
            if (answer.status == 200) {
                ++guessed;
            } else {
                QCOMPARE(answer.status, 429);
                QTest::qWait(headerOf(answer, "Retry-After").toInt() * 1000);
            }
        }
        const RawAnswer ahead = rawLogin(u"127.0.72.1"_s, port(0), u"demo"_s, u"guess"_s);
        const RawAnswer behind = rawLogin(u"127.0.72.2"_s, port(1), u"demo"_s, u"guess"_s);
        qInfo("through the instance a minute ahead: %d, Retry-After %s; the other: %d, %s", ahead.status,
              headerOf(ahead, "Retry-After").constData(), behind.status,
              headerOf(behind, "Retry-After").constData());
        QCOMPARE(ahead.status, 429);
        QCOMPARE(behind.status, 429);
        QVERIFY(std::abs(headerOf(ahead, "Retry-After").toInt() - headerOf(behind, "Retry-After").toInt()) <=
                1);
    }

    // A database the service cannot count on stops it at start, saying why.
    void aStoreItCannotCountOnStopsItAtStart_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("says");
        QTest::addRow("not synchronous")
            << postgresUri() + u"&options=-csynchronous_commit%3Doff"_s << u"does not commit synchronously"_s;
        QTest::addRow("over TCP, unchecked")
            << u"postgresql://tolvane@127.0.0.1:9/tolvane"_s << u"without its certificate checked"_s;
        QTest::addRow("gone") << u"postgresql:///tolvane?host=/nonexistent"_s
                              << u"cannot reach the attempts store"_s;
    }
    void aStoreItCannotCountOnStopsItAtStart() {
        QFETCH(QString, at);
        QFETCH(QString, says);
        LoginServiceProcess refused(u"1"_s);
        QVERIFY(refused.addUser(u"demo"_s, kPassword) || true); // add-user meets the same store below
        QVERIFY(!refused.start({u"--attempts"_s, at}));
        QCOMPARE(refused.stop(), 1);
        QVERIFY2(refused.output().contains(says.toUtf8()), refused.output().constData());
    }
};

QTEST_GUILESS_MAIN(TestServiceInstances)
#include "test_service_instances.moc"
