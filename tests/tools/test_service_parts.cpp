#include "credentials.h"
#include "log_text.h"
#include "throttle.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace login_service;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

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
            QCOMPARE(guard.retryAfter("10.0.0.1", "user" + std::to_string(i)), 0s);
            guard.failed("10.0.0.1", "user" + std::to_string(i));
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
            guard.failed("10.0.1." + std::to_string(i), "victim");
        }
        QVERIFY(guard.retryAfter("10.0.1.0", "victim") > 0s);  // one of those that guessed
        QCOMPARE(guard.retryAfter("10.0.9.9", "victim"), 0s);  // the owner, elsewhere
        QCOMPARE(guard.retryAfter("10.0.1.0", "someone"), 0s); // that address, for another name
    }

    void itsMemoryIsBounded() {
        auto guard =
            throttle({.failuresPerAddress = 5, .failuresPerUsername = 5, .window = 60s, .maxEntries = 100});
        for (int i = 0; i < 5000; ++i) {
            guard.failed("10.1." + std::to_string(i), "name" + std::to_string(i));
        }
        QVERIFY2(guard.entries() <= 300, std::to_string(guard.entries()).c_str());
        // The newest counters are the ones kept.
        for (int i = 0; i < 4; ++i) {
            guard.failed("10.1.4999", "other" + std::to_string(i));
        }
        QVERIFY(guard.retryAfter("10.1.4999", "x") > 0s);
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
        // username:salt:hash, PBKDF2-HMAC-SHA256 with 100,000 iterations, hex: computed here independently.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QByteArray hash =
            QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, "old secret", salt, 100'000, 32);
        QTemporaryDir dir;
        QFile file(dir.filePath(u"users"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old:" + salt.toHex() + ':' + hash.toHex() + '\n');
        file.close();
        const auto credentials = Credentials::load(file.fileName().toStdString());
        QVERIFY(credentials.verify("old", "old secret"));
        QVERIFY(!credentials.verify("old", "new secret"));
        // Adding a user keeps the old line as it was.
        Credentials::addUser(file.fileName().toStdString(), "new", "x");
        QVERIFY(Credentials::load(file.fileName().toStdString()).verify("old", "old secret"));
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
        const QByteArray untouched = "victim:00:11\n"; // a users line of the earlier form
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
