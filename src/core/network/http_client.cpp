/*
 * Gathers the values of the stored pairs whose name matches, in list order, so "a" then "b" gives
 * "a,b".
 */
#include "core/network/http_client.h"

#include "core/text/ascii_case.h"

namespace tolvane {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    // Stays nullopt without a match, unlike a header present but empty.
    std::optional<QByteArray> joined;
    for (const auto& [key, value] : headers) {
        if (!equalsIgnoringAsciiCase(key, name)) {
            continue;
        }
        if (joined) {
            joined->append(',').append(value);
        } else {
            joined = value;
        }
    }
    return joined;
}

} // namespace tolvane
