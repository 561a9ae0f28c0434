#include "features/login/data/datasources/login_answer.h"
#include "features/login/data/datasources/login_datasource.h"
#include "support/login_service_process.h"
#include "support/outcome.h"
#include "support/raw_logins.h"
#include "support/test_certs.h"
#include "support/test_clients.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace tolvane;
using namespace tolvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"correct horse battery staple"_s;
const QByteArray kPath = "/quarnel/login.php";

/// The service's resident memory and its peak so far, in KiB, from /proc.
struct Memory {
    qint64 residentKiB = 0;
    qint64 peakKiB = 0;
};

Memory memoryOf(qint64 pid) {
    QFile status(u"/proc/%1/status"_s.arg(pid));
    Memory memory;
    if (!status.open(QIODevice::ReadOnly)) {
        return memory;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto value = [&] {
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
        };
        if (line.startsWith("VmRSS:")) {
            memory.residentKiB = value();
        } else if (line.startsWith("VmHWM:")) {
            memory.peakKiB = value();
        }
    }
    return memory;
}

} // namespace

// The bundled service, attacked as a hostile client would attack it: over TLS from loopback addresses, a
// fresh service for each attack, every attack bounded in bytes and time.
class TestServiceAttacks : public QObject {
    Q_OBJECT

    std::unique_ptr<LoginServiceProcess> m_service;

    /// Hashes at the least cost unless the attack is on the hashing itself: what these attacks test is
    /// reading, counting and memory.
    enum class Hashes { Cheap, Real };
    void startService(const QStringList& arguments = {}, Hashes hashes = Hashes::Cheap) {
        m_service = std::make_unique<LoginServiceProcess>(hashes == Hashes::Cheap ? u"1"_s : QString());
        QVERIFY(m_service->addUser(u"demo"_s, kPassword));
        QVERIFY(m_service->start(arguments));
    }

    QString appLogin() {
        LoginDataSourceImpl dataSource(testClient(), m_service->host());
        return outcomeOf(dataSource.login(u"demo"_s, kPassword));
    }

private slots:
    void cleanup() { m_service.reset(); }

    // Each attack writes what its generator gives, as the sent byte count grows, until it gives nothing.
    void readsNothingPastItsLimits_data() {
        QTest::addColumn<Attack>("attack");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("status");
        const QByteArray head = "POST " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        constexpr qint64 kMebibyte = qint64{1} << 20;
        // Sent whole in one go, then nothing more.
        const auto once = [](const QByteArray& bytes) {
            return Attack([bytes](qint64 sent) { return sent == 0 ? bytes : QByteArray(); });
        };
        QTest::addRow("chunked bodies of 48 MiB") << Attack([head](qint64 sent) {
            return sent == 0               ? head + "Transfer-Encoding: chunked\r\n\r\n"
                   : sent < 48 * kMebibyte ? "100000\r\n" + QByteArray(kMebibyte, 'x') + "\r\n"
                                           : QByteArray();
        }) << 3 << 411;
        QTest::addRow("30 MB of header lines") << Attack([head](qint64 sent) {
            return sent == 0           ? head
                   : sent < 30'000'000 ? (QByteArray("X-Fill: ") + QByteArray(90, 'y') + "\r\n").repeated(640)
                                       : QByteArray();
        }) << 1 << 431;
        QTest::addRow("one header line of 2 MiB") << Attack([head](qint64 sent) {
            return sent == 0              ? head + "X-Long: "
                   : sent < 2 * kMebibyte ? QByteArray(qsizetype{64} * 1024, 'z')
                                          : QByteArray();
        }) << 1 << 431;
        QTest::addRow("a body without a length")
            << once(head + "\r\n" + R"({"username":"demo","password":"x"})") << 1 << 411;
        QTest::addRow("a Content-Length over 64 KiB")
            << once(head + "Content-Length: 65537\r\n\r\n" + QByteArray(65'537, ' ')) << 1 << 413;
        QTest::addRow("a compressed body")
            << once(head + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + QByteArray(20, '\x1f'))
            << 1 << 415;
    }
    void readsNothingPastItsLimits() {
        QFETCH(Attack, attack);
        QFETCH(int, repeat);
        QFETCH(int, status);
        startService();
        const Memory before = memoryOf(m_service->pid());
        for (int i = 0; i < repeat; ++i) {
            auto socket = connectFrom(u"127.0.0.2"_s, m_service->port());
            QCOMPARE(::exchange(*socket, attack).status, status); // not std::exchange, which ADL finds too
        }
        const Memory after = memoryOf(m_service->pid());
        qInfo("resident %lld KiB -> %lld KiB, peak %lld KiB -> %lld KiB", before.residentKiB,
              after.residentKiB, before.peakKiB, after.peakKiB);
        QVERIFY2(after.peakKiB - before.residentKiB < qint64{16} * 1024,
                 "the service buffered what it refused");
        QVERIFY(appLogin().startsWith(uR"(user "demo")"_s)); // and serving goes on
    }

    void slowAndIdleClientsDoNotStarveALogin() {
        startService({u"--request-deadline"_s, u"3"_s});
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 300; ++i) {
            // Spread over many loopback addresses, as real clients are: each address has a cap of its own.
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(QHostAddress(u"127.0.1.%1"_s.arg(1 + i % 250)), 0);
            socket->connectToHost(u"127.0.0.1"_s, m_service->port());
            idle.push_back(std::move(socket));
        }
        std::vector<std::unique_ptr<QSslSocket>> slow;
        slow.reserve(64);
        for (int i = 0; i < 64; ++i) {
            slow.push_back(connectFrom(u"127.0.2.%1"_s.arg(1 + i), m_service->port()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(slow.begin(), slow.end(), [](const auto& s) { return s->isEncrypted(); }), 20'000);
        // Each sends its request head a byte at a time, one byte every 2 s.
        const QByteArray head =
            "POST " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
        qsizetype position = 0;
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            for (const auto& socket : slow) {
                socket->write(head.mid(position, 1));
            }
            ++position;
        });
        trickle.start(2000);

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(appLogin().startsWith(uR"(user "demo")"_s));
        qInfo("a login took %lld ms beside 64 slow and 300 idle connections", elapsed.elapsed());
        QVERIFY2(elapsed.elapsed() < 1000, "the login waited behind slow or idle clients");

        // The deadline cuts the slow ones, however steadily they trickle, and the idle ones too.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(slow.begin(), slow.end(),
                         [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }),
            8'000);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(idle.begin(), idle.end(),
                         [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }),
            8'000);
        trickle.stop();
    }

