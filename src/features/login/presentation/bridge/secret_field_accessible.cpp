#include "features/login/presentation/bridge/secret_field_accessible.h"

#include <QQuickWindow>

#include <algorithm>

namespace tolvane {
SecretFieldAccessible::SecretFieldAccessible(QQuickItem* field, QString name)
    : QAccessibleObject(field), m_name(std::move(name)) {}

void SecretFieldAccessible::claim(QQuickItem* field, const QString& name) {
    if (!field) {
        return;
    }
    if (auto* existing = QAccessible::queryAccessibleInterface(field)) {
        if (dynamic_cast<SecretFieldAccessible*>(existing)) {
            return;
        }
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
    // The cache owns it from here and deletes it with the field.
    QAccessible::registerAccessibleInterface(new SecretFieldAccessible(field, name));
}

QQuickItem* SecretFieldAccessible::field() const {
    return static_cast<QQuickItem*>(object());
}

QString SecretFieldAccessible::masked() const {
    // Made from the text's length alone: the field's displayText briefly shows the last typed character on
    // platforms with a mask delay.
    if (!field()) {
        return {};
    }
    const QString mask = field()->property("passwordCharacter").toString();
    return QString(field()->property("length").toInt(), mask.isEmpty() ? QChar(u'\u25CF') : mask.front());
}

QWindow* SecretFieldAccessible::window() const {
    return field() ? field()->window() : nullptr;
}

QAccessibleInterface* SecretFieldAccessible::childAt(int, int) const {
    return nullptr;
}

QAccessibleInterface* SecretFieldAccessible::parent() const {
    // The nearest ancestor that is on the bus, else the window.
    for (QQuickItem* item = field() ? field()->parentItem() : nullptr; item; item = item->parentItem()) {
        if (item == item->window()->contentItem()) {
            break;
        }
        if (auto* accessible = QAccessible::queryAccessibleInterface(item)) {
            return accessible;
        }
    }
    return field() ? QAccessible::queryAccessibleInterface(field()->window()) : nullptr;
}

QAccessibleInterface* SecretFieldAccessible::child(int) const {
    return nullptr;
}

int SecretFieldAccessible::childCount() const {
    return 0;
}

int SecretFieldAccessible::indexOfChild(const QAccessibleInterface*) const {
    return -1;
}

QString SecretFieldAccessible::text(QAccessible::Text type) const {
    if (!field()) {
        return {};
    }
    switch (type) {
    case QAccessible::Name:
        return m_name;
    case QAccessible::Description:
        return field()->property("placeholderText").toString();
    case QAccessible::Value:
        return masked();
    default:
        return {};
    }
}

void SecretFieldAccessible::setText(QAccessible::Text type, const QString& text) {
    // A screen reader's "set text" or a password filler writes the value; it is never read back.
    if (type == QAccessible::Value) {
        replaceText(0, -1, text);
    }
}

QRect SecretFieldAccessible::rect() const {
    if (!field() || !field()->window() || !field()->isVisible()) {
        return {};
    }
    const QPointF topLeft = field()->mapToGlobal(QPointF(0, 0));
    return QRectF(topLeft, field()->size()).toRect();
}

QAccessible::Role SecretFieldAccessible::role() const {
    return QAccessible::EditableText;
}

QAccessible::State SecretFieldAccessible::state() const {
    QAccessible::State state;
    if (!field()) {
        state.invalid = true;
        return state;
    }
    state.passwordEdit = true;
    state.editable = !field()->property("readOnly").toBool();
    state.readOnly = !state.editable;
    state.focusable = field()->isEnabled();
    state.focused = field()->hasActiveFocus();
    state.disabled = !field()->isEnabled();
    state.invisible = !field()->isVisible() || !field()->window() || !field()->window()->isVisible();
    return state;
}

void* SecretFieldAccessible::interface_cast(QAccessible::InterfaceType type) {
    switch (type) {
    case QAccessible::TextInterface:
        return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface*>(this);
    case QAccessible::ActionInterface:
        return static_cast<QAccessibleActionInterface*>(this);
    default:
        return nullptr;
    }
}

void SecretFieldAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = field()->property("selectionStart").toInt();
        *endOffset = field()->property("selectionEnd").toInt();
    }
}

int SecretFieldAccessible::selectionCount() const {
    return field() && field()->property("selectionStart") != field()->property("selectionEnd") ? 1 : 0;
}

void SecretFieldAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void SecretFieldAccessible::removeSelection(int) {
    if (field()) {
        QMetaObject::invokeMethod(field(), "deselect");
    }
}

void SecretFieldAccessible::setSelection(int, int startOffset, int endOffset) {
    if (field()) {
        QMetaObject::invokeMethod(field(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
    }
}

int SecretFieldAccessible::cursorPosition() const {
    return field() ? field()->property("cursorPosition").toInt() : 0;
}

void SecretFieldAccessible::setCursorPosition(int position) {
    if (field()) {
        field()->setProperty("cursorPosition", position);
    }
}

QString SecretFieldAccessible::text(int startOffset, int endOffset) const {
    const QString shown = masked();
    if (endOffset < 0 || endOffset > shown.size()) {
        endOffset = static_cast<int>(shown.size());
    }
    return startOffset < 0 || startOffset > endOffset ? QString()
                                                      : shown.mid(startOffset, endOffset - startOffset);
}

int SecretFieldAccessible::characterCount() const {
    return static_cast<int>(masked().size());
}

QRect SecretFieldAccessible::characterRect(int) const {
    return {};
}

int SecretFieldAccessible::offsetAtPoint(const QPoint&) const {
    return -1;
}

void SecretFieldAccessible::scrollToSubstring(int, int) {}

QString SecretFieldAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

void SecretFieldAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void SecretFieldAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void SecretFieldAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    if (!field() || field()->property("readOnly").toBool()) {
        return;
    }
    QString content = field()->property("text").toString();
    const auto size = static_cast<int>(content.size());
    startOffset = std::clamp(startOffset, 0, size);
    endOffset = std::clamp(endOffset < 0 ? size : endOffset, startOffset, size);
    content.replace(startOffset, endOffset - startOffset, text);
    field()->setProperty("text", content);
}

QStringList SecretFieldAccessible::actionNames() const {
    return {setFocusAction()};
}

void SecretFieldAccessible::doAction(const QString& actionName) {
    if (actionName == setFocusAction() && field()) {
        field()->forceActiveFocus();
    }
}

QStringList SecretFieldAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace tolvane
