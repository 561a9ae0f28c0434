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
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

using namespace login_service;
using namespace login_service::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The users the service knows: their hashes, the stand-ins for names it does not know, lines of the earlier
// form and their upgrade.
class TestCredentials : public QObject {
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
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret"));
        const auto credentials = Credentials::load(users.toStdString());
        QVERIFY(credentials.verify("old", "old secret"));
        QVERIFY(!credentials.verify("old", "new secret"));
        // Adding a user keeps the old line as it was.
        Credentials::addUser(users.toStdString(), "new", "x");
        QVERIFY(Credentials::load(users.toStdString()).verify("old", "old secret"));
    }

    // A sign-in with the right password rewrites an old line in today's form; the user still signs in.
    void aSignInUpgradesAnOldLine() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        writeFile(users, oldFormLine("old", "old secret") +
                             "ann:" + QByteArray::fromStdString(password_hash::make("pw")) + '\n');
        const std::string path = users.toStdString();
        auto credentials = Credentials::load(path);
        credentials.upgrade("ann", "pw"); // today's form already: nothing to do
        QVERIFY(credentials.verify("old", "old secret"));
        credentials.upgrade("old", "old secret");
        const QByteArray stored = contentsOf(users);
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
        const QString users = dir.filePath(u"users"_s);
        writeFile(users,
                  "bob:" + QByteArray::fromStdString(password_hash::make("pw")) + "\n\n" + line + '\n');
        try {
            (void)Credentials::load(users.toStdString());
            QFAIL("loaded");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QByteArray(error.what()).endsWith(":3: expected username:hash"), error.what());
        }
        // And add-user will not rewrite a file it cannot read whole.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Credentials::addUser(users.toStdString(), "carl", "pw"));
    }

    void anUnknownUserCostsWhatAWrongPasswordCosts() {
        QTemporaryDir dir;
        const std::string users = dir.filePath(u"users"_s).toStdString();
        Credentials::addUser(users, "ann", "pw");
        const auto credentials = Credentials::load(users);
        (void)credentials.verify("nobody", "x"); // makes the stand-in hash once
        // The work each takes, as this thread's CPU time (what another process on the machine does leaves
        // it be), the two taken in turn so that whatever slows one slows the other.
        const auto cpu = [] {
            timespec at{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
            return std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec;
        };
        std::vector<std::int64_t> unknown;
        std::vector<std::int64_t> known;
        for (int i = 0; i < 7; ++i) {
            for (auto [name, runs] : {std::pair{"nobody", &unknown}, std::pair{"ann", &known}}) {
                const auto started = cpu();
                const bool signedIn = credentials.verify(name, "wrong");
                runs->push_back(signedIn ? 0 : cpu() - started);
            }
        }
        const auto median = [](std::vector<std::int64_t>& runs) {
            std::sort(runs.begin(), runs.end());
            return double(runs[runs.size() / 2]);
        };
        const double ratio = median(unknown) / median(known);
        qInfo("unknown user / wrong password: %.2f", ratio);
        QVERIFY2(ratio > 0.5 && ratio < 2.0, "an unknown user must cost the same work");
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "test_credentials.moc"
