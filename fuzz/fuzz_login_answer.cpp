// Feeds the login client's answer handling a status code, a Content-Type header and a body, and checks that
// every input ends as a user, a LoginException, or a format or type error: never a crash, a hang, a leak,
// undefined behaviour or an error of any other kind.
//
// Input layout: byte 0 picks the status code (mostly 200), byte 1 the length of the Content-Type (255: no
// header), then that many bytes of Content-Type, then the body.

#include "core/error/exception.h"
#include "core/text/charset.h"
#include "features/login/data/datasources/login_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

int statusFrom(std::uint8_t byte) {
    static constexpr int kOthers[] = {201, 204, 301, 400, 401, 403, 404, 500, 502, 503, 0, 999};
    return byte < 200 ? 200 : kOthers[byte % std::size(kOthers)];
}

std::optional<tolvane::Charset> charsetOf(const tolvane::HttpResponse& answer) {
    try {
        return tolvane::charsetOfContentType(answer.header("content-type"));
    } catch (const tolvane::FormatException&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    tolvane::HttpResponse answer;
    answer.statusCode = statusFrom(data[0]);
    std::size_t offset = 2;
    if (data[1] != 255) {
        const std::size_t length = std::min<std::size_t>(data[1], size - offset);
        answer.headers.emplace_back(
            "Content-Type", QByteArray(reinterpret_cast<const char*>(data + offset), qsizetype(length)));
        offset += length;
    }
    answer.body = QByteArray(reinterpret_cast<const char*>(data + offset), qsizetype(size - offset));

    // UTF-8 is left to the JSON parser: a body that Qt's strict decoder refuses must never be read as an
    // answer when the charset is UTF-8.
    bool validUtf8 = true;
    try {
        tolvane::decodeText(answer.body, tolvane::Charset::Utf8);
    } catch (const tolvane::FormatException&) {
        validUtf8 = false;
    }
    const bool readAsUtf8 =
        answer.statusCode == 200 && data[1] != 255 && charsetOf(answer) == tolvane::Charset::Utf8;
    // No JSON text holds a NUL byte, so a body with one is never read as an answer either.
    const bool notAnAnswer =
        (readAsUtf8 && !validUtf8) || (answer.statusCode == 200 && answer.body.contains('\0'));
    try {
        const auto user = tolvane::readLoginAnswer(answer);
        if (!user || notAnAnswer) {
            std::abort(); // a success always carries a user
        }
    } catch (const tolvane::LoginException&) {
        if (notAnAnswer) {
            std::abort();
        }
    } catch (const tolvane::FormatException&) {
    } catch (const tolvane::TypeError&) {
        if (notAnAnswer) {
            std::abort();
        }
    }
    // Any other exception escapes and libFuzzer reports it as a crash.
    return 0;
}
