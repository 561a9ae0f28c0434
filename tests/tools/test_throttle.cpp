#include "attempt_store.h"
#include "throttle.h"
#include "users_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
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
    Throttle::Clock::time_point m_wall;        ///< what the machine's clock reads
    ServiceClock::Steady::time_point m_steady; ///< how much time has really passed
    Throttle::Settings m_settings;
    std::unique_ptr<Throttle> m_throttle;
    int m_fresh = 0;       ///< addresses handed out
    int m_checked = 0;     ///< guesses let through in this row
    int m_mostBetween = 0; ///< the most let through between two of the owner's sign-ins
    int m_sinceSignIn = 0;

    [[nodiscard]] std::string storePath() const { return m_dir.filePath(u"users.attempts"_s).toStdString(); }
    void start() {
        m_throttle.reset();
        m_throttle = std::make_unique<Throttle>(
            m_settings, storePath(), ServiceClock([this] { return m_wall; }, [this] { return m_steady; }));
    }
    void pass(std::chrono::seconds length) {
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
        const auto admitted = m_throttle->attempt(from, username);
        QVERIFY2(admitted.counted,
                 (from + " is held back for " + std::to_string(admitted.wait.count())).c_str());
        QVERIFY(m_throttle->succeeded(from, username, admitted));
        m_mostBetween = std::max(m_mostBetween, m_sinceSignIn);
        m_sinceSignIn = 0;
    }
    /// One failure from the named client, waiting whenever it is told to; false when told to wait past
    /// patience.
    bool fail(const QString& name, const std::string& username, std::chrono::seconds patience = 2h) {
        for (;;) {
            const auto admitted = m_throttle->attempt(client(name), username);
            if (admitted.counted) {
                ++m_checked;
                ++m_sinceSignIn;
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
    void patient(std::chrono::seconds length, bool daily) {
        const auto end = m_steady + length;
        auto nextSignIn = m_steady + kDay;
        while (m_steady < end) {
            if (daily && m_steady >= nextSignIn) {
                signIn(client(u"home"_s), "ann");
                nextSignIn += kDay;
            }
            const auto admitted = m_throttle->attempt(client(u"fresh"_s), "ann");
            if (admitted.counted) {
                ++m_checked;
                ++m_sinceSignIn;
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
        } else if (verb == u"fill"_s) { // fill COUNT: as many other names, failed once each
            for (int i = 0; i < word[1].toInt(); ++i) {
                const std::string from = client(u"fresh"_s);
                (void)m_throttle->attempt(from, "filler " + from);
            }
        } else if (verb == u"signs-in-from"_s) { // signs-in-from COUNT USER: from as many networks
            for (int i = 0; i < word[1].toInt(); ++i) {
                signIn(client(u"fresh"_s), word[2].toStdString());
            }
        } else if (verb == u"patient"_s || verb == u"patient-daily"_s) { // patient LENGTH
            patient(lengthOf(word[1]), verb == u"patient-daily"_s);
        }
    }
    void run(const QString& step) {
        const QStringList word = step.trimmed().split(u' ');
        const QString& verb = word[0];
        static const QStringList kAttempts = {u"signs-in"_s,      u"fails"_s,   u"guesses"_s,      u"fill"_s,
                                              u"signs-in-from"_s, u"patient"_s, u"patient-daily"_s};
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
            Throttle::resetAccount(storePath(), word[1].toStdString());
        } else {
            QFAIL(qPrintable(u"no such step: "_s + step));
        }
    }

private slots:
    void init() {
        m_wall = Throttle::Clock::time_point(std::chrono::days(20'000));
        m_steady = {};
        m_settings = {};
        m_fresh = m_checked = m_mostBetween = m_sinceSignIn = 0;
        QDir().rmdir(QString::fromStdString(storePath()));
        QFile::remove(QString::fromStdString(storePath()));
        QFile::remove(QString::fromStdString(storePath() + "-wal"));
        QFile::remove(QString::fromStdString(storePath() + "-shm"));
        start();
    }
    void cleanup() { m_throttle.reset(); }

    // What happened, who then asks for which account, and what it gets: 0 s is let through, a wait is
    // Retry-After. Guessers come from a fresh address each time and wait whenever told; the owner signs in
    // from home. Defaults: a budget of 100 (the last 10 for the owners), waits past 10 failures, doubling up
    // to an hour. mostChecked bounds the guesses let through, when not -1.
    void eachAccountsLimitKeepsItsOwnersIn_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("mostChecked");
        QTest::addColumn<int>("maxAccounts");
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
        QTest::addRow("an account at the others' share, the store filled past its room")
            << u"guesses 90; fill 300"_s << u"fresh"_s << 3600 << -1 << 50;
        QTest::addRow("a new name, the store full of accounts near their waits")
            << u"guesses 10 bob; guesses 10 cy"_s << u"fresh"_s << 3600 << -1 << 2;
        QTest::addRow("at the budget: the owner too")
            << u"signs-in home; guesses 90; fails home 10; pass 1m"_s << u"home"_s << 3600 << -1 << 0;
        QTest::addRow("at the budget, reset by add-user: the owner")
            << u"signs-in home; guesses 90; fails home 10; pass 1m; reset ann"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("after a restart: a new network")
            << u"signs-in home; guesses 90; restart"_s << u"fresh"_s << 3600 << -1 << 0;
        QTest::addRow("after a restart: the owner")
            << u"signs-in home; guesses 90; restart"_s << u"home"_s << 0 << -1 << 0;
        QTest::addRow("a wait, across a restart") << u"guesses 15; restart"_s << u"fresh"_s << 32 << -1 << 0;
        QTest::addRow("a clock set forward a year while running")
            << u"guesses 15; clock +365d"_s << u"fresh"_s << 32 << -1 << 0;
        QTest::addRow("a clock set back a year, then a restart, and the wait's length")
            << u"guesses 15; clock -365d; restart; pass 32s"_s << u"fresh"_s << 0 << -1 << 0;
    }
    void eachAccountsLimitKeepsItsOwnersIn() {
        QFETCH(QString, script);
        QFETCH(QString, asker);
        QFETCH(int, wait);
        QFETCH(int, mostChecked);
        QFETCH(int, maxAccounts);
        if (maxAccounts > 0) {
            m_settings.maxAccounts = static_cast<std::size_t>(maxAccounts);
            start();
        }
        for (const QString& step : script.split(u';')) {
            run(step);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        const int checked = m_checked;
        const auto admitted = m_throttle->attempt(client(asker), "ann");
        qInfo("%d guesses checked, at most %d between two sign-ins; %s waits %lld s", checked,
              std::max(m_mostBetween, m_sinceSignIn), qPrintable(asker),
              static_cast<long long>(admitted.wait.count()));
        QCOMPARE(admitted.wait.count(), wait);
        QCOMPARE(admitted.counted, wait == 0);
        if (mostChecked >= 0) {
            QVERIFY2(checked <= mostChecked, qPrintable(QString::number(checked)));
            QVERIFY(std::max(m_mostBetween, m_sinceSignIn) <= m_settings.othersMayFail());
        }
    }

    void aClientPastItsLimitWaitsForItsWindow() {
        for (int i = 0; i < 10; ++i) {
            QVERIFY(m_throttle->attempt("10.0.0.1", "user" + std::to_string(i)).counted);
        }
        pass(20s);
        QCOMPARE(m_throttle->retryAfter("10.0.0.1", "anyone"), 40s);
        QCOMPARE(m_throttle->retryAfter("10.0.0.2", "anyone"), 0s);
        pass(40s); // the window is over: the counter starts again
        QCOMPARE(m_throttle->retryAfter("10.0.0.1", "anyone"), 0s);
    }

    // A sign-in gives back its attempt and leaves nothing that counts against its client or its account.
    void aSignInGivesItsAttemptBack() {
        for (int i = 0; i < 30; ++i) {
            signIn("10.0.2.1", "ann");
        }
        QVERIFY(m_throttle->hasStanding("10.0.2.1", "ann"));
        QVERIFY(!m_throttle->hasStanding("10.0.2.1", "bob")); // on the account it signed in to, no other
        QVERIFY(!m_throttle->hasStanding("10.0.2.2", "ann"));
        QCOMPARE(m_throttle->entries(), std::size_t{1}); // its standing, and nothing counted
        pass(std::chrono::days(30));
        QVERIFY(!m_throttle->hasStanding("10.0.2.1", "ann"));
    }

    // Guesses that all arrive before any is checked: each is counted as it is let through.
    void attemptsAtOnceNeverPassTheLimit_data() {
        QTest::addColumn<bool>("oneClient");
        QTest::addRow("one client, many names") << true;
        QTest::addRow("one name, many clients") << false;
    }
    void attemptsAtOnceNeverPassTheLimit() {
        QFETCH(bool, oneClient);
        std::atomic<int> letThrough = 0;
        std::vector<std::thread> guessers;
        guessers.reserve(30);
        for (int i = 0; i < 30; ++i) {
            guessers.emplace_back([&, i] {
                const std::string client = oneClient ? "10.0.3.1" : "10.0.4." + std::to_string(i);
                if (m_throttle->attempt(client, oneClient ? "guess" + std::to_string(i) : "victim").counted) {
                    ++letThrough;
                }
            });
        }
        for (auto& guesser : guessers) {
            guesser.join();
        }
        QCOMPARE(letThrough.load(), 10);
    }

    // Long usernames from many addresses, and the standing their sign-ins leave: what is kept does not grow
    // with what clients send, and what has had its time goes.
    void whatIsKeptIsBoundedAndGoesInTime() {
        for (int i = 0; i < 600; ++i) {
            const std::string client = "10.2." + std::to_string(i / 100) + "." + std::to_string(i % 100);
            const std::string name =
                std::string(std::size_t{60} * 1024, char('a' + i % 26)) + std::to_string(i);
            const auto admitted = m_throttle->attempt(client, name);
            if (i % 2 == 0) {
                QVERIFY(m_throttle->succeeded(client, name, admitted));
            }
        }
        QCOMPARE(m_throttle->entries(), std::size_t{600 + 300}); // clients, accounts failed once, standing
        const QFileInfo store(QString::fromStdString(storePath()));
        const QFileInfo log(QString::fromStdString(storePath() + "-wal"));
        QVERIFY2(store.size() + log.size() < qint64{2} * 1024 * 1024,
                 qPrintable(QString::number(store.size() + log.size())));
        pass(61s);
        QCOMPARE(m_throttle->entries(), std::size_t{600}); // the clients' windows are over
        pass(std::chrono::days(30));
        QCOMPARE(m_throttle->entries(), std::size_t{0}); // a quiet month: the counts and the standing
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
    }
    void aStoreItCannotTrustIsRefused() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, says);
        m_throttle.reset();
        const std::string path = storePath();
        QFile::remove(QString::fromStdString(path));
        if (contents.isEmpty()) {
            QVERIFY(QDir().mkpath(QString::fromStdString(path)));
        } else if (contents == "link") {
            QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), QString::fromStdString(path)));
        } else if (contents == "version" || contents == "damaged") {
            {
                Throttle made(m_settings, path);
                for (int i = 0; i < 400; ++i) {
                    (void)made.attempt("10.9.9." + std::to_string(i % 200), "name " + std::to_string(i));
                }
            }
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            if (contents == "version") {
                QCOMPARE(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            sqlite3_close(db);
            if (contents == "damaged") {
                QFile file(QString::fromStdString(path));
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.size() > 8192);
                file.seek(file.size() - 4096 + 16);
                file.write(QByteArray(512, '\xff'));
            }
        } else {
            login_service::test::writeFile(QString::fromStdString(path), contents);
        }
        try {
            Throttle refused(m_settings, path);
            QFAIL("opened");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QRegularExpression(says)) &&
                         QString::fromUtf8(error.what()).contains(QString::fromStdString(path)),
                     error.what());
        }
        QVERIFY(!QFileInfo::exists(m_dir.filePath(u"elsewhere"_s))); // made nothing through the link
        QDir().rmdir(QString::fromStdString(path));
    }

    void theStoreIsTheServicesAlone() {
        struct stat info {};
        QCOMPARE(::stat(storePath().c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
        m_throttle.reset();
        QCOMPARE(::chmod(storePath().c_str(), 0644), 0);
        start();
        QCOMPARE(::stat(storePath().c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600U);
    }

    // Another writer (add-user resetting an account) holds the store past the wait: the attempt is neither
    // counted nor let through, and once it lets go the count is as it was.
    void aStoreHeldElsewhereCountsNothingAndLetsNothingThrough() {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto held = m_throttle->attempt("10.0.5.1", "ann");
        QVERIFY(held.busy);
        QVERIFY(!held.counted);
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        for (int i = 0; i < 10; ++i) {
            QVERIFY(m_throttle->attempt("10.0.6." + std::to_string(i), "ann").counted);
        }
        QCOMPARE(m_throttle->attempt("10.0.7.1", "ann").wait, 1s); // ten counted, not eleven
    }
};

QTEST_GUILESS_MAIN(TestThrottle)
#include "test_throttle.moc"
