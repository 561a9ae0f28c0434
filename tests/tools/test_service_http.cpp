#include "answer.h"
#include "attempt_store.h"
#include "log_text.h"
#include "login_decision.h"
#include "old_form_line.h"
#include "request_reading.h"
#include "users_files.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>

using namespace login_service;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// The parser after it has read this head (and whatever of a body follows it).
std::unique_ptr<RequestParser> headOf(const std::string& head) {
    auto parser = std::make_unique<RequestParser>();
    // Parsing stops at the end of the head, so a row may declare 65536 bytes of body without
    // supplying them.
    parser->eager(false);
    boost::system::error_code ec;
    // The error is dropped here; the caller finds out through is_header_done() whether the head
    // was read to its end.
    parser->put(boost::asio::buffer(head), ec);
    return parser;
}

QByteArray field(const Response& response, http::field name) {
    // A field that is absent reads as an empty view, so comparing with an empty QByteArray is how
    // the tests assert that a header was not sent. The size is passed along because the view need
    // not end in a null.
    const auto value = response[name];
    return {value.data(), qsizetype(value.size())};
}

std::string loginBody(const std::string& username, const std::string& password) {
    // Nothing is escaped, so a name or password holding a quote or a backslash would break the
    // JSON.
    return R"({"username":")" + username + R"(","password":")" + password + R"("})";
}

/// The login decision with a hashing pool of one thread that the test holds still until it lets go, and an
/// event loop the test runs: what waits for a hash stays waiting, and what is decided at once shows at once.
/// A users file holding lines, then ann (password "pw").
std::string withUsers(const std::string& path, const QByteArray& lines) {
    login_service::test::writeFile(QString::fromStdString(path), lines);
    (void)Credentials::addUser(path, "ann", "pw");
    return path;
}

struct Decisions {
    QTemporaryDir dir;
    std::string users = dir.filePath(QStringLiteral("users")).toStdString();
    Credentials credentials;
    std::string attempts = dir.filePath(QStringLiteral("users.attempts")).toStdString();
    Throttle throttle{
        [] {
            Throttle::Settings settings;
            settings.restAfterFailure = 100ms;
            return settings;
        }(),
        std::make_unique<AttemptStore>(attempts, ServiceClock(), AccountLimits{}, AttemptStore::Options{})};
    boost::asio::thread_pool pool{1};
    std::promise<void> go;
    boost::asio::io_context io;
    boost::asio::thread_pool counting{1};
    std::promise<void> countingGo;
    LoginDecision logins;
    std::vector<std::optional<Answer>> answers;

    /// With countingHeld, the throttle is asked on a thread of its own that the test also holds still until
    /// letCountingGo(); otherwise on the loop, at once.
    explicit Decisions(std::size_t queue, const QByteArray& lines = {}, bool countingHeld = false)
        : credentials(Credentials::load(withUsers(users, lines))),
          logins(ServerLimits{.maxPendingHashes = queue}, credentials, throttle, pool,
                 countingHeld ? boost::asio::any_io_executor(counting.get_executor())
                              : boost::asio::any_io_executor(io.get_executor())) {
        boost::asio::post(pool, [held = go.get_future()] { held.wait(); });
        boost::asio::post(counting, [held = countingGo.get_future()] { held.wait(); });
        if (!countingHeld) {
            letCountingGo();
        }
    }
    ~Decisions() {
        letGo();
        letCountingGo();
    }
    Decisions(const Decisions&) = delete;
    Decisions& operator=(const Decisions&) = delete;

    /// Starts a login; runs the loop until everything waits. Its index in answers.
    std::size_t login(const std::string& client, const std::string& username, const std::string& password) {
        const std::size_t index = answers.size();
        answers.emplace_back();
        boost::asio::co_spawn(
            io,
            [this, index, client, body = loginBody(username, password)]() -> boost::asio::awaitable<void> {
                answers[index] = co_await logins.decide(body, client);
            },
            boost::asio::detached);
        io.restart();
        io.poll();
        return index;
    }
    void letGo() {
        try {
            go.set_value();
        } catch (const std::future_error&) {
        }
    }
    void letCountingGo() {
        try {
            countingGo.set_value();
        } catch (const std::future_error&) {
        }
    }
    /// Runs the loop until done() holds, for at most 10 s; whether it came to hold.
    bool runUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    /// Lets the pool go and runs until every login has its answer.
    void finish() {
        letGo();
        io.restart();
        io.run_for(std::chrono::seconds(60));
    }
    /// client signs in to username as the throttle sees it.
    void signIn(const std::string& client, const std::string& username) {
        const auto admitted = throttle.attempt(client, username, true);
        QVERIFY(admitted.counted);
        QVERIFY(throttle.settle(client, admitted, true));
    }
    [[nodiscard]] int status(std::size_t index) const {
        return answers[index] ? static_cast<int>(answers[index]->status) : 0;
    }
};

} // namespace

