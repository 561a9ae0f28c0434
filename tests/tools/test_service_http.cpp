#include "answer.h"
#include "request_reading.h"

#include <QTest>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

using namespace login_service;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// The parser after it has read this head (and whatever of a body follows it).
std::unique_ptr<RequestParser> headOf(const std::string& head) {
    auto parser = std::make_unique<RequestParser>();
    parser->eager(false);
    boost::system::error_code ec;
    parser->put(boost::asio::buffer(head), ec);
    return parser;
}

QByteArray field(const Response& response, http::field name) {
    const auto value = response[name];
    return {value.data(), qsizetype(value.size())};
}

} // namespace

// The service's HTTP pieces apart from any socket: what a head alone decides, and the response an answer
// becomes.
class TestServiceHttp : public QObject {
    Q_OBJECT

private slots:
    void theHeadDecidesWhatItCan_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status"); // 0: the body is read
        const QByteArray post = "POST /quarnel/login.php HTTP/1.1\r\nHost: x\r\n";
        QTest::addRow("a login") << post + "Content-Length: 2\r\n\r\n" << 0;
        QTest::addRow("the largest body") << post + "Content-Length: 65536\r\n\r\n" << 0;
        QTest::addRow("identity encoding") << post + "Content-Encoding: Identity\r\nContent-Length: 2\r\n\r\n"
                                           << 0;
        QTest::addRow("another path") << QByteArray("POST /login HTTP/1.1\r\nContent-Length: 2\r\n\r\n")
                                      << int(http::status::not_found);
        QTest::addRow("the path with a query")
            << QByteArray("POST /quarnel/login.php?a=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n")
            << int(http::status::not_found);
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
        QTest::addRow("not allowed") << 405 << 0 << false << QByteArray("POST");
    }
    void anAnswerBecomesItsResponse() {
        QFETCH(int, status);
        QFETCH(int, retryAfter);
        QFETCH(bool, keepAlive);
        QFETCH(QByteArray, allow);
        Answer answer{http::status(status), R"({"status":"x"})", "outcome", std::chrono::seconds(retryAfter)};
        answer.hashing = 41'302us;
        const Response response = responseTo(answer, keepAlive, 42'017us);
        QCOMPARE(int(response.result()), status);
        QCOMPARE(response.body(), R"({"status":"x"})");
        QCOMPARE(field(response, http::field::content_length), QByteArray("14"));
        QCOMPARE(field(response, http::field::content_type), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(field(response, http::field::cache_control), QByteArray("no-store"));
        QCOMPARE(field(response, http::field::strict_transport_security), QByteArray("max-age=63072000"));
        QCOMPARE(QByteArray::fromStdString(std::string(response["Server-Timing"])),
                 QByteArray("hash;dur=41.302, total;dur=42.017"));
        QCOMPARE(field(response, http::field::retry_after),
                 retryAfter > 0 ? QByteArray::number(retryAfter) : QByteArray());
        QCOMPARE(field(response, http::field::allow), allow);
        QCOMPARE(response.keep_alive(), keepAlive);
        QCOMPARE(response.version(), 11U);
    }

    void anAnswerWithoutAHashTimesOnlyTheWhole() { QCOMPARE(serverTiming(0us, 1'500us), "total;dur=1.500"); }

    void anEarlyAnswerNamesItsReason() {
        const Answer answer = early(http::status::payload_too_large, "too large");
        QCOMPARE(answer.body, R"({"status":"ERROR","message":"Payload Too Large"})");
        QCOMPARE(answer.outcome, "too large");
        QVERIFY(!answer.readWhole);
    }
};

QTEST_GUILESS_MAIN(TestServiceHttp)
#include "test_service_http.moc"
