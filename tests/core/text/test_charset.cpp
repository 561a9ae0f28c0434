/*
 * Checks the way from a charset name to text: lookup by name, choice of a charset from a
 * Content-Type, strict decoding, and handing a body on as UTF-8. Content-Type and decoding rows
 * come from shared tables, so the same inputs serve other suites too. In the decoding rows a null
 * expected text marks bytes that every function must refuse.
 */
#include "core/error/exception.h"
#include "core/text/charset.h"
#include "support/text_rows.h"

#include <QTest>

using namespace tolvane;
using namespace Qt::StringLiterals;

class TestCharset : public QObject {
    Q_OBJECT

private slots:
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
        // Windows-1252 differs from Latin-1 in the bytes 0x80 to 0x9F, so the lookup must not take
        // it for an alias.
        QTest::addRow("windows-1252") << QByteArray("windows-1252") << -1;
        QTest::addRow("empty") << QByteArray("") << -1;
        // Only letters match across case: these differ from a name by the case bit alone.
        QTest::addRow("CR for the hyphen") << QByteArray("utf\r8") << -1;
        // DEL is 0x7F and the underscore 0x5F, just as CR is 0x0D and the hyphen 0x2D: each pair
        // differs by 0x20, and a comparison that ignored that bit in every byte would accept both
        // rows. The literal is split because the \x escape would otherwise take the digits of 8859
        // as its own.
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

    // The charset is read from the header in place, not through MediaType::parse: both must agree.
    void readsTheCharsetOfAContentType_data() { test::addMediaTypeRows(); }
    void readsTheCharsetOfAContentType() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, charset);
        try {
            const auto chosen = charsetOfContentType(text);
            QVERIFY(valid);
            // A missing charset and an unknown one both end in Latin-1, because the lookup finds
            // nothing for either; only a malformed header throws.
            QCOMPARE(chosen, charsetByName(charset).value_or(Charset::Latin1));
        } catch (const FormatException&) {
            QVERIFY(!valid);
        }
    }

    // The check and Qt's strict decoder refuse the same bytes; a body is handed on as UTF-8 exactly when
    // its text decodes.
    void decodesStrictly_data() { test::addDecodingRows(); }
    void decodesStrictly() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, charset);
        QFETCH(QString, text);
        // Latin-1 is chosen by naming no charset, so its rows also pass through the default.
        const QByteArray contentType = Charset(charset) == Charset::Utf8      ? "a/b; charset=utf-8"
                                       : Charset(charset) == Charset::UsAscii ? "a/b; charset=us-ascii"
                                                                              : "a/b";
        // Null and empty differ here: an empty body that decodes well needs an empty text that is
        // not null in its row.
        if (text.isNull()) {
            QVERIFY_THROWS_EXCEPTION(FormatException, checkText(bytes, Charset(charset)));
            QVERIFY_THROWS_EXCEPTION(FormatException, decodeText(bytes, Charset(charset)));
            QVERIFY_THROWS_EXCEPTION(FormatException, utf8Body(contentType, bytes));
        } else {
            checkText(bytes, Charset(charset));
            QCOMPARE(decodeText(bytes, Charset(charset)), text);
            // For Latin-1 the bytes change on the way: E9 is read as U+00E9 and comes out as C3
            // A9.
            QCOMPARE(utf8Body(contentType, bytes), text.toUtf8());
        }
        if (Charset(charset) == Charset::Utf8) {
            // Asked for UTF-8 rows only, since bytes that are good Latin-1, such as a lone E9, can
            // be ill-formed UTF-8.
            QCOMPARE(isUtf8(bytes), !text.isNull());
        }
    }

    // UTF-8 and checked ASCII are handed on as they came, not copied.
    void aUtf8BodyIsSharedNotCopied_data() {
        QTest::addColumn<std::optional<QByteArray>>("contentType");
        QTest::addColumn<bool>("shared");
        QTest::addRow("utf-8") << std::optional<QByteArray>("a/b; charset=utf-8") << true;
        QTest::addRow("us-ascii") << std::optional<QByteArray>("a/b; charset=ascii") << true;
        QTest::addRow("latin-1 re-encoded") << std::optional<QByteArray>("a/b") << false;
        QTest::addRow("no header: latin-1") << std::optional<QByteArray>() << false;
    }
    void aUtf8BodyIsSharedNotCopied() {
        QFETCH(std::optional<QByteArray>, contentType);
        QFETCH(bool, shared);
        // Pure ASCII reads the same in all three charsets, so the content is equal in every row
        // and only the buffer's address tells sharing from copying.
        const QByteArray body = QByteArray("{\"a\":1}").repeated(4);
        const QByteArray utf8 = utf8Body(contentType, body);
        QCOMPARE(utf8, body);
        QCOMPARE(utf8.constData() == body.constData(), shared);
    }

    void anInvalidContentTypeIsAFormatError() {
        // A blank stands where the slash belongs. Such a header is an error and does not fall back
        // to Latin-1 as an absent one does.
        QVERIFY_THROWS_EXCEPTION(FormatException, utf8Body(QByteArray("application json"), "{}"));
    }
};

QTEST_GUILESS_MAIN(TestCharset)
#include "test_charset.moc"
