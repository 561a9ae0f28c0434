#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_answer.h"
#include "features/login/data/datasources/login_datasource.h"
#include "support/login_service_process.h"
#include "support/outcome.h"
#include "support/test_certs.h"
#include "support/test_clients.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;
using Text = std::optional<QString>;

namespace {

// The spaces and quotes make sign-ins depend on correct JSON escaping and on password input that
// keeps spaces.
const QString kPassword = u"correct horse \"battery\" staple"_s;

} // namespace

// The bundled service, run as its own process, and the app's real data source signing in to it.
class TestLoginService : public QObject {
    Q_OBJECT

    LoginServiceProcess m_service;

    // Gives the outcome as one string, such as user "demo" and more after a sign-in, or login
    // "Invalid username or password" after a refusal, so rows can compare text.
    QString login(Text username, Text password) {
        LoginDataSourceImpl dataSource(testClient(), m_service.host());
        return outcomeOf(dataSource.login(std::move(username), std::move(password)));
    }

    // Sends the body as given, without the data source's encoding, so malformed requests can reach
    // the service.
    int post(const QString& path, const QByteArray& body) {
        const auto answer = awaitBlocking(testClient()->post(QUrl(u"https://"_s + m_service.host() + path),
                                                             {{"Content-Type", "application/json"}},
                                                             QString::fromUtf8(body)));
        return answer.statusCode;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_service.addUser(u"demo"_s, kPassword));
        QVERIFY(m_service.addUser(u"other"_s, u"x"_s));
        // What an operator may choose to tell clients, asked for here (the attacks suite runs without), and
        // a client window wide enough for every bad request this suite sends from its one address.
        QVERIFY(m_service.start(
            {u"--server-timing"_s, u"--hsts-max-age"_s, u"300"_s, u"--throttle-failures"_s, u"1000"_s}));
    }

    void theRightPasswordSignsIn() {
        LoginDataSourceImpl dataSource(testClient(), m_service.host());
        const auto first = awaitBlocking(dataSource.login(u"demo"_s, kPassword));
        const auto second = awaitBlocking(dataSource.login(u"demo"_s, kPassword));
        QCOMPARE(first->username(), Text(u"demo"_s));
        QCOMPARE(first->isLogin(), std::optional<bool>(true));
        QVERIFY(first->token() && first->token()->size() == 64);
        QVERIFY(first->token() != second->token()); // a new token for every login
    }

    void refusalsLookAlike_data() {
        // Text is an optional, which keeps an absent field apart from an empty one; both kinds
        // have rows here.
        QTest::addColumn<Text>("username");
        QTest::addColumn<Text>("password");
        QTest::addRow("wrong password") << Text(u"demo"_s) << Text(u"guess"_s);
        QTest::addRow("unknown user") << Text(u"nobody"_s) << Text(kPassword);
        QTest::addRow("another user's password") << Text(u"other"_s) << Text(kPassword);
        QTest::addRow("absent password") << Text(u"demo"_s) << Text();
        QTest::addRow("absent username") << Text() << Text(kPassword);
        QTest::addRow("empty texts") << Text(u""_s) << Text(u""_s);
    }
    void refusalsLookAlike() {
        QFETCH(Text, username);
        QFETCH(Text, password);
        // The same text is expected for all rows, so a client cannot learn from it whether the
        // username exists.
        QCOMPARE(login(username, password), uR"(login "Invalid username or password")"_s);
    }

    void badRequestsAreAnsweredAndServingGoesOn_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addRow("malformed JSON") << u"/quarnel/login.php"_s << QByteArray("{\"username\":") << 400;
        QTest::addRow("not an object") << u"/quarnel/login.php"_s << QByteArray("[1,2]") << 400;
        QTest::addRow("username a number")
            << u"/quarnel/login.php"_s << QByteArray(R"({"username":1})") << 400;
        // JSON never holds a NUL byte; the parser would stop at it and sign this request in.
        QTest::addRow("NUL after good credentials")
            << u"/quarnel/login.php"_s << encodeLoginRequest(u"demo"_s, kPassword).toUtf8().append('\0')
            << 400;
        // 70 * 1024 is 71,680 spaces, refused for their size with 413 and not as malformed JSON
        // with 400.
        QTest::addRow("oversized") << u"/quarnel/login.php"_s << QByteArray(qsizetype{70} * 1024, ' ') << 413;
        QTest::addRow("other path") << u"/login"_s << QByteArray("{}") << 404;
    }
    void badRequestsAreAnsweredAndServingGoesOn() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QCOMPARE(post(path, body), status);
        // A good login after each bad request shows that the service survived it and still
        // answers.
        QVERIFY(login(u"demo"_s, kPassword).startsWith(u"user "));
    }

    // Asked to, every answer says what the service spent on it (Server-Timing, in ms), so a client can tell
    // its own time from the service's: the password hash and the whole handling, or the handling alone;
    // and HSTS with the max-age the operator gave.
    void everyAnswerSaysWhatItSpent_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("timing");
        // Group 1 is the hash time and group 2 the total, with three decimals each; the anchors
        // refuse any further entry.
        QTest::addRow("a login") << u"/quarnel/login.php"_s
                                 << encodeLoginRequest(u"demo"_s, kPassword).toUtf8()
                                 << uR"(^hash;dur=(\d+\.\d{3}), total;dur=(\d+\.\d{3})$)"_s;
        QTest::addRow("a refusal") << u"/quarnel/login.php"_s
                                   << encodeLoginRequest(u"demo"_s, u"x"_s).toUtf8()
                                   << uR"(^hash;dur=(\d+\.\d{3}), total;dur=(\d+\.\d{3})$)"_s;
        // With no password to check, the hash entry must be absent, not zero, and the total
        // becomes group 1.
        QTest::addRow("another path, no hash")
            << u"/login"_s << QByteArray("{}") << uR"(^total;dur=(\d+\.\d{3})$)"_s;
    }
    void everyAnswerSaysWhatItSpent() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, timing);
        const auto answer = awaitBlocking(testClient()->post(QUrl(u"https://"_s + m_service.host() + path),
                                                             {{"Content-Type", "application/json"}},
                                                             QString::fromUtf8(body)));
        // The value is the 300 given to start() in initTestCase().
        QCOMPARE(answer.header("Strict-Transport-Security"), std::optional<QByteArray>("max-age=300"));
        // A missing header becomes an empty string, which fails the match below and so the test.
        const QString header = QString::fromLatin1(answer.header("Server-Timing").value_or(QByteArray()));
        const auto match = QRegularExpression(timing).match(header);
        QVERIFY2(match.hasMatch(), qPrintable(header));
        // Index 2 means the pattern had both a hash and a total group; the row without a hash
        // stops at 1.
        if (match.lastCapturedIndex() == 2) {
            const double hash = match.captured(1).toDouble();
            // For example, hash 18.204 with total 18.377 passes. A hash longer than the total
            // fails, and so does one under 1 ms, which would suggest that no real hashing took
            // place.
            QVERIFY2(hash >= 1.0 && hash <= match.captured(2).toDouble(),
                     qPrintable(header)); // Argon2id takes ms
        }
    }

    // Sends a GET with Qt's own network classes to the path that accepts POST; 405 sets a wrong
    // method apart from the 404 of a wrong path.
    void otherMethodsAreNotAllowed() {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(u"https://"_s + m_service.host() + u"/quarnel/login.php"_s));
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The service's certificate comes from the test CA, which the system does not know;
        // without this the handshake fails and no status arrives.
        ssl.addCaCertificates(testCa());
        request.setSslConfiguration(ssl);
        // Declared after manager, so the reply is destroyed first.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
    }

    void secretsStayOutOfTheLogAndTheUsersFile() {
        LoginDataSourceImpl dataSource(testClient(), m_service.host());
        const auto user = awaitBlocking(dataSource.login(u"demo"_s, kPassword));
        // The log comes through another process's output and may lag behind the answer, so wait
        // for the line before taking the copy that is searched.
        QTRY_VERIFY(m_service.output().contains("signed in"));
        const QByteArray log = m_service.output();
        // The searches below would also pass on an empty log; this line proves that the login was
        // logged.
        QVERIFY(log.contains("POST /quarnel/login.php 200 signed in"));
        QVERIFY(!log.contains(kPassword.toUtf8()));
        QVERIFY(!log.contains(user->token()->toUtf8()));
        QFile users(m_service.usersFile());
        QVERIFY(users.open(QIODevice::ReadOnly));
        const QByteArray stored = users.readAll();
        // A stored line is the username, a colon and the Argon2id string with its parameters:
        // 19456 KiB of memory, 2 passes and 1 lane.
        QVERIFY(stored.startsWith("demo:$argon2id$v=19$m=19456,t=2,p=1$"));
        QVERIFY(!stored.contains(kPassword.toUtf8()));
        // Masks out the two read bits and expects neither: the group and others may not read the
        // hashes.
        QCOMPARE(users.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void addUsersAtOnceLoseNoUser() {
        QTemporaryDir dir;
        const QString users = dir.filePath(u"users"_s);
        std::vector<std::unique_ptr<QProcess>> runs;
        // All six processes are started before the first is waited for, so their updates of the
        // one file can overlap. If each read the file and wrote it back unguarded, a later write
        // could drop a user added in between.
        for (int i = 0; i < 6; ++i) {
            auto run = std::make_unique<QProcess>();
            run->start(loginServiceProgram(), {u"add-user"_s, u"--users"_s, users, u"user%1"_s.arg(i)});
            // The password goes in through standard input, which keeps it out of the process
            // arguments; QProcess holds the bytes until the program takes them.
            run->write("a password\n");
            // Gives the program an end of input after the password line.
            run->closeWriteChannel();
            runs.push_back(std::move(run));
        }
        for (const auto& run : runs) {
            QVERIFY(run->waitForFinished(60'000));
            QCOMPARE(run->exitCode(), 0);
        }
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        for (int i = 0; i < 6; ++i) {
            // A name must begin a line: either after a newline or at the very start of the file,
            // where no newline precedes it.
            QVERIFY2(stored.contains("\nuser" + QByteArray::number(i) + ":$argon2id$") ||
                         stored.startsWith("user" + QByteArray::number(i) + ":$argon2id$"),
                     stored.constData());
        }
        // Six newlines for six users: no line is doubled, and the last one is terminated too.
        QCOMPARE(stored.count('\n'), 6);
    }

    // An operator who may write the folder but cannot read the users file (its mode, or an I/O error):
    // add-user fails and the file keeps every user; it is never taken for an empty file and replaced.
    void addUserNeverDropsAFileItCannotRead() {
        QTemporaryDir dir;
        // QTemporaryDir makes its folder for the owner alone. Opening it to everyone lets the
        // other user below run the program and write here, so the file's own mode is the one
        // obstacle left.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
        // The operator runs a copy of the program from a folder it may reach, whatever this build's folder.
        const QString program = dir.filePath(u"tolvane-login-service"_s);
        QVERIFY(QFile::copy(loginServiceProgram(), program));
        const QString users = dir.filePath(u"users"_s);
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One hand-made line with a made-up hash; it has to survive byte for byte.
        const QByteArray kept = "root:0011:" + QByteArray(64, 'a') + '\n';
        file.write(kept);
        file.close();
        QProcess add;
        if (::geteuid() == 0) {
            // As root every file is readable: the operator is nobody, and the file root's alone.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            // setpriv switches to the unprivileged user and group, drops the extra groups and then
            // runs the program, so the root-only file becomes unreadable to it.
            add.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, program,
                                     u"add-user"_s, u"--users"_s, users, u"ann"_s});
        } else {
            // Without root, taking the read permission from the owner is enough: this same user
            // can write the file but not read it.
            QVERIFY(file.setPermissions(QFile::WriteOwner));
            add.start(program, {u"add-user"_s, u"--users"_s, users, u"ann"_s});
        }
        add.write("a password\n");
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(60'000));
        const QByteArray said = add.readAllStandardError();
        // Checks the reason as well as the exit code, so a failure for another cause, such as a
        // program that could not start, does not count as a pass.
        QVERIFY2(said.contains("cannot read the users file"), said.constData());
        QCOMPARE(add.exitCode(), 1);
        // The test itself needs read access again before it can compare the content.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kept);
    }

    // add-user clears the user's failed attempts where the service keeps them, and says where; before the
    // service ever ran there is no store, and it says that instead of claiming to have cleared anything.
    void addUserSaysWhatItFoundOfTheStore() {
        const auto addUser = [](const QString& users, const QString& name) {
            QProcess add;
            add.start(loginServiceProgram(), {u"add-user"_s, u"--users"_s, users, name});
            add.write("a password\n");
            add.closeWriteChannel();
            add.waitForFinished(60'000);
            return QString::fromUtf8(add.readAllStandardError());
        };
        QTemporaryDir dir;
        const QString fresh = addUser(dir.filePath(u"users"_s), u"ann"_s);
        QVERIFY2(fresh.contains(u"no attempts store at "_s + dir.filePath(u"users.attempts"_s)),
                 qPrintable(fresh));
        QVERIFY2(!fresh.contains(u"cleared"_s), qPrintable(fresh));
        const QString served = addUser(m_service.usersFile(), u"other"_s);
        QVERIFY2(
            served.contains(u"its failed attempts cleared in "_s + m_service.usersFile() + u".attempts"_s),
            qPrintable(served));
    }

    // A password reset with add-user while the service runs counts at once: the old password stops working.
    // SIGHUP reads the file again too, and serving goes on.
    void aResetCountsWhileItRuns() {
        // The name exists since initTestCase(), where its password was "x", so this replaces that
        // password.
        QVERIFY(m_service.addUser(u"other"_s, u"reset"_s));
        // No signal has been sent yet: the running service must notice the changed file by itself.
        QCOMPARE(login(u"other"_s, u"x"_s), uR"(login "Invalid username or password")"_s);
        QVERIFY(login(u"other"_s, u"reset"_s).startsWith(uR"(user "other")"_s));
        // A result of 0 says that the signal was sent, not that it was handled, so the next line
        // waits for the log.
        QCOMPARE(::kill(static_cast<pid_t>(m_service.pid()), SIGHUP), 0);
        // Still 2 users: the reset replaced the line of "other" and did not add a second one.
        QTRY_VERIFY(m_service.output().contains("users file read again: 2 users"));
        QVERIFY(login(u"demo"_s, kPassword).startsWith(uR"(user "demo")"_s));
    }

    // A supervisor's reload (SIGHUP) that comes while the service starts is held, not fatal: it serves, and
    // reads its users again once it can. (At the real cost of a hash, start-up outlasts the signal's way.)
    void aHangupWhileStartingIsHeld() {
        LoginServiceProcess service;
        QVERIFY(service.addUser(u"demo"_s, kPassword));
        QVERIFY(service.start({}, SIGHUP));
        QTRY_VERIFY(service.output().contains("users file read again: 1 users"));
        LoginDataSourceImpl dataSource(testClient(), service.host());
        QVERIFY(outcomeOf(dataSource.login(u"demo"_s, kPassword)).startsWith(uR"(user "demo")"_s));
    }

    // A command line the service cannot serve as given stops it at once, saying which option and what was
    // given, with the usage that names every option; nothing is dropped or guessed.
    void aCommandLineItCannotServeIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::addRow("not a number")
            << QStringList{u"--hash-queue"_s, u"many"_s}
            << u"option --hash-queue takes a whole number from 1 to 1000000, not 'many'"_s;
        QTest::addRow("a number and more") << QStringList{u"--port"_s, u"80x"_s} << u"option --port takes"_s;
        QTest::addRow("out of range")
            << QStringList{u"--throttle-failures"_s, u"0"_s} << u"option --throttle-failures takes"_s;
        QTest::addRow("no value at the end") << QStringList{u"--idle"_s} << u"option --idle needs a value"_s;
        QTest::addRow("no value before the next option")
            << QStringList{u"--hash-queue"_s, u"--server-timing"_s} << u"option --hash-queue needs a value"_s;
        QTest::addRow("a hash under the least cost")
            << QStringList{u"--hash-cost"_s, u"0"_s} << u"option --hash-cost takes a whole number from 1"_s;
        QTest::addRow("an unknown option")
            << QStringList{u"--throttle"_s, u"3"_s} << u"unknown option --throttle"_s;
        QTest::addRow("a budget that keeps no failure for the owners")
            << QStringList{u"--account-budget"_s, u"9"_s}
            << u"option --account-budget takes a whole number from 10"_s;
    }
    void aCommandLineItCannotServeIsRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        LoginServiceProcess refused;
        QVERIFY(!refused.start(arguments));
        QCOMPARE(refused.stop(), 2);
        const QString output = QString::fromUtf8(refused.output());
        QVERIFY2(output.contains(u"error: "_s + message), qPrintable(output));
        for (const auto* option : {"--users", "--cert", "--key", "--host", "--port", "--request-deadline",
                                   "--idle-before-first", "--idle", "--hash-queue", "--throttle-failures",
                                   "--account-budget", "--attempts", "--server-timing", "--hsts-max-age",
                                   "--hash-threads", "--attempts-afresh", "--accounts-held"}) {
            QVERIFY2(output.contains(QLatin1String(option)), option);
        }
    }

    // Declared last because it ends the shared service, and Qt Test runs the functions in declared
    // order; a test placed after it would find no server.
    void stopsCleanlyOnSigterm() {
        // Exit code 0 shows that the service handled the signal and ended in order, since a
        // process killed by it would not exit normally.
        QCOMPARE(m_service.stop(), 0);
        QVERIFY(m_service.output().contains("stopped"));
    }
};

QTEST_GUILESS_MAIN(TestLoginService)
#include "test_login_service.moc"
