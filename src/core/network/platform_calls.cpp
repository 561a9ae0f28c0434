#include "core/network/platform_calls.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace tolvane {

QThreadPool& platformLookups() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

QThreadPool& platformReads() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // Post routines run first as the application goes, while it still exists for what the reads use of
        // it (the TLS backend), and long before OpenSSL's clean-up at exit.
        qAddPostRoutine([] { platformReads().waitForDone(); });
        return made;
    }();
    return *pool;
}

} // namespace tolvane
