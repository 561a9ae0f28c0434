#include "attempt_store.h"
#include "name_digest.h"
#include "postgres_store.h"
#include "support/test_paths.h"
#include "throttle.h"
#include "users_files.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

/// A length as a script writes it: 90s, 17m, 5d, 2h, with a sign when it moves a clock.
std::chrono::seconds lengthOf(const QString& text) {
    const QChar unit = text.back();
    const qint64 count = text.chopped(1).toLongLong();
    switch (unit.toLatin1()) {
    case 's':
        return std::chrono::seconds(count);
    case 'm':
        return std::chrono::minutes(count);
    case 'h':
        return std::chrono::hours(count);
    default:
        return std::chrono::days(count);
    }
}

} // namespace

// The guessing throttle and its store, on clocks the test moves: each account's budget and waits as an
// attacker who has read them would meet them, and what survives a restart.
class TestThrottle : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    ServiceClock::Wall::time_point m_wall;     ///< what the machine's clock reads
    ServiceClock::Steady::time_point m_steady; ///< how much time has really passed
    Throttle::Settings m_settings;
    AttemptStore::Options m_storing;
    std::unique_ptr<Throttle> m_throttle;
    std::mutex m_notesMutex; ///< notes come from the store's folding thread too
    std::vector<std::string> m_notes;
    int m_fresh = 0;                      ///< addresses handed out
    std::map<std::string, int> m_checked; ///< guesses let through in this row, by name
    int m_mostBetween = 0;                ///< the most let through between two of the owner's sign-ins
    int m_sinceSignIn = 0;

    [[nodiscard]] std::string storePath() const { return m_dir.filePath(u"users.attempts"_s).toStdString(); }
    /// The store of one host, or (TOLVANE_TEST_STORE=postgres) the shared one, on the test server, whose
    /// clock is moved as the machine's is here.
    const bool m_postgres = qEnvironmentVariable("TOLVANE_TEST_STORE") == u"postgres"_s;

    [[nodiscard]] std::unique_ptr<AccountStore> openStore(const std::string& path) {
        m_storing.note = [this](const std::string& note) {
            const std::lock_guard lock(m_notesMutex);
            m_notes.push_back(note);
        };
        if (m_postgres) {
            PostgresStore::Options sharing;
            sharing.statementWithin =
                2s; // its logic, not its timing under a loaded run: the latter has rows of its own
            sharing.buckets = m_storing.buckets;
            sharing.note = m_storing.note;
            sharing.clockOffset = [this] {
                return ServiceClock::stampOf(m_wall) - ServiceClock::stampOf(ServiceClock::Wall::now());
            };
            return std::make_unique<PostgresStore>(tolvane::test::postgresUri().toStdString(), sharing);
        }
        return std::make_unique<AttemptStore>(
            path, ServiceClock([this] { return m_wall; }, [this] { return m_steady; }), m_settings.account,
            m_storing);
    }
    /// A shared store made afresh: the schema gone, made again by the next store.
    static void dropSharedStore() {
        PGconn* db = PQconnectdb(tolvane::test::postgresUri().toUtf8().constData());
        QVERIFY2(PQstatus(db) == CONNECTION_OK, PQerrorMessage(db));
        PGresult* dropped = PQexec(db, "DROP SCHEMA IF EXISTS tolvane CASCADE");
        QCOMPARE(PQresultStatus(dropped), PGRES_COMMAND_OK);
        PQclear(dropped);
        PQfinish(db);
    }

    void start() {
        m_throttle.reset();
        m_throttle = std::make_unique<Throttle>(m_settings, openStore(storePath()), nullptr,
                                                [this] { return m_steady; });
    }
    /// The users of this throttle's users file: every other name is nobody's.
    static bool known(const std::string& username) { return username == "ann" || username == "mallory"; }
    std::vector<std::string> notes() {
        const std::lock_guard lock(m_notesMutex);
        return m_notes;
    }
    [[nodiscard]] int mostCheckedOnOneName() const {
        int most = 0;
        for (const auto& [name, count] : m_checked) {
            most = std::max(most, count);
        }
        return most;
    }
    void pass(std::chrono::milliseconds length) {
        m_wall += length;
        m_steady += length;
    }
    /// A script's client: home and work are the owner's, fresh is a new address every time.
    std::string client(const QString& name) {
        if (name == u"fresh"_s) {
            ++m_fresh;
            return "10.200." + std::to_string(m_fresh / 250) + "." + std::to_string(m_fresh % 250);
        }
        return name == u"home"_s ? "10.1.1.1" : "10.1.2.1";
    }
    void signIn(const std::string& from, const std::string& username) {
        const auto admitted = m_throttle->attempt(from, username, known(username));
        QVERIFY2(admitted.counted,
                 (from + " is held back for " + std::to_string(admitted.wait.count())).c_str());
        QVERIFY(m_throttle->settle(from, admitted, true));
        m_mostBetween = std::max(m_mostBetween, m_sinceSignIn);
        m_sinceSignIn = 0;
    }
    /// One attempt with a wrong password: counted (then settled as failed), or what it was told.
    Throttle::Admission guess(const std::string& from, const std::string& username) {
        auto admitted = m_throttle->attempt(from, username, known(username));
        for (int again = 0; admitted.inFlightFirst && again < 10; ++again) {
            pass(1ms); // as the service asks again, a moment later
            admitted = m_throttle->attempt(from, username, known(username));
        }
        if (admitted.counted) {
            (void)m_throttle->settle(from, admitted, false);
            ++m_checked[username];
            m_sinceSignIn += username == "ann" ? 1 : 0;
        }
        return admitted;
    }
    /// One failure from the named client, waiting whenever it is told to; false when told to wait past
    /// patience.
    bool fail(const QString& name, const std::string& username, std::chrono::seconds patience = 2h) {
        for (;;) {
            const auto admitted = guess(client(name), username);
            if (admitted.counted) {
                return true;
            }
            if (admitted.wait > patience || admitted.wait.count() == 0) {
                return false;
            }
            pass(admitted.wait);
        }
    }
    /// A person's day between sign-ins: a little less than 24 hours, as one who signs in each morning.
    static constexpr std::chrono::seconds kDay = 23h;
    /// Guesses from fresh addresses whenever let, for length; the owner signs in from home every day when
    /// daily.
    void patient(std::chrono::seconds length, bool daily, const std::vector<std::string>& names = {"ann"}) {
        const auto end = m_steady + length;
        auto nextSignIn = m_steady + kDay;
        // Names take turns of nine guesses each, as one who keeps each below the free failures would.
        for (std::size_t turn = 0, inTurn = 0; m_steady < end;) {
            if (daily && m_steady >= nextSignIn) {
                signIn(client(u"home"_s), "ann");
                nextSignIn += kDay;
            }
            if (inTurn == 9) {
                turn = (turn + 1) % names.size();
                inTurn = 0;
            }
            const auto admitted = guess(client(u"fresh"_s), names[turn]);
            if (admitted.counted) {
                ++inTurn;
                continue;
            }
            auto step = std::max(admitted.wait, std::chrono::seconds(1));
            if (daily) {
                step = std::min(step, std::chrono::ceil<std::chrono::seconds>(nextSignIn - m_steady));
            }
            pass(std::max(std::min(step, std::chrono::ceil<std::chrono::seconds>(end - m_steady)), 1s));
        }
    }
    /// The steps that make attempts (run() hands them over).
    void attempts(const QString& step, const QStringList& word) {
        const QString& verb = word[0];
        const std::string user = word.size() > 2 ? word[2].toStdString() : "ann";
        if (verb == u"signs-in"_s) { // signs-in CLIENT [USER]
            signIn(client(word[1]), user);
        } else if (verb == u"fails"_s) { // fails CLIENT COUNT [USER]
            const std::string name = word.size() > 3 ? word[3].toStdString() : "ann";
            for (int i = 0; i < word[2].toInt(); ++i) {
                QVERIFY2(fail(word[1], name), qPrintable(step + u" stopped at "_s + QString::number(i)));
            }
        } else if (verb == u"guesses"_s) { // guesses COUNT [USER], each from a fresh address
            for (int i = 0; i < word[1].toInt(); ++i) {
                QVERIFY2(fail(u"fresh"_s, user), qPrintable(step + u" stopped at "_s + QString::number(i)));
            }
        } else if (verb == u"fill"_s) { // fill COUNT [FAILURES]: as many other names, failed so often each
            const int failures = word.size() > 2 ? word[2].toInt() : 1;
            for (int i = 0; i < word[1].toInt(); ++i) {
                const std::string name = "filler " + std::to_string(i);
                for (int f = 0; f < failures; ++f) {
                    QVERIFY2(fail(u"fresh"_s, name), name.c_str());
                }
            }
        } else if (verb == u"signs-in-from"_s) { // signs-in-from COUNT USER: from as many networks
            for (int i = 0; i < word[1].toInt(); ++i) {
                signIn(client(u"fresh"_s), word[2].toStdString());
            }
        } else if (verb == u"patient"_s || verb == u"patient-daily"_s) { // patient LENGTH
            patient(lengthOf(word[1]), verb == u"patient-daily"_s);
        } else if (verb == u"turns"_s) { // turns LENGTH NAME NAME: two names in turns of nine
            patient(lengthOf(word[1]), false, {word[2].toStdString(), word[3].toStdString()});
        }
    }
    void run(const QString& step) {
        const QStringList word = step.trimmed().split(u' ');
        const QString& verb = word[0];
        static const QStringList kAttempts = {u"signs-in"_s,      u"fails"_s,         u"guesses"_s,
                                              u"fill"_s,          u"signs-in-from"_s, u"patient"_s,
                                              u"patient-daily"_s, u"turns"_s};
        if (kAttempts.contains(verb)) {
            attempts(step, word);
        } else if (verb == u"daily"_s) { // daily LENGTH: the owner signs in from home every day
            for (auto left = lengthOf(word[1]); left > 0s; left -= kDay) {
                pass(kDay);
                signIn(client(u"home"_s), "ann");
            }
        } else if (verb == u"pass"_s) {
            pass(lengthOf(word[1]));
        } else if (verb == u"clock"_s) { // clock ±LENGTH: the machine's clock is set, no time passes
            m_wall += word[1].startsWith(u'-') ? -lengthOf(word[1].mid(1)) : lengthOf(word[1].mid(1));
        } else if (verb == u"restart"_s) {
            start();
        } else if (verb == u"reset"_s) { // reset USER: add-user
            if (m_postgres) {
                PostgresStore::resetAccount(tolvane::test::postgresUri().toStdString(),
                                            word[1].toStdString());
            } else {
                QCOMPARE(AttemptStore::resetAccount(storePath(), word[1].toStdString(), 1s),
                         AttemptStore::Reset::Cleared);
            }
        } else {
            QFAIL(qPrintable(u"no such step: "_s + step));
        }
    }

