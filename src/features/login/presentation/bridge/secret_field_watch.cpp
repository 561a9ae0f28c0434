/*
 * Relays a field's text and echo mode changes to its accessible interface, and keeps copy, cut and
 * mouse selections from taking the text while it is shown. The constructor connects the field's
 * notify signals and installs the event filter. Each slot then looks the interface up by id and
 * does nothing if it is no longer a SecretFieldAccessible.
 */
#include "features/login/presentation/bridge/secret_field_watch.h"

#include "features/login/presentation/bridge/secret_field_accessible.h"

#include <QKeyEvent>
#include <QMetaProperty>

namespace tolvane {
namespace {

// Both names are resolved at run time: slot must be the full signature, as "textChanged()", and a
// rename is not caught by the compiler.
void whenChanged(QQuickItem* field, const char* property, QObject* receiver, const char* slot) {
    const QMetaObject* meta = field->metaObject();
    QObject::connect(field, meta->property(meta->indexOfProperty(property)).notifySignal(), receiver,
                     receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(slot)));
}

} // namespace

SecretFieldWatch::SecretFieldWatch(QQuickItem* field, QAccessible::Id interface)
    : QObject(field), m_field(field), m_interface(interface) {
    whenChanged(field, "text", this, "textChanged()");
    whenChanged(field, "echoMode", this, "echoModeChanged()");
    field->installEventFilter(this);
}

void SecretFieldWatch::textChanged() const {
    if (auto* secret = dynamic_cast<SecretFieldAccessible*>(QAccessible::accessibleInterface(m_interface))) {
        secret->textChanged();
    }
}

void SecretFieldWatch::echoModeChanged() const {
    if (auto* secret = dynamic_cast<SecretFieldAccessible*>(QAccessible::accessibleInterface(m_interface))) {
        secret->echoModeChanged();
    }
}

bool SecretFieldWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field || !SecretFieldAccessible::showsText(m_field)) {
        return false;
    }
    switch (event->type()) {
    // Taken here as well as at KeyPress: an override left alone could let a Copy shortcut
    // elsewhere in the window act on the key.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        QMetaObject::invokeMethod(m_field, "deselect");
        return false;
    default:
        return false;
    }
}

} // namespace tolvane
