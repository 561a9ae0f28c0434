#include "credentials.h"
#include "old_form_line.h"
#include "password_hash.h"
#include "users_files.h"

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
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace login_service;
using namespace login_service::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The users file as its writers and readers meet it: rewrites that keep its owner and mode, the lock they
// take turns on, links, read-only folders, and a file changed under a running service.
class TestUsersFile : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(::getgroups(static_cast<int>(groups.size()), groups.data()),
                 static_cast<int>(groups.size()));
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
        // a users line of the earlier form
        const QByteArray untouched = "victim:0011:" + QByteArray(64, 'a') + '\n';
        writeFile(victim, untouched);
        const QString users = dir.filePath(u"users"_s);
        QVERIFY(QFile::link(victim, users));
        QVERIFY(QFile::link(victim, users + u".new"_s));
        // The users file that is a link is replaced by a file of its own; what it pointed at stays as it was.
        Credentials::addUser(users.toStdString(), "ann", "pw");
        QVERIFY(!QFileInfo(users).isSymLink());
        QCOMPARE(contentsOf(victim), untouched);
        QVERIFY(Credentials::load(users.toStdString()).verify("ann", "pw"));
        // A lock file that is a link is refused before anything is written.
        QVERIFY(QFile::remove(users + u".lock"_s));
        QVERIFY(QFile::link(victim, users + u".lock"_s));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Credentials::addUser(users.toStdString(), "bob", "pw"));
        QCOMPARE(contentsOf(victim), untouched);
    }
};

QTEST_GUILESS_MAIN(TestUsersFile)
#include "test_users_file.moc"
