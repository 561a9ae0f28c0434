#include "core/error/exception.h"
#include "core/text/charset.h"
#include "core/text/media_type.h"
#include "features/login/data/datasources/login_answer.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

namespace {

HttpResponse utf8Answer(const QByteArray& body) {
    return {200, {{"Content-Type", "application/json; charset=utf-8"}}, body};
}

} // namespace

class TestAnswerHandling : public QObject {
    Q_OBJECT

private slots:
    void parsesMediaTypes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("charset"); // null: no such parameter
        QTest::addRow("bare") << QByteArray("application/json") << true << QByteArray();
        QTest::addRow("parameter") << QByteArray("application/json; charset=utf-8") << true
                                   << QByteArray("utf-8");
        QTest::addRow("name without case")
            << QByteArray("Text/Plain;CharSet=ASCII") << true << QByteArray("ASCII");
        QTest::addRow("quoted with escapes")
            << QByteArray(R"(a/b; x="y;\"z"; charset="us-ascii")") << true << QByteArray("us-ascii");
        QTest::addRow("quoted charset with an escape")
            << QByteArray(R"(a/b; charset="utf\-8")") << true << QByteArray("utf-8");
        QTest::addRow("blanks around")
            << QByteArray("  a/b \t ;  charset=latin1  ") << true << QByteArray("latin1");
        QTest::addRow("empty parameters") << QByteArray("a/b;;charset=x;") << true << QByteArray("x");
        QTest::addRow("first charset wins")
            << QByteArray("a/b;charset=x;charset=y") << true << QByteArray("x");
        QTest::addRow("no subtype") << QByteArray("application") << false << QByteArray();
        QTest::addRow("empty subtype") << QByteArray("application/") << false << QByteArray();
        QTest::addRow("empty") << QByteArray("") << false << QByteArray();
        QTest::addRow("blank in the type") << QByteArray("application json") << false << QByteArray();
        QTest::addRow("blank before the slash") << QByteArray("a /b") << false << QByteArray();
        QTest::addRow("parameter without value") << QByteArray("a/b; charset") << false << QByteArray();
        QTest::addRow("empty value") << QByteArray("a/b; charset=") << false << QByteArray();
        QTest::addRow("blank around =") << QByteArray("a/b; charset = x") << false << QByteArray();
        QTest::addRow("unclosed quote") << QByteArray(R"(a/b; charset="x)") << false << QByteArray();
        QTest::addRow("two types joined") << QByteArray("a/b,c/d") << false << QByteArray();
    }
    void parsesMediaTypes() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, charset);
        const auto mediaType = MediaType::parse(text);
        QCOMPARE(mediaType.has_value(), valid);
        if (valid) {
            QCOMPARE(mediaType->parameter("CHARSET").value_or(QByteArray()), charset);
        }
        // The answer's charset is read in place, not through parse(): both must agree.
        try {
            const auto chosen = charsetOfContentType(text);
            QVERIFY(valid);
            QCOMPARE(chosen, charsetByName(charset).value_or(Charset::Latin1));
        } catch (const FormatException&) {
            QVERIFY(!valid);
        }
    }

    void namesCharsets_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("charset"); // -1: none of the three
        QTest::addRow("utf-8") << QByteArray("UTF-8") << int(Charset::Utf8);
        QTest::addRow("csUTF8") << QByteArray("csutf8") << int(Charset::Utf8);
        QTest::addRow("utf8 is no IANA name") << QByteArray("utf8") << -1;
        QTest::addRow("US-ASCII") << QByteArray("us-ascii") << int(Charset::UsAscii);
        QTest::addRow("ascii") << QByteArray("ASCII") << int(Charset::UsAscii);
        QTest::addRow("ANSI_X3.4-1968") << QByteArray("ansi_x3.4-1968") << int(Charset::UsAscii);
        QTest::addRow("ISO646-US") << QByteArray("ISO646-US") << int(Charset::UsAscii);
        QTest::addRow("ISO-8859-1") << QByteArray("iso-8859-1") << int(Charset::Latin1);
        QTest::addRow("latin1") << QByteArray("Latin1") << int(Charset::Latin1);
        QTest::addRow("ISO_8859-1:1987") << QByteArray("ISO_8859-1:1987") << int(Charset::Latin1);
        QTest::addRow("windows-1252") << QByteArray("windows-1252") << -1;
        QTest::addRow("empty") << QByteArray("") << -1;
        // Only letters match across case: these differ from a name by the case bit alone.
        QTest::addRow("CR for the hyphen") << QByteArray("utf\r8") << -1;
        QTest::addRow("DEL for the underscore") << QByteArray("ISO\x7f"
                                                              "8859-1:1987")
                                                << -1;
    }
    void namesCharsets() {
        QFETCH(QByteArray, name);
        QFETCH(int, charset);
        const auto found = charsetByName(name);
        QCOMPARE(found ? int(*found) : -1, charset);
    }

    void decodesStrictly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("charset");
        QTest::addColumn<QString>("text"); // null: a format error
        QTest::addRow("utf-8") << QByteArray("Zo\xc3\xab") << int(Charset::Utf8) << u"Zo\u00eb"_s;
        QTest::addRow("utf-8 cut short") << QByteArray("Zo\xc3") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 overlong") << QByteArray("\xc0\xaf") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 surrogate") << QByteArray("\xed\xa0\x80") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 four bytes")
            << QByteArray("\xf0\x9f\x98\x80") << int(Charset::Utf8) << u"\U0001F600"_s;
        QTest::addRow("utf-8 above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 stray continuation") << QByteArray("a\x80") << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 keeps a BOM")
            << QByteArray("\xef\xbb\xbfx") << int(Charset::Utf8) << u"\ufeffx"_s;
        // Longer than a machine word: ASCII runs are skipped a word at a time.
        QTest::addRow("utf-8 after a long ascii run")
            << QByteArray("0123456789abcdef\xc3\xab"
                          "0123456789")
            << int(Charset::Utf8) << u"0123456789abcdef\u00eb0123456789"_s;
        QTest::addRow("utf-8 bad byte after a long ascii run") << QByteArray("0123456789abcdef\xff"
                                                                             "01234567")
                                                               << int(Charset::Utf8) << QString();
        QTest::addRow("utf-8 cut short at a word's end")
            << QByteArray("1234567\xc3") << int(Charset::Utf8) << QString();
        QTest::addRow("ascii above 127 after a long run") << QByteArray("012345678\x80"
                                                                        "01234567")
                                                          << int(Charset::UsAscii) << QString();
        QTest::addRow("ascii") << QByteArray("abc\x7f") << int(Charset::UsAscii) << u"abc\x7f"_s;
        QTest::addRow("ascii above 127") << QByteArray("ab\x80") << int(Charset::UsAscii) << QString();
        QTest::addRow("latin-1 never fails")
            << QByteArray("\xc3\xff") << int(Charset::Latin1) << u"\u00c3\u00ff"_s;
    }
    void decodesStrictly() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, charset);
        QFETCH(QString, text);
        if (Charset(charset) == Charset::Utf8) {
            // The answer handling leaves UTF-8 to the JSON parser: inside a string and outside one, it must
            // refuse exactly what the strict decoder refuses, with the same kind of error.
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
        if (text.isNull()) {
            QVERIFY_THROWS_EXCEPTION(FormatException, checkText(bytes, Charset(charset)));
            QVERIFY_THROWS_EXCEPTION(FormatException, decodeText(bytes, Charset(charset)));
        } else {
            checkText(bytes, Charset(charset));
            QCOMPARE(decodeText(bytes, Charset(charset)), text);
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

QTEST_GUILESS_MAIN(TestAnswerHandling)
#include "test_answer_handling.moc"