    void throttlesGuessing() {
        startService();
        const quint16 port = m_service->port();
        // One address guessing: ten refusals, then 429 with Retry-After, for a known user and an unknown one
        // alike.
        RawAnswer known;
        RawAnswer unknown;
        for (int i = 0; i < 11; ++i) {
            known = rawLogin(u"127.0.3.1"_s, port, u"demo"_s, u"guess %1"_s.arg(i));
            unknown = rawLogin(u"127.0.3.2"_s, port, u"nobody"_s, u"guess %1"_s.arg(i));
            QCOMPARE(known.status, i < 10 ? 200 : 429);
            QCOMPARE(unknown.status, known.status);
            QCOMPARE(unknown.body, known.body);
        }
        const int retryAfter = headerOf(known, "Retry-After").toInt();
        QVERIFY2(retryAfter >= 1 && retryAfter <= 60, headerOf(known, "Retry-After").constData());
        QCOMPARE(headerOf(unknown, "Retry-After").isEmpty(), false);
        // Even the right password waits at that address.
        QCOMPARE(rawLogin(u"127.0.3.1"_s, port, u"demo"_s, kPassword).status, 429);
    }

    // One account guessed from a new address every time, as a botnet would: a few are checked, then every
    // address gets 429 with Retry-After; the owner, where it signed in before, still signs in. A name that
    // does not exist is answered exactly alike.
    void guessingOneAccountFromManyAddresses_data() {
        QTest::addColumn<QString>("username");
        QTest::addRow("a user") << u"demo"_s;
        QTest::addRow("a name nobody has") << u"nobody"_s;
    }
    void guessingOneAccountFromManyAddresses() {
        QFETCH(QString, username);
        startService();
        const quint16 port = m_service->port();
        const bool known = username == u"demo"_s;
        if (known) {
            QCOMPARE(rawLogin(u"127.0.10.1"_s, port, username, kPassword).status, 200);
        }
        int checked = 0;
        int throttled = 0;
        for (int i = 0; i < 200; ++i) {
            const RawAnswer answer =
                rawLogin(u"127.0.11.%1"_s.arg(1 + i % 250), port, username, u"guess %1"_s.arg(i));
            if (answer.status == 200) {
                QVERIFY(answer.body.contains("Invalid username or password"));
                ++checked;
            } else {
                QCOMPARE(answer.status, 429);
                const int retryAfter = headerOf(answer, "Retry-After").toInt();
                QVERIFY2(retryAfter >= 1, headerOf(answer, "Retry-After").constData());
                ++throttled;
            }
        }
        qInfo("200 guesses for %s from 200 addresses: %d checked, %d throttled", qPrintable(username),
              checked, throttled);
        QVERIFY2(checked <= 20, QByteArray::number(checked).constData());
        QCOMPARE(checked + throttled, 200);
        if (known) {
            const RawAnswer owner = rawLogin(u"127.0.10.1"_s, port, username, kPassword);
            QCOMPARE(owner.status, 200);
            QVERIFY(owner.body.contains(R"("status":"OK")"));
            QCOMPARE(headerOf(owner, "Cache-Control"), "no-store");
        }
    }

