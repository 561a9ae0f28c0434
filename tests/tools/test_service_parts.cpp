#include "credentials.h"
#include "log_text.h"
#include "old_form_line.h"
#include "password_hash.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace login_service;
using login_service::test::oldFormLine;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

/// The user that holds no privilege over files, where the tests run as root.
constexpr uid_t kNobody = 65534;

/// Runs check in a child process without the privilege to override a file's mode: as nobody (dir and what
/// it holds given to it first) where the tests run as root, as the tests' own user otherwise. True when
/// check held; an exception in it fails it.
bool unprivileged(const QString& dir, const std::function<bool()>& check) {
    if (geteuid() == 0) {
        for (const QString& path : QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (::chown(QDir(dir).filePath(path).toLocal8Bit().constData(), kNobody, kNobody) != 0) {
                return false;
            }
        }
        if (::chown(dir.toLocal8Bit().constData(), kNobody, kNobody) != 0) {
            return false;
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(3);
        }
        try {
            ::_exit(check() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

// The bundled service's users: their file, their hashes, and the log text.
class TestServiceParts : public QObject {
    Q_OBJECT

private slots:
    // An unknown name costs what the users' own lines cost, whatever cost new hashes are made at: with lines
    // at 1 MiB and the service at 32 MiB, a stand-in at the service's cost would take some 30 times longer
    // than a known name, and tell which names are known.
    void anUnknownNameCostsWhatTheLinesCost() {
        QTemporaryDir dir;
        const std::string users = dir.filePath(u"users"_s).toStdString();
        for (const char* name : {"ann", "bob", "cy"}) {
            Credentials::addUser(users, name, "pw", password_hash::kLeastCostMiB);
        }
        const auto credentials = Credentials::load(users, 32);
        const auto median = [&](const std::function<std::string(int)>& name) {
            std::vector<qint64> took;
            for (int i = 0; i < 9; ++i) {
                QElapsedTimer clock;
                clock.start();
                (void)credentials.verify(name(i), std::string("wrong"));
                took.push_back(clock.nsecsElapsed());
            }
            std::sort(took.begin(), took.end());
            return took[took.size() / 2];
        };
        const qint64 known = median([](int i) { return std::string(i % 2 ? "ann" : "bob"); });
        const qint64 unknown = median([](int i) { return "nobody" + std::to_string(i); });
        qInfo("a known name: %lld us, an unknown one: %lld us", known / 1000, unknown / 1000);
        QVERIFY(unknown < 3 * known + 5'000'000);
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

    // The cost is a setting with a floor: a service set to another cost rewrites a line of the default one
    // when its user signs in, so every line comes to cost what an unknown name costs.
    void theHashCostIsASettingWithAFloor() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)password_hash::make("pw", 0));
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        (void)Credentials::addUser(users.toStdString(), "ann", "pw");
        auto cheap = Credentials::load(users.toStdString(), password_hash::kLeastCostMiB);
        QVERIFY(cheap.verify("ann", "pw"));
        QCOMPARE(cheap.upgrade("ann", "pw"), std::string());
        QVERIFY2(contentsOf(users).startsWith("ann:$argon2id$v=19$m=1024,t=2,p=1$"),
                 contentsOf(users).constData());
        QVERIFY(cheap.verify("ann", "pw"));
        QVERIFY(!password_hash::needsRehash(contentsOf(users).mid(4).trimmed().toStdString(), 1));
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
    // The operator's choice of who may read the users file survives a rewrite: its mode, its group, and
    // where the rewriter may give it, its owner.
    void aRewriteKeepsTheFilesModeAndOwners() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret"));
        const std::string path = users.toStdString();
        // Another owner where the tests may give one, and a group of the user's other than its first.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        ::getgroups(static_cast<int>(groups.size()), groups.data());
        const auto other =
            std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (geteuid() == 0) {
            QCOMPARE(::chown(path.c_str(), kNobody, kNobody), 0);
        } else if (other != groups.end()) {
            QCOMPARE(::chown(path.c_str(), static_cast<uid_t>(-1), *other), 0);
        }
        QCOMPARE(::chmod(path.c_str(), 0640), 0);
        struct stat before {};
        QCOMPARE(::stat(path.c_str(), &before), 0);

        auto credentials = Credentials::load(path);
        QVERIFY(credentials.verify("old", "old secret"));
        QCOMPARE(credentials.upgrade("old", "old secret"), std::string());
        QVERIFY(contentsOf(users).startsWith("old:$argon2id$")); // rewritten
        struct stat after {};
        QCOMPARE(::stat(path.c_str(), &after), 0);
        QCOMPARE(after.st_mode & 07777, 0640U);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_uid, before.st_uid);
    }

    // A service without privilege never hands the operator's file to itself: where the users file is
    // root:nogroup 0640, an upgrade leaves the line as it is and says once that upgrades stop; the file keeps
    // its owner, group, mode and lines.
    void aRewriteThatCannotKeepTheOwnerIsNotMade() {
        if (geteuid() != 0) {
            QSKIP("needs root, to make a file of another owner and a writer without privilege");
        }
        QTemporaryDir dir;
        QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0777), 0); // the writer may write beside it
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret"));
        const std::string path = users.toStdString();
        QCOMPARE(::chown(path.c_str(), 0, kNobody), 0);
        QCOMPARE(::chmod(path.c_str(), 0640), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(2);
            }
            auto credentials = Credentials::load(path);
            const bool signedIn = credentials.verify("old", "old secret");
            const std::string first = credentials.upgrade("old", "old secret");
            const std::string second = credentials.upgrade("old", "old secret");
            ::_exit(signedIn && first.find("stay as they are") != std::string::npos && second.empty() ? 0
                                                                                                      : 3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        struct stat after {};
        QCOMPARE(::stat(path.c_str(), &after), 0);
        QCOMPARE(after.st_uid, uid_t{0});
        QCOMPARE(after.st_gid, gid_t{kNobody});
        QCOMPARE(after.st_mode & 07777, 0640U);
        QCOMPARE(contentsOf(users), oldFormLine("old", "old secret"));
    }

    // Another writer holding the file makes an upgrade give up after its wait, never hang; the file stays.
    void anUpgradeWaitsForTheLockOnlySoLong() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret"));
        auto credentials = Credentials::load(users.toStdString());
        const int held = ::open((users + u".lock"_s).toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(users_file::LockTimeout, (void)credentials.upgrade("old", "old secret"));
        QVERIFY(elapsed.elapsed() >= Credentials::upgradeLockWait.count());
        QVERIFY(elapsed.elapsed() < Credentials::upgradeLockWait.count() + 2000);
        ::close(held);
        QCOMPARE(contentsOf(users), oldFormLine("old", "old secret"));
        QCOMPARE(credentials.upgrade("old", "old secret"), std::string()); // and once it is free, it goes
        QVERIFY(contentsOf(users).startsWith("old:$argon2id$"));
    }

    // A user added or reset while the service runs counts as soon as the file says so; a file that cannot
    // be read leaves the users as they were.
    void aChangedFileIsReadAgain() {
        QTemporaryDir dir;
        const std::string path = dir.filePath(u"users"_s).toStdString();
        (void)Credentials::addUser(path, "ann", "first");
        auto credentials = Credentials::load(path);
        QCOMPARE(credentials.refresh(), std::string()); // unchanged: nothing read
        (void)Credentials::addUser(path, "ann", "second");
        (void)Credentials::addUser(path, "bob", "pw");
        QVERIFY(credentials.refresh().find("2 users") != std::string::npos);
        QVERIFY(credentials.verify("ann", "second"));
        QVERIFY(!credentials.verify("ann", "first"));
        QVERIFY(credentials.verify("bob", "pw"));
        writeFile(QString::fromStdString(path), "half a line\n");
        QVERIFY(credentials.refresh().find("stay as they were") != std::string::npos);
        QVERIFY(credentials.verify("bob", "pw"));
        QCOMPARE(credentials.refresh(), std::string()); // tried once, until it changes again
    }

    // A folder the service may not write to: old lines stay and sign in, and it is said once.
    void aReadOnlyFolderKeepsOldLinesAndSaysSoOnce() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret"));
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const bool held = unprivileged(dir.path(), [&] {
            auto credentials = Credentials::load(users.toStdString());
            const std::string first = credentials.upgrade("old", "old secret");
            return first.find("earlier form stay") != std::string::npos &&
                   credentials.upgrade("old", "old secret").empty() &&
                   credentials.verify("old", "old secret");
        });
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(held);
        QCOMPARE(contentsOf(users), oldFormLine("old", "old secret"));
    }

    // Once the new file is in place the user is saved, whatever happens to the folder's sync after.
    void aSavedUserIsNeverReportedAsAnError() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        // Written and searched, but not read: the folder cannot be opened to be synced.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::WriteOwner | QFile::ExeOwner));
        const bool held = unprivileged(dir.path(), [&] {
            return Credentials::addUser(users.toStdString(), "ann", "pw").find("saved") != std::string::npos;
        });
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(held);
        QVERIFY(Credentials::load(users.toStdString()).verify("ann", "pw"));
    }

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
