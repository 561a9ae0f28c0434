#include "core/network/http_client.h"

namespace tolvane {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    std::optional<QByteArray> joined;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0) {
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