    // A flood of guesses at one account, each from a new address, until the account makes them wait; then the
    // service is killed and started again as it was. The wait holds, nothing comes back to the guessers,
    // and the owner, from where it signed in before the flood, still signs in.
    void aRestartForgetsNothing() {
        startService({u"--throttle-failures"_s, u"3"_s});
        QCOMPARE(rawLogin(u"127.0.15.1"_s, m_service->port(), u"demo"_s, kPassword).status, 200);
        int address = 0;
        int checked = 0;
        int retryAfter = 0;
        QElapsedTimer patience;
        patience.start();
        while (patience.elapsed() < 30'000) {
            QTest::qWait(retryAfter * 1000); // as the guessers are told
            std::vector<Attempt> flood;
            for (int i = 0; i < 10; ++i) {
                flood.push_back({u"127.0.16.%1"_s.arg(++address), u"demo"_s, u"guess"_s});
            }
            for (const RawAnswer& answer : loginsAtOnce(m_service->port(), flood)) {
                checked += answer.status == 200;
                retryAfter = std::max(retryAfter, headerOf(answer, "Retry-After").toInt());
            }
            if (retryAfter >= 8) {
                break;
            }
        }
        QVERIFY2(retryAfter >= 8, QByteArray::number(retryAfter).constData());
        m_service->kill();
        QVERIFY(m_service->start({u"--throttle-failures"_s, u"3"_s}));
        const RawAnswer next = rawLogin(u"127.0.16.250"_s, m_service->port(), u"demo"_s, u"guess"_s);
        qInfo("%d guesses checked before the kill, Retry-After %d s; after the restart: %d, Retry-After %s",
              checked, retryAfter, next.status, headerOf(next, "Retry-After").constData());
        QCOMPARE(next.status, 429);
        QVERIFY(headerOf(next, "Retry-After").toInt() >= 1 &&
                headerOf(next, "Retry-After").toInt() <= retryAfter);
        const RawAnswer owner = rawLogin(u"127.0.15.1"_s, m_service->port(), u"demo"_s, kPassword);
        QCOMPARE(owner.status, 200);
        QVERIFY(owner.body.contains(R"("status":"OK")"));
    }

    // Guesses sent at once from one address are counted as they are let through, not after their hashes.
    void guessesAtOnceNeverPassTheLimit() {
        startService();
        std::vector<Attempt> attempts;
        attempts.reserve(30);
        for (int i = 0; i < 30; ++i) {
            attempts.push_back({u"127.0.6.1"_s, u"demo"_s, u"guess %1"_s.arg(i)});
        }
        const auto answers = loginsAtOnce(m_service->port(), attempts);
        QCOMPARE(countOf(answers, 200), 10);
        QCOMPARE(countOf(answers, 429), 20);
    }

    // A family signing in to three accounts from twenty homes at once, each home on a kept connection, each
    // signing in to each account in turn: more networks sign in to each account at once than keep standing
    // on it (8), and every right password signs in, never refused for another's still being checked.
    void ownersAtOnceAreNeverRefusedForEachOther() {
        startService();
        QVERIFY(m_service->addUser(u"ann"_s, kPassword));
        QVERIFY(m_service->addUser(u"bob"_s, kPassword));
        QStringList homes;
        for (int i = 1; i <= 20; ++i) {
            homes.append(u"127.0.40.%1"_s.arg(i));
        }
        const std::vector<int> statuses =
            keptLogins(m_service->port(), homes, 50, {u"demo"_s, u"ann"_s, u"bob"_s}, kPassword);
        const auto signedIn = std::count(statuses.begin(), statuses.end(), 200);
        qInfo("%lld of %lld right-password logins signed in", static_cast<long long>(signedIn),
              static_cast<long long>(statuses.size()));
        QCOMPARE(statuses.size(), std::size_t{1000});
        QCOMPARE(signedIn, 1000);
    }

