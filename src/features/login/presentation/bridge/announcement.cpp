#include "features/login/presentation/bridge/announcement.h"

#include "features/login/presentation/bridge/text_field_accessible.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickWindow>

namespace tolvane {
namespace {

/// The item's attached Accessible.description, which Qt's interface for a control tells as its description,
/// and whose every change Qt raises as one description-changed event (on the bus a property change, whose
/// source a screen reader then reads).
QQmlProperty descriptionOf(QQuickItem* item) {
    return {item, QStringLiteral("Accessible.description"), qmlContext(item)};
}

/// The interface of ours that speaks for item, when it is one of the form's fields.
TextFieldAccessible* fieldInterfaceOf(QQuickItem* item) {
    return dynamic_cast<TextFieldAccessible*>(QAccessible::queryAccessibleInterface(item));
}

void raiseDescriptionChanged(QAccessibleInterface* interface) {
    QAccessibleEvent changed(interface, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace

Announcement::Announcement(QObject* parent) : QObject(parent) {}

void Announcement::tell(QQuickItem* within, const QString& text) {
    QQuickWindow* window = within ? within->window() : nullptr;
    QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
    if (m_told && m_told != focused) {
        withdraw();
    }
    if (!focused || text.isEmpty() || !qmlContext(focused)) {
        return;
    }
    // Exactly one event an outcome: a screen reader reads the source's description when it comes to the
    // event, so a second one (an emptying just before) would be read as the outcome again.
    if (TextFieldAccessible* field = fieldInterfaceOf(focused)) {
        TextFieldAccessible::setTold(focused, text);
        raiseDescriptionChanged(field);
    } else if (QQmlProperty description = descriptionOf(focused); description.read().toString() == text) {
        raiseDescriptionChanged(
            QAccessible::queryAccessibleInterface(focused)); // the same again: Qt is silent
    } else if (!description.write(text)) {
        return;
    }
    m_told = focused;
}

void Announcement::withdraw() {
    if (!m_told) {
        return;
    }
    if (fieldInterfaceOf(m_told)) {
        TextFieldAccessible::setTold(m_told, QString()); // quietly: its hint is its description again
    } else if (!m_told->hasActiveFocus()) {
        descriptionOf(m_told).write(QString()); // its event is for a control the person has left
    } else {
        return; // still where the person is: told again in place when the next outcome comes
    }
    m_told = nullptr;
}

} // namespace tolvane
