#include "features/login/presentation/bridge/secret_event_mask.h"

#include "features/login/presentation/bridge/secret_field_accessible.h"

#include <QAccessible>

namespace tolvane::secret_event_mask {
namespace {

// What handled events before the mask; none means the platform's bridge.
QAccessible::UpdateHandler g_next = nullptr;

// Past the mask. An earlier handler is called as it is. The platform's bridge is reached, in Qt 6.4's public
// API, only through updateAccessibility() with no handler installed: the mask steps aside for that one call
// and is back before anything else runs on this thread (accessibility events come on the GUI thread only).
void forward(QAccessibleEvent* event) {
    if (g_next != nullptr) {
        g_next(event);
        return;
    }
    struct StepAside {
        QAccessible::UpdateHandler mask = QAccessible::installUpdateHandler(nullptr);
        ~StepAside() { QAccessible::installUpdateHandler(mask); }
        StepAside() = default;
        StepAside(const StepAside&) = delete;
        StepAside& operator=(const StepAside&) = delete;
        StepAside(StepAside&&) = delete;
        StepAside& operator=(StepAside&&) = delete;
    } const aside;
    QAccessible::updateAccessibility(event);
}

// Every accessibility event passes here before the bridge. A secret field's text and value events carry
// masking characters of the same lengths instead of the text; every other event passes as it is.
void maskSecrets(QAccessibleEvent* event) {
    auto* secret = dynamic_cast<SecretFieldAccessible*>(event->accessibleInterface());
    if (!secret) {
        forward(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent masked(secret, inserted->changePosition(),
                                          secret->mask(inserted->textInserted().size()));
        forward(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(secret, removed->changePosition(),
                                          secret->mask(removed->textRemoved().size()));
        forward(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(secret, updated->changePosition(),
                                          secret->mask(updated->textRemoved().size()),
                                          secret->mask(updated->textInserted().size()));
        forward(&masked);
        return;
    }
    case QAccessible::ValueChanged: {
        QAccessibleValueChangeEvent masked(secret, secret->text(QAccessible::Value));
        forward(&masked);
        return;
    }
    default:
        forward(event);
    }
}

} // namespace

void install() {
    static const bool installed = [] {
        g_next = QAccessible::installUpdateHandler(&maskSecrets);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tolvane::secret_event_mask
