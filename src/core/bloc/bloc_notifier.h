#pragma once

#include <QObject>

namespace tolvane::detail {

/// The signals a Bloc's coroutines wait on; apart because a class template cannot declare signals.
class BlocNotifier final : public QObject {
    Q_OBJECT
signals:
    /// The event queue has been drained.
    void idle();
    /// Closing has finished.
    void closed();
};

} // namespace tolvane::detail
