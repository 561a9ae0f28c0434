#include "features/login/presentation/bridge/secret_field_accessible.h"

namespace tolvane {
namespace {

QAccessible::UpdateHandler g_next = nullptr;

// Past the filter: to whatever handled events before it was installed, or else to the platform's bridge.
void forward(QAccessibleEvent* event) {
    const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(g_next);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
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

void SecretFieldAccessible::claim(QQuickItem* field, const QString& name) {
    static const bool filtering = [] {
        g_next = QAccessible::installUpdateHandler(&maskSecrets);
        return true;
    }();
    Q_UNUSED(filtering);
    if (field && !dynamic_cast<SecretFieldAccessible*>(QAccessible::queryAccessibleInterface(field))) {
        install(field, new SecretFieldAccessible(field, name));
    }
}

QString SecretFieldAccessible::mask(qsizetype length) const {
    const QString character = field() ? field()->property("passwordCharacter").toString() : QString();
    return {length, character.isEmpty() ? QChar(u'\u25CF') : character.front()};
}

QString SecretFieldAccessible::shown() const {
    // Made from the text's length alone: the field's displayText briefly shows the last typed character on
    // platforms with a mask delay.
    return field() ? mask(field()->property("length").toInt()) : QString();
}

QAccessible::State SecretFieldAccessible::state() const {
    QAccessible::State state = TextFieldAccessible::state();
    state.passwordEdit = !state.invalid;
    return state;
}

} // namespace tolvane