private slots:
    void init() {
        m_wall = ServiceClock::Wall::time_point(std::chrono::days(20'000));
        m_steady = {};
        m_settings = {};
        m_storing = {};
        {
            const std::lock_guard lock(m_notesMutex);
            m_notes.clear();
        }
        m_checked.clear();
        m_fresh = m_mostBetween = m_sinceSignIn = 0;
        QDir().rmdir(QString::fromStdString(storePath()));
        QFile::remove(QString::fromStdString(storePath()));
        QFile::remove(QString::fromStdString(storePath() + "-wal"));
        QFile::remove(QString::fromStdString(storePath() + "-shm"));
        if (m_postgres) {
            dropSharedStore();
        }
        start();
    }
    void cleanup() { m_throttle.reset(); }

    // What happened, who then asks for which account, and what it gets: 0 s is let through, a wait is
    // Retry-After. Guessers come from a fresh address each time and wait whenever told; the owner signs in
    // from home. The asker asks for ann, or for the name after a colon. ann and mallory are users, any other
    // name is nobody's. Defaults: a budget of 100 (the last 10 for the owners), waits past 10 failures,
    // doubling up to an hour. mostChecked bounds the guesses let through on any one name, when not -1;
    // buckets, when not 0, is how many the names that are not users share.
    void eachAccountsLimitKeepsItsOwnersIn_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("mostChecked");
        QTest::addColumn<int>("buckets");
        const QString week = u"signs-in home; patient-daily 7d"_s;
        QTest::addRow("a week of guessing, the owner signing in daily: the owner")
            << week << u"home"_s << 0 << 200 << 0;
        QTest::addRow("a week of guessing without the owner: a new network")
            << u"signs-in home; patient 7d"_s << u"fresh"_s << 3600 << 90 << 0;
        QTest::addRow("a week of guessing without the owner: the owner")
            << u"signs-in home; patient 7d"_s << u"home"_s << 0 << 90 << 0;
        QTest::addRow("a new network, five days after 20 guesses, the owner signing in daily")
            << u"signs-in home; guesses 20; daily 5d"_s << u"fresh"_s << 0 << -1 << 0;
        QTest::addRow("the owner's sign-in leaves the guessers' wait as it was")
            << u"signs-in home; guesses 13; pass 5s; signs-in home"_s << u"fresh"_s << 3 << -1 << 0;
        QTest::addRow("the owner, after 20 guesses from its own NAT")
            << u"signs-in home; fails home 20; pass 1m"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("the owner, after sign-ins to another account from 10,000 networks")
            << u"signs-in home; signs-in-from 10000 mallory; guesses 20"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("an account at the others' share, 300 other names beside it")
            << u"guesses 90; fill 300"_s << u"fresh"_s << 3600 << -1 << 50;
        QTest::addRow("every bucket at 10 failures: the owner with standing")
            << u"signs-in home; fill 1 10"_s << u"home"_s << 0 << -1 << 1;
        QTest::addRow("every bucket at 10 failures: a user who never failed meets a stranger's wait")
            << u"fill 1 10"_s << u"fresh"_s << 1 << -1 << 1;
        QTest::addRow("every bucket at 10 failures: a name nobody has, the same wait")
            << u"fill 1 10"_s << u"fresh:nobody"_s << 1 << -1 << 1;
        QTest::addRow("two names nobody has, in turns of nine for a week: each as one never pushed out")
            << u"turns 7d x y"_s << u"fresh:x"_s << 3600 << 90 << 0;
        QTest::addRow("at the budget: the owner too")
            << u"signs-in home; guesses 90; fails home 10; pass 1m"_s << u"home"_s << 3600 << -1 << 0;
        QTest::addRow("at the budget, reset by add-user: the owner")
            << u"signs-in home; guesses 90; fails home 10; pass 1m; reset ann"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("a sign-in empties the failures: the owner, 50 of its failures after 50 more")
            << u"signs-in home; fails home 50; pass 1m; signs-in home; fails home 50; pass 1m"_s << u"home"_s
            << 0 << -1 << 0;
        QTest::addRow("a quiet day forgets the level: a new network, one guess after it")
            << u"guesses 20; pass 25h; guesses 1"_s << u"fresh"_s << 0 << -1 << 0;
        QTest::addRow("after a restart: a new network")
            << u"signs-in home; guesses 90; restart"_s << u"fresh"_s << 3600 << -1 << 0;
        QTest::addRow("after a restart: the owner")
            << u"signs-in home; guesses 90; restart"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("a wait, across a restart") << u"guesses 15; restart"_s << u"fresh"_s << 32 << -1 << 0;
        QTest::addRow("a clock set forward a year while running")
            << u"guesses 15; clock +365d"_s << u"fresh"_s << 32 << -1 << 0;
        QTest::addRow("a clock set back a year, then a restart, and the wait's length")
            << u"guesses 15; clock -365d; restart; pass 32s"_s << u"fresh"_s << 0 << -1 << 0;
        QTest::addRow("a restart with the clock 40 days on forgets nothing for the jump")
            << u"guesses 90; clock +40d; restart"_s << u"fresh"_s << 3600 << -1 << 0;
        QTest::addRow("a clock run ahead and then corrected is followed")
            << u"guesses 1 bob; clock +40d; restart; guesses 1 bob; clock -40d; restart; guesses 20; pass 3d;"
               " restart; guesses 1"_s
            << u"fresh"_s << 0 << -1 << 0;
    }
    void eachAccountsLimitKeepsItsOwnersIn() {
        QFETCH(QString, script);
        QFETCH(QString, asker);
        QFETCH(int, wait);
        QFETCH(int, mostChecked);
        QFETCH(int, buckets);
        if (m_postgres && script.contains(u"clock"_s)) {
            QSKIP("the shared store keeps the database's clock, not this machine's");
        }
        if (buckets > 0) {
            m_storing.buckets = buckets;
            m_throttle.reset();
            QFile::remove(QString::fromStdString(storePath()));
            if (m_postgres) {
                dropSharedStore();
            }
            start();
        }
        for (const QString& step : script.split(u';')) {
            run(step);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        const QStringList who = asker.split(u':');
        const std::string name = who.size() > 1 ? who[1].toStdString() : "ann";
        const auto admitted = m_throttle->attempt(client(who[0]), name, known(name));
        qInfo("%d guesses checked on one name at most, at most %d between two sign-ins; %s waits %lld s",
              mostCheckedOnOneName(), std::max(m_mostBetween, m_sinceSignIn), qPrintable(asker),
              static_cast<long long>(admitted.wait.count()));
        if (m_postgres && wait > 0) {
            // The database's clock runs on between the suite's statements, each read a little later than the
            // suite's own clock says: a wait may round up to the next second.
            QVERIFY2(admitted.wait.count() == wait || admitted.wait.count() == wait + 1,
                     qPrintable(QString::number(admitted.wait.count())));
        } else {
            QCOMPARE(admitted.wait.count(), wait);
        }
        QCOMPARE(admitted.counted, wait == 0);
        if (mostChecked >= 0) {
            QVERIFY2(mostCheckedOnOneName() <= mostChecked,
                     qPrintable(QString::number(mostCheckedOnOneName())));
            QVERIFY(std::max(m_mostBetween, m_sinceSignIn) <= m_settings.account.othersMayFail());
        }
    }

    void aClientPastItsLimitWaitsForItsWindow() {
        for (int i = 0; i < 10; ++i) {
            QVERIFY(guess("10.0.0.1", "user" + std::to_string(i)).counted);
        }
        pass(20s);
        QCOMPARE(m_throttle->clientWait("10.0.0.1"), 40s);
        QCOMPARE(m_throttle->clientWait("10.0.0.2"), 0s);
        pass(40s); // the window is over: the counter starts again
        QCOMPARE(m_throttle->clientWait("10.0.0.1"), 0s);
        for (int i = 0; i < 10; ++i) {
            m_throttle->countBad("10.0.0.1"); // a request that is no login counts as a failure does
        }
        QCOMPARE(m_throttle->clientWait("10.0.0.1"), 60s);
    }

    // A sign-in gives back its attempt and leaves nothing that counts against its client or its account.
    void aSignInGivesItsAttemptBack() {
        for (int i = 0; i < 30; ++i) {
            signIn("10.0.2.1", "ann");
        }
        QVERIFY(m_throttle->hasStanding("10.0.2.1", "ann", true));
        QVERIFY(!m_throttle->hasStanding("10.0.2.1", "bob", false)); // on the account it signed in to only
        QVERIFY(!m_throttle->hasStanding("10.0.2.2", "ann", true));
        QCOMPARE(m_throttle->entries(), std::size_t{1}); // its standing, and nothing counted
        pass(std::chrono::days(30) + 1s);
        QVERIFY(!m_throttle->hasStanding("10.0.2.1", "ann", true));
    }

    // Guesses that all arrive before any is checked: each is counted as it is let through, those past the
    // limit wait for the ones in flight, and once those failed they are refused.
    void attemptsAtOnceNeverPassTheLimit_data() {
        QTest::addColumn<bool>("oneClient");
        QTest::addRow("one client, many names") << true;
        QTest::addRow("one name, many clients") << false;
    }
    void attemptsAtOnceNeverPassTheLimit() {
        QFETCH(bool, oneClient);
        std::vector<Throttle::Admission> admitted(30);
        std::vector<std::thread> guessers;
        guessers.reserve(30);
        const auto clientOf = [&](int i) { return oneClient ? "10.0.3.1" : "10.0.4." + std::to_string(i); };
        const auto nameOf = [&](int i) { return oneClient ? "guess" + std::to_string(i) : "ann"; };
        for (int i = 0; i < 30; ++i) {
            guessers.emplace_back(
                [&, i] { admitted[i] = m_throttle->attempt(clientOf(i), nameOf(i), true); });
        }
        for (auto& guesser : guessers) {
            guesser.join();
        }
        int checked = 0;
        for (int i = 0; i < 30; ++i) {
            if (admitted[i].counted) {
                ++checked;
                QVERIFY(m_throttle->settle(clientOf(i), admitted[i], false));
            }
        }
        for (int i = 0; i < 30; ++i) {
            if (admitted[i].inFlightFirst) {
                const auto again = m_throttle->attempt(clientOf(i), nameOf(i), true);
                QVERIFY(!again.counted);
                QVERIFY(again.wait.count() > 0);
            }
        }
        QCOMPARE(checked, 10);
    }

    // Sign-ins at once from more networks than keep standing on the account: every right password signs
    // in, never refused for another's attempt in flight. And from networks with standing, beside guesses
    // at once from fresh networks: the owners sign in, and the guesses stop at their free failures.
    void ownersAtOnceAreNeverRefusedForEachOther_data() {
        QTest::addColumn<int>("owners");
        QTest::addColumn<bool>("standing");
        QTest::addColumn<int>("guessers");
        QTest::addColumn<bool>("oneOffice");
        QTest::addRow("20 owners' networks, new") << 20 << false << 0 << false;
        QTest::addRow("8 owners' networks with standing, 30 guessers") << 8 << true << 30 << false;
        QTest::addRow("20 people behind one office's address, more than its window")
            << 20 << false << 0 << true;
    }
    void ownersAtOnceAreNeverRefusedForEachOther() {
        QFETCH(int, owners);
        QFETCH(bool, standing);
        QFETCH(int, guessers);
        QFETCH(bool, oneOffice);
        const int kOwners = owners;
        constexpr int kSignIns = 10;
        for (int i = 0; standing && i < kOwners; ++i) {
            signIn("10.5.1." + std::to_string(i), "ann");
        }
        std::atomic<int> signedIn = 0;
        std::atomic<int> refused = 0;
        std::atomic<int> guessed = 0;
        std::mutex reasonsMutex;
        std::string reasons;
        std::vector<std::thread> threads;
        for (int i = 0; i < kOwners + guessers; ++i) {
            threads.emplace_back([&, i] {
                const bool owner = i < kOwners;
                const std::string from =
                    owner && oneOffice ? "10.5.9.1" : (owner ? "10.5.1." : "10.6.1.") + std::to_string(i);
                for (int n = 0; n < (owner ? kSignIns : 1);) {
                    const auto admitted = m_throttle->attempt(from, "ann", true);
                    if (admitted.inFlightFirst) {
                        std::this_thread::sleep_for(1ms); // the service asks again as they end
                        continue;
                    }
                    ++n;
                    if (!admitted.counted) {
                        if (owner) {
                            ++refused;
                            const std::lock_guard lock(reasonsMutex);
                            reasons += admitted.busy
                                           ? "busy (" + admitted.trouble + "); "
                                           : "wait " + std::to_string(admitted.wait.count()) + " s; ";
                        }
                        continue;
                    }
                    std::this_thread::sleep_for(2ms); // the hash
                    (void)m_throttle->settle(from, admitted, owner);
                    ++(owner ? signedIn : guessed);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        qInfo("%d signed in, %d refused, %d guesses checked", signedIn.load(), refused.load(),
              guessed.load());
        QVERIFY2(refused.load() == 0, reasons.c_str());
        QCOMPARE(signedIn.load(), kOwners * kSignIns);
        QVERIFY(guessed.load() <= m_settings.account.freeFailures);
    }

    // Long usernames from many addresses, and the standing their sign-ins leave: what is kept does not grow
    // with what clients send, and what has had its time goes.
    void whatIsKeptIsBoundedAndGoesInTime() {
        for (int i = 0; i < 600; ++i) {
            const std::string client = "10.2." + std::to_string(i / 100) + "." + std::to_string(i % 100);
            const std::string name =
                std::string(std::size_t{60} * 1024, char('a' + i % 26)) + std::to_string(i);
            const bool user = i % 2 == 0; // a user signs in; nobody's name is refused
            const auto admitted = m_throttle->attempt(client, name, user);
            QVERIFY(admitted.counted);
            QVERIFY(m_throttle->settle(client, admitted, user));
        }
        // The refused names' clients and buckets (fewer where two share one), the users' standing, and the
        // account of a user whose bucket a refused name shares (the bucket is its floor).
        const std::size_t held = m_throttle->entries();
        QVERIFY2(held <= 300 + 300 + 300 + 10 && held >= 300 + 290 + 300, qPrintable(QString::number(held)));
        const QFileInfo store(QString::fromStdString(storePath()));
        const QFileInfo log(QString::fromStdString(storePath() + "-wal"));
        // The names' digests only, and a log started afresh after 4 MiB.
        QVERIFY2(m_postgres || store.size() + log.size() < qint64{8} * 1024 * 1024,
                 qPrintable(QString::number(store.size() + log.size())));
        pass(61s);
        QCOMPARE(m_throttle->entries(), held - 300); // the clients' windows are over
        pass(std::chrono::days(30));
        QCOMPARE(m_throttle->entries(), std::size_t{0}); // a quiet month: the counts and the standing
    }

    // A new name costs what it costs however many names are held: nothing is counted or pushed out for it.
    void aNewNameCostsAsMuchNearTheBoundAsAtFirst() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        m_storing.buckets = 20'000;
        m_throttle.reset();
        QFile::remove(QString::fromStdString(storePath()));
        start();
        const auto cost = [&](int from) {
            timespec before{};
            timespec after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            for (int i = from; i < from + 300; ++i) {
                (void)guess("10.7." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250),
                            "new " + std::to_string(i));
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            return double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
        };
        (void)cost(0); // the store's pages warm
        const double atFirst = cost(1'000);
        for (int i = 0; i < 20'000; ++i) {
            (void)guess("10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        "filler " + std::to_string(i));
        }
        const double nearTheBound = cost(100'000);
        qInfo("300 new names: %.1f ms with few held, %.1f ms with 20,000 buckets held", atFirst * 1e3,
              nearTheBound * 1e3);
        QVERIFY2(nearTheBound < 3 * atFirst, qPrintable(QString::number(nearTheBound / atFirst)));
    }

    // The store is the service's own, and one it cannot trust stops the service from starting, saying why.
    void aStoreItCannotTrustIsRefused_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("says");
        QTest::addRow("not a database") << QByteArray("users\n") << u"file is not a database"_s;
        QTest::addRow("a folder") << QByteArray() << u"Is a directory|is not a file"_s;
        QTest::addRow("a link") << QByteArray("link") << u"cannot open"_s;
        QTest::addRow("another version") << QByteArray("version") << u"of another version"_s;
        QTest::addRow("a damaged page") << QByteArray("damaged") << u"malformed|integrity"_s;
        QTest::addRow("cut to nothing") << QByteArray("empty") << u"is empty.*--attempts-afresh"_s;
    }
    void aStoreItCannotTrustIsRefused() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        QFETCH(QByteArray, contents);
        QFETCH(QString, says);
        m_throttle.reset();
        const std::string path = storePath();
        QFile::remove(QString::fromStdString(path));
        if (contents.isEmpty()) {
            QVERIFY(QDir().mkpath(QString::fromStdString(path)));
        } else if (contents == "link") {
            QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), QString::fromStdString(path)));
        } else if (contents == "version" || contents == "damaged" || contents == "empty") {
            {
                Throttle made(m_settings, openStore(path));
                for (int i = 0; i < 400; ++i) {
                    (void)made.attempt("10.9.9." + std::to_string(i % 200), "name " + std::to_string(i),
                                       true);
                }
            }
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            if (contents == "version") {
                QCOMPARE(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            sqlite3_close(db);
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (contents == "damaged") {
                QVERIFY(file.size() > 8192);
                file.seek(file.size() - 4096 + 16);
                file.write(QByteArray(512, '\xff'));
            } else if (contents == "empty") {
                QVERIFY(file.resize(0));
            }
        } else {
            login_service::test::writeFile(QString::fromStdString(path), contents);
        }
        try {
            const auto refused = openStore(path);
            QFAIL("opened");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QRegularExpression(says)) &&
                         QString::fromUtf8(error.what()).contains(QString::fromStdString(path)),
                     error.what());
        }
        QVERIFY(!QFileInfo::exists(m_dir.filePath(u"elsewhere"_s))); // made nothing through the link
        if (contents == "empty") {
            m_storing.afresh = true; // the operator's word: a new store where the empty one is
            QCOMPARE(openStore(path)->entries(), std::size_t{0});
        }
        QDir().rmdir(QString::fromStdString(path));
    }

    void theStoreIsTheServicesAlone() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        struct stat info {};
        QCOMPARE(::stat(storePath().c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
        m_throttle.reset();
        QCOMPARE(::chmod(storePath().c_str(), 0644), 0);
        start();
        QCOMPARE(::stat(storePath().c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
    }

    // A store of the earlier form (every name an account of its own) is taken over as it counted: a user's
    // account reads as it was, and a name nobody has reads at least as it was, from its bucket.
    void aStoreOfTheEarlierFormIsTakenOver() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        m_throttle.reset();
        QFile::remove(QString::fromStdString(storePath()));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
        const std::int64_t now = ServiceClock::stampOf(m_wall);
        const QByteArray made =
            "CREATE TABLE accounts(key BLOB PRIMARY KEY, failures INTEGER NOT NULL, level INTEGER NOT NULL,"
            " last_failure INTEGER NOT NULL) WITHOUT ROWID;"
            "CREATE INDEX accounts_by_weight ON accounts(failures, last_failure);"
            "CREATE TABLE sign_ins(key BLOB NOT NULL, client BLOB NOT NULL, at INTEGER NOT NULL,"
            " PRIMARY KEY(key, client)) WITHOUT ROWID;"
            "CREATE INDEX sign_ins_by_age ON sign_ins(at); PRAGMA user_version=1;";
        QCOMPARE(sqlite3_exec(db, made.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        for (const auto& [name, failures] : {std::pair{"ann", 90}, std::pair{"bob", 15}}) {
            sqlite3_stmt* put = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, "INSERT INTO accounts VALUES (?, ?, ?, ?)", -1, &put, nullptr),
                     SQLITE_OK);
            const std::string key = login_service::name_digest::keyOf(name);
            sqlite3_bind_blob(put, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(put, 2, failures);
            sqlite3_bind_int(put, 3, failures);
            sqlite3_bind_int64(put, 4, now);
            QCOMPARE(sqlite3_step(put), SQLITE_DONE);
            sqlite3_finalize(put);
        }
        sqlite3_close(db);
        start();
        QCOMPARE(m_throttle->attempt(client(u"fresh"_s), "ann", true).wait, 3600s); // at the others' share
        QCOMPARE(m_throttle->attempt(client(u"fresh"_s), "bob", false).wait, 32s);  // level 15, as it was
        QVERIFY(!notes().empty());
    }

    // Another writer (add-user resetting an account) holds the store past the wait: the attempt is neither
    // counted nor let through, the store is not asked again for a while, and once it lets go the count is
    // as it was.
    void aStoreHeldElsewhereCountsNothingAndLetsNothingThrough() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto held = m_throttle->attempt("10.0.5.1", "ann", true);
        QVERIFY(held.busy);
        QVERIFY(!held.counted);
        QVERIFY2(QString::fromStdString(held.trouble).contains(u"held by another writer"_s),
                 held.trouble.c_str());
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QVERIFY(m_throttle->attempt("10.0.5.2", "ann", true).busy); // resting: not asked again yet
        pass(std::chrono::ceil<std::chrono::seconds>(m_settings.restAfterFailure) + 1s);
        for (int i = 0; i < 10; ++i) {
            QVERIFY(guess("10.0.6." + std::to_string(i), "ann").counted);
        }
        QCOMPARE(m_throttle->attempt("10.0.7.1", "ann", true).wait, 1s); // ten counted, not eleven
    }

    // A right password whose sign-in the store cannot take is not left a failure: the sign-in is written
    // once the store is back, standing and all.
    void aSignInTheStoreCannotTakeIsWrittenOnceItIsBack() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        for (int i = 0; i < 85; ++i) {
            QVERIFY(guess(client(u"fresh"_s), "ann").counted);
            pass(3600s); // each wait out
        }
        const std::string owner = "10.0.9.1";
        const auto admitted = m_throttle->attempt(owner, "ann", true);
        QVERIFY(admitted.counted);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(!m_throttle->settle(owner, admitted, true));
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        pass(std::chrono::ceil<std::chrono::seconds>(m_settings.restAfterFailure) + 1s);
        QVERIFY(m_throttle->hasStanding(owner, "ann", true)); // written as the store came back
        start(); // what the store holds, not what this process kept
        // Its 86 failures given back: the owner may fail the whole budget less one before it stops.
        for (int failed = 0; failed < 99;) {
            const auto again = m_throttle->attempt(owner, "ann", true);
            if (again.counted) {
                QVERIFY(m_throttle->settle(owner, again, false));
                ++failed;
            } else {
                QVERIFY2(again.wait <= m_settings.window, qPrintable(QString::number(failed)));
                pass(again.wait);
            }
        }
        pass(m_settings.window);
        QCOMPARE(m_throttle->attempt(owner, "ann", true).wait, 0s);
    }

    // A reader that keeps the log from being folded: the log grows, and the service says so once.
    void aLogHeldByAReaderIsSaidOnce() {
        if (m_postgres) {
            QSKIP("the store of one host's own");
        }
        m_storing.largeLog = std::int64_t{1} << 20;
        start();
        sqlite3* reader = nullptr;
        QCOMPARE(sqlite3_open(storePath().c_str(), &reader), SQLITE_OK);
        QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM accounts", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        for (int i = 0; i < 3'000 && notes().empty(); ++i) {
            (void)guess("10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        "name " + std::to_string(i));
            if (i % 500 == 0) {
                QTest::qWait(50); // the folding thread's turn
            }
        }
        QTRY_VERIFY(!notes().empty());
        QVERIFY2(QString::fromStdString(notes().front()).contains(u"keeps it from being folded"_s),
                 notes().front().c_str());
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        QCOMPARE(notes().size(), std::size_t{1});
    }
};

QTEST_GUILESS_MAIN(TestThrottle)
#include "test_throttle.moc"
