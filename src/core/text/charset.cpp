#include "core/text/charset.h"

#include "core/error/exception.h"
#include "core/text/ascii_case.h"
#include "core/text/media_type.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tolvane {
namespace {

struct Alias {
    QByteArrayView name;
    Charset charset;
};

// IANA's registered names and aliases of the three charsets, plus the common "ascii".
constexpr std::array kAliases{
    Alias{"utf-8", Charset::Utf8},
    Alias{"csutf8", Charset::Utf8},
    Alias{"us-ascii", Charset::UsAscii},
    Alias{"iso-ir-6", Charset::UsAscii},
    Alias{"ansi_x3.4-1968", Charset::UsAscii},
    Alias{"ansi_x3.4-1986", Charset::UsAscii},
    Alias{"iso_646.irv:1991", Charset::UsAscii},
    Alias{"iso646-us", Charset::UsAscii},
    Alias{"us", Charset::UsAscii},
    Alias{"ibm367", Charset::UsAscii},
    Alias{"cp367", Charset::UsAscii},
    Alias{"csascii", Charset::UsAscii},
    Alias{"ascii", Charset::UsAscii},
    Alias{"iso_8859-1:1987", Charset::Latin1},
    Alias{"iso-ir-100", Charset::Latin1},
    Alias{"iso_8859-1", Charset::Latin1},
    Alias{"iso-8859-1", Charset::Latin1},
    Alias{"latin1", Charset::Latin1},
    Alias{"l1", Charset::Latin1},
    Alias{"ibm819", Charset::Latin1},
    Alias{"cp819", Charset::Latin1},
    Alias{"csisolatin1", Charset::Latin1},
};

} // namespace

std::optional<Charset> charsetByName(QByteArrayView name) {
    const auto* found = std::find_if(kAliases.begin(), kAliases.end(), [name](const Alias& alias) {
        return equalsIgnoringAsciiCase(alias.name, name);
    });
    return found == kAliases.end() ? std::nullopt : std::optional(found->charset);
}

Charset charsetOfContentType(const std::optional<QByteArray>& contentType) {
    if (!contentType) {
        return Charset::Latin1;
    }
    // Read in place: this runs for every answer.
    std::optional<Charset> charset;
    bool named = false;
    const bool valid =
        MediaType::forEachParameter(*contentType, [&](QByteArrayView name, QByteArrayView value) {
            if (!named && equalsIgnoringAsciiCase(name, "charset")) {
                named = true; // the first charset parameter counts
                charset = charsetByName(value);
            }
        });
    if (!valid) {
        throw FormatException("the answer's Content-Type is not a valid media type");
    }
    return charset.value_or(Charset::Latin1);
}

namespace {

// Past the run of ASCII bytes that starts at p, 32 bytes at a time, then a machine word at a time: answers
// are mostly ASCII.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080U;
    for (std::array<std::uint64_t, 4> words{}; end - p >= 32; p += 32) {
        std::memcpy(words.data(), p, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) {
            break;
        }
    }
    for (std::uint64_t word = 0; end - p >= 8; p += 8) {
        std::memcpy(&word, p, sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
    }
    while (p < end && *p < 0x80) {
        ++p;
    }
    return p;
}

const unsigned char* bytesOf(QByteArrayView bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

constexpr auto kNotAscii = "the answer holds a byte above 127 under US-ASCII";
constexpr auto kNotUtf8 = "the answer is not valid UTF-8";

} // namespace

bool isAscii(QByteArrayView bytes) {
    return skipAscii(bytesOf(bytes), bytesOf(bytes) + bytes.size()) == bytesOf(bytes) + bytes.size();
}

namespace {

// What a UTF-8 lead byte allows after it (Unicode's table 3-7): how many bytes follow, and the range of the
// first of them; the others are 0x80..0xBF. Nothing may follow a byte that cannot lead.
struct Sequence {
    int following = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Sequence sequenceAfter(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {1};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong form after E0, no surrogate after ED.
        return {2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // No overlong form after F0, nothing above U+10FFFF after F4.
        return {3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

bool isContinuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

bool isUtf8(QByteArrayView bytes) {
    const unsigned char* p = bytesOf(bytes);
    const unsigned char* const end = p + bytes.size();
    while ((p = skipAscii(p, end)) < end) {
        const Sequence sequence = sequenceAfter(*p++);
        if (sequence.following == 0 || end - p < sequence.following || *p < sequence.low ||
            *p > sequence.high) {
            return false;
        }
        const unsigned char* const last = p + sequence.following;
        if (!std::all_of(p + 1, last, isContinuation)) {
            return false;
        }
        p = last;
    }
    return true;
}

void checkText(QByteArrayView bytes, Charset charset) {
    if (charset == Charset::UsAscii && !isAscii(bytes)) {
        throw FormatException(kNotAscii);
    }
    if (charset == Charset::Utf8 && !isUtf8(bytes)) {
        throw FormatException(kNotUtf8);
    }
}

QByteArray utf8Body(const std::optional<QByteArray>& contentType, const QByteArray& body) {
    const Charset charset = charsetOfContentType(contentType);
    if (charset == Charset::Latin1) {
        return QString::fromLatin1(body).toUtf8();
    }
    checkText(body, charset);
    return body;
}

QString decodeText(QByteArrayView bytes, Charset charset) {
    switch (charset) {
    case Charset::Latin1:
        return QString::fromLatin1(bytes);
    case Charset::UsAscii:
        if (!isAscii(bytes)) {
            throw FormatException(kNotAscii);
        }
        return QString::fromLatin1(bytes);
    case Charset::Utf8: {
        // Keep a leading byte-order mark as U+FEFF: it is part of the text, not ours to drop.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        // Stateless: a sequence cut off at the end is an error, not state kept for a next call.
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            throw FormatException(kNotUtf8);
        }
        return text;
    }
    }
    Q_UNREACHABLE();
}

} // namespace tolvane