    // The store at its smallest bound (one bucket for every name that is not a user), filled by guesses at
    // made-up names: nobody is refused for want of room. The owner signs in from where it did before; a
    // user who never failed, from a new network, meets a stranger's wait (not an hour), the same wait as a
    // name nobody has, so the answers tell the two apart no more than before.
    void aFullStoreRefusesNobody() {
        startService({u"--accounts-held"_s, u"1"_s, u"--throttle-failures"_s, u"3"_s});
        QVERIFY(m_service->addUser(u"ann"_s, kPassword));
        const quint16 port = m_service->port();
        QCOMPARE(rawLogin(u"127.0.41.1"_s, port, u"demo"_s, kPassword).status, 200);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rawLogin(u"127.0.42.%1"_s.arg(1 + i), port, u"made up %1"_s.arg(i), u"x"_s).status, 200);
        }
        const RawAnswer filled = rawLogin(u"127.0.42.10"_s, port, u"made up 9"_s, u"x"_s);
        QCOMPARE(filled.status, 429);
        QCOMPARE(rawLogin(u"127.0.41.1"_s, port, u"demo"_s, kPassword).status, 200);
        const RawAnswer user = rawLogin(u"127.0.43.1"_s, port, u"ann"_s, kPassword);
        const RawAnswer nobody = rawLogin(u"127.0.43.2"_s, port, u"nobody"_s, kPassword);
        qInfo("filled: %s s; a user who never failed: %d, %s s; a name nobody has: %d, %s s",
              headerOf(filled, "Retry-After").constData(), user.status,
              headerOf(user, "Retry-After").constData(), nobody.status,
              headerOf(nobody, "Retry-After").constData());
        QCOMPARE(user.status, 429);
        QCOMPARE(nobody.status, 429);
        QCOMPARE(headerOf(user, "Retry-After"), headerOf(nobody, "Retry-After"));
        QVERIFY(headerOf(user, "Retry-After").toInt() < 3600);
    }

    // Names as long as a body allows, from many addresses: the service keeps no more for them than for
    // short ones.
    void longNamesFromManyAddressesCostNoMemory() {
        // Room for every round's 30 at once (they have failed before), and the two hashing threads whose
        // memory the bound was set for, whatever the machine.
        startService({u"--hash-queue"_s, u"64"_s, u"--hash-threads"_s, u"2"_s});
        const auto round = [&](int from, int count, qsizetype nameBytes) {
            std::vector<Attempt> attempts;
            for (int i = from; i < from + count; ++i) {
                attempts.push_back({u"127.0.7.%1"_s.arg(1 + i % 100),
                                    QString(nameBytes, QChar(u'a' + i % 26)) + QString::number(i), u"x"_s});
            }
            const auto answers = loginsAtOnce(m_service->port(), attempts);
            return countOf(answers, 200);
        };
        // The hashing threads, their memory and the allocator's pools for long requests are there before
        // measuring.
        QCOMPARE(round(600, 30, qsizetype{60} * 1024), 30);
        const Memory before = memoryOf(m_service->pid());
        for (int from = 0; from < 600; from += 30) {
            QCOMPARE(round(from, 30, qsizetype{60} * 1024), 30);
        }
        const Memory after = memoryOf(m_service->pid());
        qInfo("resident %lld KiB -> %lld KiB after 600 failures with 60 KiB names", before.residentKiB,
              after.residentKiB);
        QVERIFY2(after.residentKiB - before.residentKiB < qint64{16} * 1024,
                 "the service kept what clients sent");
        QVERIFY(appLogin().startsWith(uR"(user "demo")"_s));
    }

    // Many hashes asked for at once: each login is answered, the ones past the queue at once with 503 and
    // Retry-After, and time in the queue does not count against a request's own deadline.
    void aFloodOfLoginsLeavesNoneUnanswered_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("logins");
        QTest::addColumn<bool>("someBusy");
        QTest::addRow("past a short queue") << u"8"_s << 48 << true;
        // 75 of its 100 places are open to clients without standing on the account they ask for: all of
        // these.
        QTest::addRow("a long queue, waiting past the deadline") << u"100"_s << 74 << false;
    }
    void aFloodOfLoginsLeavesNoneUnanswered() {
        QFETCH(QString, queue);
        QFETCH(int, logins);
        QFETCH(bool, someBusy);
        // Hashes that take long enough for the queue to wait past the deadline.
        startService({u"--hash-queue"_s, queue, u"--request-deadline"_s, u"1"_s}, Hashes::Real);
        std::vector<Attempt> attempts;
        attempts.reserve(static_cast<std::size_t>(logins));
        for (int i = 0; i < logins; ++i) {
            attempts.push_back({u"127.0.8.%1"_s.arg(1 + i), u"name %1"_s.arg(i), u"x"_s});
        }
        attempts.push_back({u"127.0.9.1"_s, u"demo"_s, kPassword});
        const auto answers = loginsAtOnce(m_service->port(), attempts);
        QCOMPARE(countOf(answers, 0), 0);
        QCOMPARE(countOf(answers, 200) + countOf(answers, 503), logins + 1);
        QCOMPARE(countOf(answers, 503) > 0, someBusy);
        for (const RawAnswer& answer : answers) {
            if (answer.status == 503) {
                QCOMPARE(headerOf(answer, "Retry-After"), "1");
            }
        }
        QVERIFY(appLogin().startsWith(uR"(user "demo")"_s));
    }

    // A flood of guesses, each from an address never seen before (so none has failed) and each at an account
    // of its own (so no account's limit stops it), fills the hash queue past its end; the account's owner,
    // from the address it signed in from before, still gets a place in the share kept for clients with
    // standing on the account they ask for, and signs in.
    void aFloodOfGuessesLeavesRoomForOthers() {
        startService({u"--hash-queue"_s, u"8"_s}, Hashes::Real); // hashes long enough to hold the queue full
        const quint16 port = m_service->port();
        QCOMPARE(rawLogin(u"127.0.13.1"_s, port, u"demo"_s, kPassword).status, 200); // the owner, earlier
        constexpr int kGuesses = 48;
        int answered = 0; // outlives the sockets, whose last disconnect counts
        std::vector<std::unique_ptr<QSslSocket>> flood;
        for (int i = 0; i < kGuesses; ++i) {
            flood.push_back(connectFrom(u"127.0.12.%1"_s.arg(1 + i), port));
            QObject::connect(flood.back().get(), &QSslSocket::disconnected, [&answered] { ++answered; });
        }
        auto owner = connectFrom(u"127.0.13.1"_s, port);
        QTRY_VERIFY_WITH_TIMEOUT(
            owner->isEncrypted() &&
                std::all_of(flood.begin(), flood.end(), [](const auto& s) { return s->isEncrypted(); }),
            20'000);
        for (int i = 0; i < kGuesses; ++i) {
            flood[static_cast<std::size_t>(i)]->write(loginRequest(u"name %1"_s.arg(i), u"guess"_s));
        }
        // The queue is full once those past it have their 503s.
        QTRY_VERIFY_WITH_TIMEOUT(answered >= kGuesses - 8, 20'000);
        QByteArray received;
        QObject::connect(owner.get(), &QSslSocket::readyRead, [&] { received += owner->readAll(); });
        owner->write(loginRequest(u"demo"_s, kPassword));
        QTRY_VERIFY_WITH_TIMEOUT(owner->state() == QAbstractSocket::UnconnectedState, 20'000);
        const RawAnswer answer = parseAnswer(received + owner->readAll());
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.contains(R"("status":"OK")"));
    }

    // 50 connections, each from an address of its own, pipelining 1,000 requests that are no logins and
    // never reading an answer: each is answered once and closed, counted against its client, and the loop
    // stays free for logins. A login from a new address answers within a second, and the log grows by a
    // line a connection or so, not a line a request.
    void pipelinedJunkLeavesTheLoopToLogins() {
        startService();
        const quint16 port = m_service->port();
        const qsizetype logged = m_service->output().count('\n');
        QByteArray junk;
        for (int i = 0; i < 1000; ++i) {
            junk += "POST " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n[1,2]";
        }
        std::vector<std::unique_ptr<QSslSocket>> pipes;
        for (int i = 1; i <= 50; ++i) {
            pipes.push_back(connectFrom(u"127.0.44.%1"_s.arg(i), port));
            QSslSocket* pipe = pipes.back().get();
            QObject::connect(pipe, &QSslSocket::encrypted, pipe, [pipe, &junk] { pipe->write(junk); });
            pipe->setReadBufferSize(1); // never reads what comes
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(pipes.begin(), pipes.end(),
                        [](const auto& pipe) { return pipe->isEncrypted() && pipe->bytesToWrite() == 0; }) ||
                std::any_of(
                    pipes.begin(), pipes.end(),
                    [](const auto& pipe) { return pipe->state() == QAbstractSocket::UnconnectedState; }),
            20'000);
        QElapsedTimer elapsed;
        elapsed.start();
        const RawAnswer login = rawLogin(u"127.0.45.1"_s, port, u"demo"_s, kPassword);
        const qint64 took = elapsed.elapsed();
        QTest::qWait(1000);
        const qsizetype lines = m_service->output().count('\n') - logged;
        qInfo("a login beside 50 pipelining connections: %lld ms; %lld log lines",
              static_cast<long long>(took), static_cast<long long>(lines));
        QCOMPARE(login.status, 200);
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY2(lines <= 60, qPrintable(QString::number(lines)));
    }

    // A crowd of connections from one address that never send a request (an office behind one NAT, each
    // app with its connection ready; or an attacker): past the address's cap the oldest idle ones give way,
    // and a login from there is answered.
    void anIdleCrowdGivesWayToALogin() {
        startService();
        std::vector<std::unique_ptr<QSslSocket>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(connectFrom(u"127.0.14.1"_s, m_service->port()));
            QVERIFY(idle.back()->waitForEncrypted(10'000)); // one after another: each is the newest
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(idle.begin(), idle.end(),
                          [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; }) <= 32,
            5'000);
        QElapsedTimer elapsed;
        elapsed.start();
        const RawAnswer answer = rawLogin(u"127.0.14.1"_s, m_service->port(), u"demo"_s, kPassword);
        qInfo("a login beside 40 idle connections from its address: %lld ms", elapsed.elapsed());
        QCOMPARE(answer.status, 200);
        QVERIFY(elapsed.elapsed() < 3000);
        // The newest of the crowd are the ones still open.
        QCOMPARE(idle.back()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(idle.front()->state(), QAbstractSocket::UnconnectedState);
    }

    // A busy crowd: 40 addresses of one network hold 26 connections each (1,040, past the 1,000 the service
    // serves in all), each having finished its handshake and sent one byte; each one the service drops is
    // renewed. Logins from new addresses of other networks are answered, well before the request deadline:
    // room is made in the crowd, whose requests never come, not by closing a newcomer in its handshake.
    void aBusyCrowdGivesWayToNewcomers() {
        rlimit files{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &files) == 0);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur >= 2048);
        startService();
        std::vector<std::unique_ptr<QSslSocket>> crowd;
        int renewals = 0;
        // Declared last, so gone first: the crowd's handlers and renewals go with it, before what they use.
        QObject renewing;
        std::function<void(int)> join = [&](int address) {
            auto socket = connectFrom(u"127.0.30.%1"_s.arg(address), m_service->port());
            QSslSocket* raw = socket.get();
            connect(raw, &QSslSocket::encrypted, raw, [raw] { raw->write("P"); });
            connect(raw, &QSslSocket::disconnected, &renewing, [&, address] {
                if (renewals < 4000) {
                    ++renewals;
                    QTimer::singleShot(0, &renewing, [&, address] { join(address); });
                }
            });
            crowd.push_back(std::move(socket));
        };
        for (int round = 0; round < 26; ++round) {
            for (int address = 1; address <= 40; ++address) {
                join(address);
            }
            QTest::qWait(50);
        }
        const auto standing = [&] {
            return std::count_if(crowd.begin(), crowd.end(), [](const auto& s) { return s->isEncrypted(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(standing() >= 990, 20'000);
        QTest::qWait(2500); // past the time a request has to come whole
        for (int login = 1; login <= 5; ++login) {
            // The login runs beside the crowd, which goes on renewing while the login shakes hands.
            QElapsedTimer elapsed;
            elapsed.start();
            auto socket = connectFrom(u"127.0.41.%1"_s.arg(login), m_service->port());
            QByteArray received;
            connect(socket.get(), &QSslSocket::encrypted, socket.get(),
                    [&socket] { socket->write(loginRequest(u"demo"_s, kPassword)); });
            connect(socket.get(), &QSslSocket::readyRead, socket.get(),
                    [&] { received += socket->readAll(); });
            QTRY_VERIFY_WITH_TIMEOUT(socket->state() == QAbstractSocket::UnconnectedState, 10'000);
            const RawAnswer answer = parseAnswer(received);
            qInfo("login %d from a new network beside the crowd (%lld standing, %d renewed): status %d in "
                  "%lld ms",
                  login, static_cast<long long>(standing()), renewals, answer.status, elapsed.elapsed());
            QCOMPARE(answer.status, 200);
            QVERIFY(elapsed.elapsed() < 5000); // well before the 10 s deadline: not reset, not left waiting
        }
    }

    void speaksTls12AtTheLeast() {
        startService();
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        auto old = connectFrom(u"127.0.0.1"_s, m_service->port(), QSsl::TlsV1_1);
        QT_WARNING_POP
        QVERIFY(!old->waitForEncrypted(5000));
        const RawAnswer answer = [&] {
            auto socket = connectFrom(u"127.0.0.1"_s, m_service->port(), QSsl::TlsV1_2);
            return exchangeOnce(*socket, loginRequest(u"demo"_s, kPassword));
        }();
        QCOMPARE(answer.status, 200);
        // What the operator has not chosen to tell is not told.
        QCOMPARE(headerOf(answer, "Strict-Transport-Security"), QByteArray());
        QCOMPARE(headerOf(answer, "Server-Timing"), QByteArray());
        // TLS 1.2 with CBC ciphers only (no AEAD): refused at the handshake.
        auto cbc = connectFrom(u"127.0.0.1"_s, m_service->port(), QSsl::TlsV1_2);
        auto ssl = cbc->sslConfiguration();
        QList<QSslCipher> ciphers;
        for (const char* name : {"ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA", "ECDHE-RSA-AES128-SHA256",
                                 "ECDHE-RSA-AES256-SHA384", "AES128-SHA", "AES256-SHA256"}) {
            if (const QSslCipher cipher(QString::fromLatin1(name)); !cipher.isNull()) {
                ciphers.append(cipher);
            }
        }
        QVERIFY(!ciphers.isEmpty());
        ssl.setCiphers(ciphers);
        cbc->abort();
        cbc->setSslConfiguration(ssl);
        cbc->connectToHostEncrypted(u"127.0.0.1"_s, m_service->port());
        QVERIFY(!cbc->waitForEncrypted(5000));
    }

    // A long path is logged cut short, with a mark, so a client cannot make each line 64 KiB.
    void aLongPathIsLoggedShort() {
        startService();
        auto socket = connectFrom(u"127.0.0.1"_s, m_service->port());
        const QByteArray path = "/" + QByteArray(15'000, 'p');
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        QCOMPARE(exchangeOnce(*socket, request).status, 404);
        QTRY_VERIFY(m_service->output().contains(" 404 "));
        const auto lines = m_service->output().split('\n');
        const auto line = *std::find_if(lines.begin(), lines.end(),
                                        [](const QByteArray& l) { return l.contains(" 404 "); });
        QVERIFY2(line.size() < 512, line.left(512).constData());
        QVERIFY(line.contains("...(15001 bytes)"));
    }

    // A path that spells a line break, or one that forges a whole log line, is still one line of the log.
    void oneRequestIsOneLogLine() {
        startService();
        const QByteArray forged =
            kPath + "%0A2026-01-01T00:00:00Z%20127.0.0.9%20POST%20/quarnel/login.php%20200%20signed%20in";
        auto socket = connectFrom(u"127.0.0.1"_s, m_service->port());
        const QByteArray request = "GET " + forged + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        QCOMPARE(exchangeOnce(*socket, request).status, 404);
        QTRY_VERIFY(m_service->output().contains(" 404 "));
        const auto lines = m_service->output().split('\n');
        const auto logged = std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) {
            return line.contains("signed in") || line.contains(" 404 ");
        });
        QCOMPARE(logged, 1);
    }
};

QTEST_GUILESS_MAIN(TestServiceAttacks)
#include "test_service_attacks.moc"
