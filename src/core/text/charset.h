#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tolvane {

/// The three character sets an answer body can be read in.
enum class Charset { Utf8, UsAscii, Latin1 };

/// The charset that an IANA name or registered alias (or "ascii") stands for, compared without case;
/// nullopt for any other name.
std::optional<Charset> charsetByName(QByteArrayView name);

/// The charset of a body from its Content-Type header: Latin-1 when there is no header, no charset
/// parameter or an unknown one. Throws FormatException when the header is not a valid media type.
Charset charsetOfContentType(const std::optional<QByteArray>& contentType);

/// Whether every byte is at most 127.
bool isAscii(QByteArrayView bytes);

/// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, surrogates or code points above
/// U+10FFFF, no sequence cut short).
bool isUtf8(QByteArrayView bytes);

/// A body as UTF-8, its charset settled once from its Content-Type (charsetOfContentType): the body itself,
/// shared rather than copied, where it is UTF-8 or US-ASCII and checked to be; Latin-1 re-encoded. Throws
/// FormatException when the header is not a valid media type or the body is not valid in its charset.
QByteArray utf8Body(const std::optional<QByteArray>& contentType, const QByteArray& body);

/// Throws the FormatException that decodeText would, without making the text.
void checkText(QByteArrayView bytes, Charset charset);

/// Decodes strictly: malformed UTF-8, or a byte above 127 under US-ASCII, throws FormatException.
/// Latin-1 never fails.
QString decodeText(QByteArrayView bytes, Charset charset);

} // namespace tolvane
