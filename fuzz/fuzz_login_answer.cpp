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

namespace {

int statusFrom(std::uint8_t byte) {
    static constexpr int kOthers[] = {201, 204, 301, 400, 401, 403, 404, 500, 502, 503, 0, 999};
    return byte < 200 ? 200 : kOthers[byte % std::size(kOthers)];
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

    // The cheap UTF-8 check must agree with the strict decoder.
    try {
        tolvane::decodeText(answer.body, tolvane::Charset::Utf8);
        if (!tolvane::isValidUtf8(answer.body)) {
            std::abort();
        }
    } catch (const tolvane::FormatException&) {
        if (tolvane::isValidUtf8(answer.body)) {
            std::abort();
        }
    }
    try {
        const auto user = tolvane::readLoginAnswer(answer);
        if (!user) {
            std::abort(); // a success always carries a user
        }
    } catch (const tolvane::LoginException&) {
    } catch (const tolvane::FormatException&) {
    } catch (const tolvane::TypeError&) {
    }
    // Any other exception escapes and libFuzzer reports it as a crash.
    return 0;
}
