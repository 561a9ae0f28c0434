// Feeds the media-type parser arbitrary bytes: it must answer (a media type or none) without a crash,
// and a parsed type must hold only what the grammar allows.

#include "core/error/exception.h"
#include "core/text/charset.h"
#include "core/text/media_type.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto mediaType = tolvane::MediaType::parse(text);
    if (mediaType && (mediaType->type.isEmpty() || mediaType->subtype.isEmpty() ||
                      mediaType->type.contains('/') || mediaType->subtype.contains(';'))) {
        std::abort();
    }
    try {
        tolvane::charsetOfContentType(text);
        if (!mediaType) {
            std::abort(); // an invalid media type must be a format error
        }
    } catch (const tolvane::FormatException&) {
        if (mediaType) {
            std::abort();
        }
    }
    return 0;
}