// The service's HTTP pieces apart from any socket: what a head alone decides, the login decision, and the
// response an answer becomes.
class TestServiceHttp : public QObject {
    Q_OBJECT

private slots:
    void theHeadDecidesWhatItCan_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status"); // 0: the body is read
        // The blank line that ends a head is left out, so rows can append their own headers before
        // closing it.
        const QByteArray post = "POST /quarnel/login.php HTTP/1.1\r\nHost: x\r\n";
        QTest::addRow("a login") << post + "Content-Length: 2\r\n\r\n" << 0;
        // 65536 is the last length accepted under the default limit; the row with 65537 gets 413.
        QTest::addRow("the largest body") << post + "Content-Length: 65536\r\n\r\n" << 0;
        QTest::addRow("identity encoding") << post + "Content-Encoding: Identity\r\nContent-Length: 2\r\n\r\n"
                                           << 0;
        QTest::addRow("another path") << QByteArray("POST /login HTTP/1.1\r\nContent-Length: 2\r\n\r\n")
                                      << int(http::status::not_found);
        QTest::addRow("the path with a query")
            << QByteArray("POST /quarnel/login.php?a=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n")
            << int(http::status::not_found);
        // This head has no Content-Length either, yet 405 is expected and not 411: the method is
        // judged before the length.
        QTest::addRow("GET") << QByteArray("GET /quarnel/login.php HTTP/1.1\r\n\r\n")
                             << int(http::status::method_not_allowed);
        QTest::addRow("no length") << post + "\r\n" << int(http::status::length_required);
        QTest::addRow("chunked") << post + "Transfer-Encoding: chunked\r\n\r\n"
                                 << int(http::status::length_required);
        QTest::addRow("one byte too large") << post + "Content-Length: 65537\r\n\r\n"
                                            << int(http::status::payload_too_large);
        QTest::addRow("compressed") << post + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n"
                                    << int(http::status::unsupported_media_type);
    }
    void theHeadDecidesWhatItCan() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        const auto parser = headOf(head.toStdString());
        QVERIFY(parser->is_header_done());
        const auto answer = checkHead(*parser, ServerLimits{}.maxBodyBytes);
        QCOMPARE(answer ? int(answer->status) : 0, status);
        if (answer) {
            QVERIFY(!answer->readWhole); // an early answer closes the connection
        }
    }

    void anAnswerBecomesItsResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<bool>("keepAlive");
        QTest::addColumn<QByteArray>("allow");
        QTest::addRow("signed in, kept alive") << 200 << 0 << true << QByteArray();
        QTest::addRow("throttled") << 429 << 30 << true << QByteArray();
        QTest::addRow("busy, closing") << 503 << 1 << false << QByteArray();
        // The Answer built below carries no method list, so the Allow header has to follow from
        // the 405 status.
        QTest::addRow("not allowed") << 405 << 0 << false << QByteArray("POST");
    }
    void anAnswerBecomesItsResponse() {
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        QFETCH(bool, keepAlive);
        QFETCH(QByteArray, allow);
        Answer answer{http::status(status), R"({"status":"x"})", "outcome", std::chrono::seconds(retryAfter)};
        // A hashing time is set although the default headers are used, so the empty Server-Timing
        // below shows it is withheld, not merely unknown.
        answer.hashing = 41'302us;
        const Response response = responseTo(answer, keepAlive, 42'017us, ResponseHeaders{});
        QCOMPARE(int(response.result()), status);
        QCOMPARE(response.body(), R"({"status":"x"})");
        // {"status":"x"} is 14 bytes long.
        QCOMPARE(field(response, http::field::content_length), QByteArray("14"));
        QCOMPARE(field(response, http::field::content_type), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(field(response, http::field::cache_control), QByteArray("no-store"));
        // Nothing the operator has not asked for.
        QCOMPARE(field(response, http::field::strict_transport_security), QByteArray());
        QCOMPARE(QByteArray::fromStdString(std::string(response["Server-Timing"])), QByteArray());
        QCOMPARE(field(response, http::field::retry_after),
                 retryAfter > 0 ? QByteArray::number(retryAfter) : QByteArray());
        QCOMPARE(field(response, http::field::allow), allow);
        QCOMPARE(response.keep_alive(), keepAlive);
        // Beast writes HTTP/1.1 as 11; in that version a connection stays open unless the response
        // says close.
        QCOMPARE(response.version(), 11U);
    }

    void theOperatorChoosesWhatElseIsSaid_data() {
        QTest::addColumn<bool>("serverTiming");
        QTest::addColumn<int>("hstsMaxAge");
        QTest::addColumn<QByteArray>("timing");
        QTest::addColumn<QByteArray>("hsts");
        // Times are given in microseconds and printed in milliseconds with three decimals: 41302
        // becomes 41.302. A max age of 0 leaves the HSTS header out.
        QTest::addRow("timing") << true << 0 << QByteArray("hash;dur=41.302, total;dur=42.017")
                                << QByteArray();
        QTest::addRow("hsts for a day") << false << 86'400 << QByteArray() << QByteArray("max-age=86400");
        QTest::addRow("both") << true << 300 << QByteArray("hash;dur=41.302, total;dur=42.017")
                              << QByteArray("max-age=300");
    }
    void theOperatorChoosesWhatElseIsSaid() {
        QFETCH(bool, serverTiming);
        QFETCH(int, hstsMaxAge);
        QFETCH(QByteArray, timing);
        QFETCH(QByteArray, hsts);
        Answer answer{http::status::ok, "{}", "outcome"};
        answer.hashing = 41'302us;
        const Response response =
            responseTo(answer, true, 42'017us, {serverTiming, std::chrono::seconds(hstsMaxAge)});
        QCOMPARE(QByteArray::fromStdString(std::string(response["Server-Timing"])), timing);
        QCOMPARE(field(response, http::field::strict_transport_security), hsts);
    }

    // A queue of N takes N and answers the next at once (its owners', who may take every place).
    void theQueueTakesItsBoundAndNoMore() {
        Decisions decisions(4);
        for (int i = 0; i < 4; ++i) {
            const std::string client = "10.0.0." + std::to_string(i);
            decisions.signIn(client, "ann");
        }
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(decisions.status(decisions.login("10.0.0." + std::to_string(i), "ann", "wrong")), 0);
        }
        QCOMPARE(decisions.logins.pending(), std::size_t{4});
        const auto fifth = decisions.login("10.0.0.9", "ann", "pw");
        QCOMPARE(decisions.status(fifth), 503);
        QCOMPARE(decisions.answers[fifth]->retryAfter, 1s);
        decisions.finish();
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(decisions.answers[i]->outcome, "refused");
        }
        QCOMPARE(decisions.logins.pending(), std::size_t{0});
    }

    // The queue keeps a share for clients with standing on the account they ask for: guesses from fresh
    // addresses (none of which ever failed), and a client with standing on another account (its own), fill
    // only the rest. The account's owner, from where it signed in before, still gets a place, also when the
    // guesses all arrive before the throttle has counted any of them (a guess on its way to a refusal never
    // sits in a kept place).
    void theOwnersShareIsTheirs_data() {
        QTest::addColumn<bool>("countedLate");
        QTest::addRow("each counted as it comes") << false;
        QTest::addRow("all there before any is counted") << true;
    }
    void theOwnersShareIsTheirs() {
        QFETCH(bool, countedLate);
        Decisions decisions(8, {}, countedLate);
        QCOMPARE(ServerLimits{.maxPendingHashes = 8}.placesForOthers(), std::size_t{6});
        for (const auto& [client, user] : {std::pair{"10.0.2.1", "ann"}, std::pair{"10.0.9.1", "bob"}}) {
            decisions.signIn(client, user); // standing on its own account from now on
        }
        std::vector<std::size_t> guesses;
        for (int i = 0; i < 10; ++i) {
            guesses.push_back(decisions.login("10.0.1." + std::to_string(i), "ann", "guess"));
        }
        const auto elsewhere = decisions.login("10.0.9.1", "ann", "guess"); // its standing is on bob
        const auto owner = decisions.login("10.0.2.1", "ann", "pw");
        decisions.letCountingGo();
        // Every request decided, or waiting for its hash in a place.
        QVERIFY(decisions.runUntil([&] {
            return decisions.logins.pending() + static_cast<std::size_t>(std::count_if(
                                                    decisions.answers.begin(), decisions.answers.end(),
                                                    [](const auto& answer) { return answer.has_value(); })) ==
                   decisions.answers.size();
        }));
        QCOMPARE(std::count_if(guesses.begin(), guesses.end(),
                               [&](std::size_t guess) { return decisions.status(guess) == 503; }),
                 4);
        QCOMPARE(decisions.status(elsewhere), 503);
        QCOMPARE(decisions.status(owner), 0); // waiting for its hash, in the kept share
        decisions.finish();
        QCOMPARE(decisions.answers[owner]->outcome, "signed in");
    }

    // The right password while another writer holds the users file for longer than an upgrade waits: 503,
    // in about that wait, never a hang; and the owner is not counted as a guesser for it.
    void aUsersFileHeldElsewhereAnswersBusy() {
        Decisions decisions(4, login_service::test::oldFormLine("old", "old secret"));
        const int held = ::open((decisions.users + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto login = decisions.login("10.0.3.1", "old", "old secret");
        decisions.finish();
        ::close(held);
        QCOMPARE(decisions.status(login), 503);
        QCOMPARE(decisions.answers[login]->retryAfter, 1s);
        QVERIFY(elapsed.elapsed() < Credentials::upgradeLockWait.count() + 3000);
        QVERIFY(decisions.throttle.hasStanding("10.0.3.1", "old", true)); // the owner, not a guesser
        const auto again = decisions.login("10.0.3.1", "old", "old secret");
        decisions.finish();
        QCOMPARE(decisions.answers[again]->outcome, "signed in");
    }

    // Another writer holds the attempts store past the throttle's wait (add-user resetting an account): the
    // right password gets 503, decided while the hashing pool is still held, so its hash is never checked,
    // and the log says why in the store's own words; once the writer is done and the store's rest is over,
    // it signs in.
    void anAttemptsStoreHeldElsewhereAnswersBusy() {
        Decisions decisions(4);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(decisions.attempts.c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto held = decisions.login("10.0.4.1", "ann", "pw");
        QCOMPARE(decisions.status(held), 503);
        QVERIFY2(decisions.answers[held]->outcome.find("held by another writer") != std::string::npos,
                 decisions.answers[held]->outcome.c_str());
        QCOMPARE(decisions.answers[held]->hashing, std::chrono::steady_clock::duration::zero());
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QTest::qWait(150);
        const auto again = decisions.login("10.0.4.1", "ann", "pw");
        decisions.finish();
        QCOMPARE(decisions.answers[again]->outcome, "signed in");
    }

    // With the store held elsewhere, logins at once are answered 503 at once: the first waits the store's
    // busy wait, the others find it resting and never ask it, nor wait in turn behind it.
    void aHeldStoreAnswersEveryoneAtOnce() {
        Decisions decisions(32, {}, true);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(decisions.attempts.c_str(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < 40; ++i) {
            (void)decisions.login("10.0.5." + std::to_string(i), "ann", "pw");
        }
        decisions.letCountingGo();
        QVERIFY(decisions.runUntil([&] {
            return std::all_of(decisions.answers.begin(), decisions.answers.end(),
                               [](const auto& answer) { return answer.has_value(); });
        }));
        const auto took = elapsed.elapsed();
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        qInfo("40 logins answered in %lld ms", static_cast<long long>(took));
        for (std::size_t i = 0; i < decisions.answers.size(); ++i) {
            QCOMPARE(decisions.status(i), 503);
            QCOMPARE(decisions.answers[i]->hashing, std::chrono::steady_clock::duration::zero());
        }
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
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

    // A hashing time of zero drops the hash entry altogether instead of printing it as 0.000.
    void anAnswerWithoutAHashTimesOnlyTheWhole() { QCOMPARE(serverTiming(0us, 1'500us), "total;dur=1.500"); }

    void anEarlyAnswerNamesItsReason() {
        const Answer answer = early(http::status::payload_too_large, "too large");
        // The client is told the status's standard reason phrase, while the text passed in goes
        // only to outcome.
        QCOMPARE(answer.body, R"({"status":"ERROR","message":"Payload Too Large"})");
        QCOMPARE(answer.outcome, "too large");
        QVERIFY(!answer.readWhole);
    }
};

QTEST_GUILESS_MAIN(TestServiceHttp)
#include "test_service_http.moc"
