#pragma once

#include <QCoreApplication>

namespace tolvane::test {

/// Runs the event loop until nothing posted is left to deliver, so that a check that something did NOT
/// happen looks after all the work that was queued, without waiting a fixed time.
inline void settle() {
    // Delivering an event may post another (a coroutine resumed, a queue drained): a few rounds catch the
    // chain; more than enough for the machines here, whose chains are short.
    for (int round = 0; round < 50; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace tolvane::test
