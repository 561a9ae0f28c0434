#include "client_group.h"
#include "connection_slots.h"
#include "credentials.h"
#include "log_text.h"
#include "password_hash.h"
#include "throttle.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

/// A users line of the earlier form, username:salt:hash (PBKDF2-HMAC-SHA256 with 100,000 iterations, hex),
/// computed here independently of the service.
QByteArray oldFormLine(const QByteArray& username, const QByteArray& password) {
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray hash =
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, 100'000, 32);
    return username + ':' + salt.toHex() + ':' + hash.toHex() + '\n';
}

} // namespace

// The bundled service's parts that need no network: the guessing throttle, the users file, the log text.
class TestServiceParts : public QObject {
    Q_OBJECT

    Throttle::Clock::time_point m_now{};

    Throttle throttle(Throttle::Settings settings = {}) {
        return Throttle(settings, [this] { return m_now; });
    }

private slots:
    void init() { m_now = Throttle::Clock::time_point{} + 1000h; }

    void anAddressPastItsLimitWaitsForItsWindow() {
        auto guard = throttle({.failuresPerAddress = 3, .failuresPerUsername = 100, .window = 60s});
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(guard.attempt("10.0.0.1", "user" + std::to_string(i)), 0s);
        }
        m_now += 20s;
        QCOMPARE(guard.retryAfter("10.0.0.1", "anyone"), 40s);
        QCOMPARE(guard.retryAfter("10.0.0.2", "anyone"), 0s);
        m_now += 40s; // the window is over: the counter starts again
        QCOMPARE(guard.retryAfter("10.0.0.1", "anyone"), 0s);
    }

    void aGuessedUsernameStaysOpenToItsOwnerElsewhere() {
        auto guard = throttle({.failuresPerAddress = 100, .failuresPerUsername = 3, .window = 60s});
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(guard.attempt("10.0.1." + std::to_string(i), "victim"), 0s);
        }
        QVERIFY(guard.retryAfter("10.0.1.0", "victim") > 0s);  // one of those that guessed
        QCOMPARE(guard.retryAfter("10.0.9.9", "victim"), 0s);  // the owner, elsewhere
        QCOMPARE(guard.retryAfter("10.0.1.0", "someone"), 0s); // that address, for another name
    }

    void itsMemoryIsBounded() {
        auto guard =
            throttle({.failuresPerAddress = 5, .failuresPerUsername = 5, .window = 60s, .maxEntries = 100});
        for (int i = 0; i < 5000; ++i) {
            (void)guard.attempt("10.1." + std::to_string(i), "name" + std::to_string(i));
        }
        QVERIFY2(guard.entries() <= 300, std::to_string(guard.entries()).c_str());
        // The newest counters are the ones kept.
        for (int i = 0; i < 4; ++i) {
            (void)guard.attempt("10.1.4999", "other" + std::to_string(i));
        }
        QVERIFY(guard.retryAfter("10.1.4999", "x") > 0s);
    }

    void aSignInGivesItsAttemptBack() {
        auto guard = throttle({.failuresPerAddress = 2, .failuresPerUsername = 100, .window = 60s});
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(guard.attempt("10.0.2.1", "ann"), 0s);
            guard.succeeded("10.0.2.1", "ann");
        }
        QCOMPARE(guard.attempt("10.0.2.1", "ann"), 0s);
        QCOMPARE(guard.attempt("10.0.2.1", "ann"), 0s);
        QVERIFY(guard.attempt("10.0.2.1", "ann") > 0s); // two failures: the third waits
    }

    // Guesses that all arrive before any is checked: each is counted as it is let through.
    void attemptsAtOnceNeverPassTheLimit() {
        auto guard = throttle({.failuresPerAddress = 10, .failuresPerUsername = 100, .window = 60s});
        std::atomic<int> letThrough = 0;
        std::vector<std::thread> guessers;
        guessers.reserve(30);
        for (int i = 0; i < 30; ++i) {
            guessers.emplace_back([&, i] {
                if (guard.attempt("10.0.3.1", "guess" + std::to_string(i)) == 0s) {
                    ++letThrough;
                }
            });
        }
        for (auto& guesser : guessers) {
            guesser.join();
        }
        QCOMPARE(letThrough.load(), 10);
    }

    // Long usernames from many addresses: what the counters keep does not grow with what clients send.
    void itsMemoryIsBoundedInBytes() {
        auto guard = throttle({.failuresPerAddress = 100, .failuresPerUsername = 100, .window = 60s});
        for (int i = 0; i < 600; ++i) {
            (void)guard.attempt("10.2.0." + std::to_string(i % 100),
                                std::string(std::size_t{60} * 1024, char('a' + i % 26)) + std::to_string(i));
        }
        QVERIFY2(guard.keyBytes() < std::size_t{200} * 1024, std::to_string(guard.keyBytes()).c_str());
    }

    void expiredCountersAreFreedAsTheyExpire() {
        auto guard = throttle({.failuresPerAddress = 5, .failuresPerUsername = 5, .window = 60s});
        for (int i = 0; i < 50; ++i) {
            (void)guard.attempt("10.3.0." + std::to_string(i), "name" + std::to_string(i));
        }
        QCOMPARE(guard.entries(), std::size_t{150});
        m_now += 61s;
        QCOMPARE(guard.retryAfter("10.3.1.1", "someone"), 0s);
        QCOMPARE(guard.entries(), std::size_t{0});
    }

    // Many connections from one client, and from many: each cap holds, and every slot comes back however
    // its connection ends (here: its holder is destroyed, moved from or not).
    void connectionSlotsHoldBothCapsAndComeBack() {
        ConnectionSlots pool(5, 2);
        std::vector<ConnectionSlots::Slot> held;
        for (int i = 0; i < 3; ++i) {
            if (auto slot = pool.take("10.0.0.1")) {
                held.push_back(std::move(*slot));
            }
        }
        QCOMPARE(held.size(), std::size_t{2}); // the per-client cap
        for (const auto* client : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
            if (auto slot = pool.take(client)) {
                held.push_back(std::move(*slot));
            }
        }
        QCOMPARE(held.size(), std::size_t{5}); // the cap in all
        QCOMPARE(pool.open(), std::size_t{5});
        QVERIFY(!pool.take("10.0.0.9"));

        held.erase(held.begin()); // one of 10.0.0.1's ends
        QCOMPARE(pool.open(), std::size_t{4});
        QVERIFY(pool.take("10.0.0.1")); // taken, and given back as the optional goes
        QCOMPARE(pool.open(), std::size_t{4});
        held.clear();
        QCOMPARE(pool.open(), std::size_t{0});
        QCOMPARE(pool.clients(), std::size_t{0}); // nothing kept of a client once it holds none
    }

    void clientsAreGroupedAsTheyAreAllotted_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("group");
        QTest::addRow("IPv4") << u"127.0.3.1"_s << u"127.0.3.1"_s;
        QTest::addRow("IPv6, its /64") << u"2001:db8:1:2:aaaa:bbbb:cccc:dddd"_s << u"2001:db8:1:2::/64"_s;
        QTest::addRow("another IPv6 of that /64") << u"2001:db8:1:2::1"_s << u"2001:db8:1:2::/64"_s;
        QTest::addRow("the next /64") << u"2001:db8:1:3::1"_s << u"2001:db8:1:3::/64"_s;
        QTest::addRow("loopback") << u"::1"_s << u"::/64"_s;
        QTest::addRow("IPv4 mapped into IPv6") << u"::ffff:127.0.0.9"_s << u"127.0.0.9"_s;
    }
    void clientsAreGroupedAsTheyAreAllotted() {
        QFETCH(QString, address);
        QFETCH(QString, group);
        QCOMPARE(QString::fromStdString(clientGroup(boost::asio::ip::make_address(address.toStdString()))),
                 group);
    }

    void newUsersAreHashedWithArgon2id() {
        QTemporaryDir dir;
        const std::string users = dir.filePath(u"users"_s).toStdString();
        Credentials::addUser(users, "ann", "pw one");
        QFile file(QString::fromStdString(users));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray line = file.readAll();
        QVERIFY2(line.startsWith("ann:$argon2id$v=19$m=19456,t=2,p=1$"), line.constData());
        QVERIFY(!line.contains("pw one"));
        QCOMPARE(file.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        const auto credentials = Credentials::load(users);
        QVERIFY(credentials.verify("ann", "pw one"));
        QVERIFY(!credentials.verify("ann", "pw two"));
    }

    void usersOfTheEarlierFormStillSignIn() {
        QTemporaryDir dir;
        QFile file(dir.filePath(u"users"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oldFormLine("old", "old secret"));
        file.close();
        const auto credentials = Credentials::load(file.fileName().toStdString());
        QVERIFY(credentials.verify("old", "old secret"));
        QVERIFY(!credentials.verify("old", "new secret"));
        // Adding a user keeps the old line as it was.
        Credentials::addUser(file.fileName().toStdString(), "new", "x");
        QVERIFY(Credentials::load(file.fileName().toStdString()).verify("old", "old secret"));
    }

    // A sign-in with the right password rewrites an old line in today's form; the user still signs in.
    void aSignInUpgradesAnOldLine() {
        QTemporaryDir dir;
        QFile file(dir.filePath(u"users"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(oldFormLine("old", "old secret") +
                   "ann:" + QByteArray::fromStdString(password_hash::make("pw")) + '\n');
        file.close();
        const std::string path = file.fileName().toStdString();
        auto credentials = Credentials::load(path);
        credentials.upgrade("ann", "pw"); // today's form already: nothing to do
        QVERIFY(credentials.verify("old", "old secret"));
        credentials.upgrade("old", "old secret");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();
        QVERIFY2(stored.startsWith("ann:$argon2id$") && stored.contains("\nold:$argon2id$"),
                 stored.constData());
        QVERIFY(credentials.verify("old", "old secret"));
        QVERIFY(Credentials::load(path).verify("old", "old secret"));
        QVERIFY(Credentials::load(path).verify("ann", "pw"));
    }

    // A line that only looks like a users line is refused when the file is read, by its number, never when
    // a login meets it.
    void aMalformedLineIsRefusedWhenLoaded_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addRow("no hash") << QByteArray("ann");
        QTest::addRow("no name") << QByteArray(":$argon2id$v=19$");
        QTest::addRow("old form, salt not hex") << QByteArray("ann:zz11:") + QByteArray(64, 'a');
        QTest::addRow("old form, odd salt") << QByteArray("ann:001:") + QByteArray(64, 'a');
        QTest::addRow("old form, short hash") << QByteArray("ann:0011:abcd");
        QTest::addRow("unknown form") << QByteArray("ann:$2y$10$abcdefghijklmnopqrstuv");
    }
    void aMalformedLineIsRefusedWhenLoaded() {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"users"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bob:" + QByteArray::fromStdString(password_hash::make("pw")) + "\n\n" + line + '\n');
        file.close();
        try {
            (void)Credentials::load(file.fileName().toStdString());
            QFAIL("loaded");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QByteArray(error.what()).endsWith(":3: expected username:hash"), error.what());
        }
        // And add-user will not rewrite a file it cannot read whole.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 Credentials::addUser(file.fileName().toStdString(), "carl", "pw"));
    }

    void anUnknownUserCostsWhatAWrongPasswordCosts() {
        QTemporaryDir dir;
        const std::string users = dir.filePath(u"users"_s).toStdString();
        Credentials::addUser(users, "ann", "pw");
        const auto credentials = Credentials::load(users);
        (void)credentials.verify("nobody", "x"); // makes the stand-in hash once
        const auto timed = [&](const char* name) {
            std::vector<qint64> runs;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer elapsed;
                elapsed.start();
                const bool signedIn = credentials.verify(name, "wrong");
                runs.push_back(signedIn ? 0 : elapsed.nsecsElapsed());
            }
            std::sort(runs.begin(), runs.end());
            return runs[2];
        };
        const double ratio = double(timed("nobody")) / double(timed("ann"));
        qInfo("unknown user / wrong password: %.2f", ratio);
        QVERIFY2(ratio > 0.5 && ratio < 2.0, "an unknown user must cost the same work");
    }

    // The users file is replaced by a new file of its own, never written through a link someone left.
    void addUserNeverFollowsALink() {
        QTemporaryDir dir;
        const QString victim = dir.filePath(u"victim"_s);
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // a users line of the earlier form
        const QByteArray untouched = "victim:0011:" + QByteArray(64, 'a') + '\n';
        file.write(untouched);
        file.close();
        const QString users = dir.filePath(u"users"_s);
        QVERIFY(QFile::link(victim, users));
        QVERIFY(QFile::link(victim, users + u".new"_s));
        // The users file that is a link is replaced by a file of its own; what it pointed at stays as it was.
        Credentials::addUser(users.toStdString(), "ann", "pw");
        QVERIFY(!QFileInfo(users).isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), untouched);
        file.close();
        QVERIFY(Credentials::load(users.toStdString()).verify("ann", "pw"));
        // A lock file that is a link is refused before anything is written.
        QVERIFY(QFile::remove(users + u".lock"_s));
        QVERIFY(QFile::link(victim, users + u".lock"_s));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Credentials::addUser(users.toStdString(), "bob", "pw"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), untouched);
    }

    void logTextIsOneLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("logged");
        QTest::addRow("plain") << QByteArray("/quarnel/login.php") << QByteArray("/quarnel/login.php");
        QTest::addRow("line break") << QByteArray("/a\nPOST /b 200") << QByteArray("/a\\x0aPOST /b 200");
        QTest::addRow("carriage return and tab") << QByteArray("a\r\tb") << QByteArray("a\\x0d\\x09b");
        QTest::addRow("escape and DEL") << QByteArray("\x1b[2J\x7f") << QByteArray("\\x1b[2J\\x7f");
        QTest::addRow("backslash itself") << QByteArray("a\\x0a") << QByteArray("a\\x5cx0a");
        QTest::addRow("non-ASCII") << QByteArray("\xc3\xa9") << QByteArray("\\xc3\\xa9");
        QTest::addRow("empty") << QByteArray() << QByteArray("-");
    }
    void logTextIsOneLine() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, logged);
        QCOMPARE(QByteArray::fromStdString(escapedForLog(text.toStdString())), logged);
    }
};

QTEST_GUILESS_MAIN(TestServiceParts)
#include "test_service_parts.moc"
