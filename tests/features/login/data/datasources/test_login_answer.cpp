#include "core/error/exception.h"
#include "core/text/charset.h"
#include "features/login/data/datasources/login_answer.h"
#include "support/text_rows.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

namespace {

HttpResponse utf8Answer(const QByteArray& body) {
    return {200, {{"Content-Type", "application/json; charset=utf-8"}}, body};
}

} // namespace

class TestLoginAnswer : public QObject {
    Q_OBJECT

private slots:
    // Inside a JSON string and outside one, a UTF-8 answer is refused exactly where the strict decoder
    // refuses its bytes, with the same kind of error.
    void refusesWhatTheDecoderRefuses_data() { test::addDecodingRows(); }
    void refusesWhatTheDecoderRefuses() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, charset);
        QFETCH(QString, text);
        if (Charset(charset) != Charset::Utf8) {
            QSKIP("the answer's own rows cover the other charsets");
        }
        for (const QByteArray& body : {"{\"status\":\"x\",\"message\":\"" + bytes + "\"}", bytes}) {
            const bool refused = [&] {
                try {
                    readLoginAnswer(utf8Answer(body));
                } catch (const FormatException&) {
                    return true;
                } catch (...) {
                }
                return false;
            }();
            QCOMPARE(refused, text.isNull() || body == bytes);
        }
    }

    // The body of a JSON null answer is quoted as sent.
    void quotesANullAnswerAsSent_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addRow("utf-8 with a byte-order mark")
            << QByteArray("application/json; charset=utf-8") << QByteArray("\xef\xbb\xbfnull")
            << u"Invalid ServerResponse Body :  \ufeffnull"_s;
        QTest::addRow("latin-1 blanks") << QByteArray("application/json") << QByteArray("\tnull \r\n")
                                        << u"Invalid ServerResponse Body :  \tnull \r\n"_s;
    }
    void quotesANullAnswerAsSent() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        try {
            readLoginAnswer({200, {{"Content-Type", contentType}}, body});
            QFAIL("a null answer is a refusal");
        } catch (const LoginException& refusal) {
            QCOMPARE(refusal.message(), std::optional(message));
        }
    }

    // An answer is read and freed without recursion: nesting as deep as the size limit allows must not
    // exhaust the stack.
    void readsDeepNestingWithoutRecursion() {
        QVERIFY_THROWS_EXCEPTION(
            TypeError, readLoginAnswer(utf8Answer(QByteArray(500'000, '[') + QByteArray(500'000, ']'))));
        QVERIFY_THROWS_EXCEPTION(FormatException,
                                 readLoginAnswer(utf8Answer(QByteArray(R"({"a":)").repeated(200'000))));
    }
};

QTEST_GUILESS_MAIN(TestLoginAnswer)
#include "test_login_answer.moc"
