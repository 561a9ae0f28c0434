/*
 * Fills Qt Test data tables for parsing a media type and for decoding bytes. Each function
 * declares its columns and then adds its rows, so it belongs in a test's _data slot, and the test
 * must fetch the columns by the same names and types. A null in the last column stands for no
 * result. Qt compares null and empty strings as equal, so a test that has to tell them apart must
 * ask isNull().
 */
#pragma once

#include "core/text/charset.h"

#include <QTest>

// Tables of rows that more than one suite reads: each suite checks its own function against the same cases.
namespace tolvane::test {

using namespace Qt::StringLiterals;

/// Content-Type texts: whether each is a valid media type and its charset parameter (null: none).
inline void addMediaTypeRows() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("charset"); // null: no such parameter
    QTest::addRow("bare") << QByteArray("application/json") << true << QByteArray();
    QTest::addRow("parameter") << QByteArray("application/json; charset=utf-8") << true
                               << QByteArray("utf-8");
    // The parameter's name matches in any case, while its value keeps the case it was written in.
    QTest::addRow("name without case")
        << QByteArray("Text/Plain;CharSet=ASCII") << true << QByteArray("ASCII");
    // The semicolon and the escaped quote lie inside x's quoted value and must not end it, or the
    // charset after it would be lost.
    QTest::addRow("quoted with escapes")
        << QByteArray(R"(a/b; x="y;\"z"; charset="us-ascii")") << true << QByteArray("us-ascii");
    // A backslash in a quoted value stands for the character after it, so utf\-8 reads as utf-8.
    QTest::addRow("quoted charset with an escape")
        << QByteArray(R"(a/b; charset="utf\-8")") << true << QByteArray("utf-8");
    QTest::addRow("blanks around") << QByteArray("  a/b \t ;  charset=latin1  ") << true
                                   << QByteArray("latin1");
    // Nothing between two semicolons, or after the last, is skipped rather than refused; a name
    // without a value, further down, is an error.
    QTest::addRow("empty parameters") << QByteArray("a/b;;charset=x;") << true << QByteArray("x");
    QTest::addRow("first charset wins") << QByteArray("a/b;charset=x;charset=y") << true << QByteArray("x");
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

/// Bytes in a charset and the text they decode to (null: not valid in that charset).
inline void addDecodingRows() {
    QTest::addColumn<QByteArray>("bytes");
    // The enum travels as an int, a type Qt Test already knows; the test casts it back to Charset.
    QTest::addColumn<int>("charset");
    QTest::addColumn<QString>("text"); // null: a format error
    QTest::addRow("utf-8") << QByteArray("Zo\xc3\xab") << int(Charset::Utf8) << u"Zo\u00eb"_s;
    // 0xC3 announces a two-byte sequence whose second byte is missing.
    QTest::addRow("utf-8 cut short") << QByteArray("Zo\xc3") << int(Charset::Utf8) << QString();
    // These two bytes would decode to 0x2F, a slash, which has to be written as one byte.
    QTest::addRow("utf-8 overlong") << QByteArray("\xc0\xaf") << int(Charset::Utf8) << QString();
    // The bits give U+D800, a surrogate, which UTF-8 may not encode.
    QTest::addRow("utf-8 surrogate") << QByteArray("\xed\xa0\x80") << int(Charset::Utf8) << QString();
    // U+1F600 lies above U+FFFF, so the expected QString holds two UTF-16 units for one character.
    QTest::addRow("utf-8 four bytes")
        << QByteArray("\xf0\x9f\x98\x80") << int(Charset::Utf8) << u"\U0001F600"_s;
    // The bits give 0x110000, the first value past the Unicode range.
    QTest::addRow("utf-8 above U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << int(Charset::Utf8) << QString();
    QTest::addRow("utf-8 overlong three bytes")
        << QByteArray("\xe0\x80\xaf") << int(Charset::Utf8) << QString();
    QTest::addRow("utf-8 stray continuation") << QByteArray("a\x80") << int(Charset::Utf8) << QString();
    // The three bytes are U+FEFF, and the expected text keeps it in front of the x.
    QTest::addRow("utf-8 keeps a BOM") << QByteArray("\xef\xbb\xbfx") << int(Charset::Utf8) << u"\ufeffx"_s;
    // Longer than a machine word: ASCII runs are skipped a word at a time.
    QTest::addRow("utf-8 after a long ascii run")
        << QByteArray("0123456789abcdef\xc3\xab"
                      "0123456789")
        << int(Charset::Utf8) << u"0123456789abcdef\u00eb0123456789"_s;
    // The literal is split because a \x escape takes in all hex digits that follow it; unsplit,
    // the digits would become part of the 0xff byte.
    QTest::addRow("utf-8 bad byte after a long ascii run") << QByteArray("0123456789abcdef\xff"
                                                                         "01234567")
                                                           << int(Charset::Utf8) << QString();
    // Longer than 32 bytes: ASCII is skipped 32 bytes at a time first.
    QTest::addRow("utf-8 after 40 ascii bytes")
        << QByteArray(40, 'a') + "\xc3\xab" << int(Charset::Utf8) << QString(40, u'a') + u"\u00eb"_s;
    // The bad byte is at offset 20 of 41, so a full block of 32 is available and must be refused
    // as a block of pure ASCII.
    QTest::addRow("utf-8 bad byte inside the first 32")
        << QByteArray(20, 'a') + "\xff" + QByteArray(20, 'a') << int(Charset::Utf8) << QString();
    // Offset 33 is past the first block of 32 and one plain byte after it, so the bytes left over
    // need the same check.
    QTest::addRow("ascii above 127 at byte 33")
        << QByteArray(33, 'a') + "\x80" << int(Charset::UsAscii) << QString();
    // Seven ASCII bytes put the lead byte eighth, at the end of an 8-byte word and of the input,
    // with no continuation left to read.
    QTest::addRow("utf-8 cut short at a word's end")
        << QByteArray("1234567\xc3") << int(Charset::Utf8) << QString();
    QTest::addRow("ascii above 127 after a long run") << QByteArray("012345678\x80"
                                                                    "01234567")
                                                      << int(Charset::UsAscii) << QString();
    // 0x7F is the highest ASCII value and must pass; the next row's 0x80 is the first that must
    // not.
    QTest::addRow("ascii") << QByteArray("abc\x7f") << int(Charset::UsAscii) << u"abc\x7f"_s;
    QTest::addRow("ascii above 127") << QByteArray("ab\x80") << int(Charset::UsAscii) << QString();
    // Latin-1 maps each byte to the code point of the same number, so these bytes, malformed as
    // UTF-8, still decode.
    QTest::addRow("latin-1 never fails")
        << QByteArray("\xc3\xff") << int(Charset::Latin1) << u"\u00c3\u00ff"_s;
}

} // namespace tolvane::test
