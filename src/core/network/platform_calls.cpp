#include "core/network/platform_calls.h"

#include <QThreadPool>

namespace tolvane {

QThreadPool& platformCalls() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

} // namespace tolvane
