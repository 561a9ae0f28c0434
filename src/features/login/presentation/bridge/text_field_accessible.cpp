/*
 * Answers accessibility queries about a Qt Quick text field by reading the field's properties at
 * each call, so no copy of its state can go stale. Reads of the text go through the virtual
 * shown(), which a subclass may mask, while all edits end in replaceText(), which works on the
 * field's real text. claim() puts the interface in the accessibility cache. The interface can
 * outlive its field's usable state, so methods check field() before touching it.
 */
#include "features/login/presentation/bridge/text_field_accessible.h"

#include <QQuickWindow>

#include <algorithm>

namespace tolvane {
TextFieldAccessible::TextFieldAccessible(QQuickItem* field, QString name)
    : QAccessibleObject(field), m_name(std::move(name)) {}

// The lookup may itself make and cache Qt Quick's interface for the field. That entry is deleted
// before the new one is registered, so that a lookup by the field finds this interface and not the
// old one.
void TextFieldAccessible::install(QQuickItem* field, TextFieldAccessible* interface) {
    if (auto* existing = QAccessible::queryAccessibleInterface(field); existing && existing != interface) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
    // The cache owns it from here and deletes it with the field.
    QAccessible::registerAccessibleInterface(interface);
}

void TextFieldAccessible::claim(QQuickItem* field, const QString& name) {
    // A field already claimed keeps its first interface and name, since a second claim is ignored.
    // A subclass's interface counts as claimed too.
    if (field && !dynamic_cast<TextFieldAccessible*>(QAccessible::queryAccessibleInterface(field))) {
        install(field, new TextFieldAccessible(field, name));
    }
}

// The cast holds because the constructor takes nothing but a QQuickItem. object() turns null once
// the field is destroyed.
QQuickItem* TextFieldAccessible::field() const {
    return static_cast<QQuickItem*>(object());
}

QString TextFieldAccessible::shown() const {
    return field() ? field()->property("text").toString() : QString();
}

QWindow* TextFieldAccessible::window() const {
    return field() ? field()->window() : nullptr;
}

QList<QAccessibleInterface*> TextFieldAccessible::children() const {
    // What the field holds that is on the bus itself (a control inside it): Qt Quick makes an interface only
    // for an item that is accessible.
    QList<QAccessibleInterface*> found;
    if (field()) {
        for (QQuickItem* item : field()->childItems()) {
            if (auto* accessible =
                    item->isVisible() ? QAccessible::queryAccessibleInterface(item) : nullptr) {
                found.append(accessible);
            }
        }
    }
    return found;
}

// Takes screen coordinates, as rect() gives them. Null means that no direct child is at the point,
// not that the point is outside the field.
QAccessibleInterface* TextFieldAccessible::childAt(int x, int y) const {
    for (QAccessibleInterface* child : children()) {
        if (child->rect().contains(x, y)) {
            return child;
        }
    }
    return nullptr;
}

QAccessibleInterface* TextFieldAccessible::parent() const {
    // The nearest ancestor that is on the bus, else the window; none for a field out of any window (being
    // made, or taken out of its scene).
    QQuickWindow* const window = field() ? field()->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    // Stops at the content item, which the window's own interface stands for.
    for (QQuickItem* item = field()->parentItem(); item && item != window->contentItem();
         item = item->parentItem()) {
        if (auto* accessible = QAccessible::queryAccessibleInterface(item)) {
            return accessible;
        }
    }
    return QAccessible::queryAccessibleInterface(window);
}

QAccessibleInterface* TextFieldAccessible::child(int index) const {
    // value() gives null for an index out of range, where at() would assert.
    return children().value(index);
}

int TextFieldAccessible::childCount() const {
    return static_cast<int>(children().size());
}

int TextFieldAccessible::indexOfChild(const QAccessibleInterface* child) const {
    return static_cast<int>(children().indexOf(child));
}

QString TextFieldAccessible::text(QAccessible::Text type) const {
    if (!field()) {
        return {};
    }
    switch (type) {
    case QAccessible::Name:
        return m_name;
    case QAccessible::Description: {
        // An outcome told through the field while it has the focus (Announcement), else its hint.
        const QString told = field()->property(kTold).toString();
        return told.isEmpty() ? field()->property("placeholderText").toString() : told;
    }
    case QAccessible::Value:
        return shown();
    default:
        return {};
    }
}

void TextFieldAccessible::setTold(QQuickItem* field, const QString& text) {
    // An invalid QVariant clears the dynamic property, so that text() falls back to the
    // placeholder.
    field->setProperty(kTold, text.isEmpty() ? QVariant() : QVariant(text));
}

void TextFieldAccessible::setText(QAccessible::Text type, const QString& text) {
    // A screen reader's "set text" or a form filler writes the value.
    if (type == QAccessible::Value) {
        // An end of -1 means the end of the text, so the whole content is replaced.
        replaceText(0, -1, text);
    }
}

QRect TextFieldAccessible::rect() const {
    if (!field() || !field()->window() || !field()->isVisible()) {
        return {};
    }
    const QPointF topLeft = field()->mapToGlobal(QPointF(0, 0));
    return QRectF(topLeft, field()->size()).toRect();
}

QAccessible::Role TextFieldAccessible::role() const {
    return QAccessible::EditableText;
}

QAccessible::State TextFieldAccessible::state() const {
    // With the field gone, invalid is the one flag set. SecretFieldAccessible::state() relies on
    // it to leave passwordEdit unset.
    QAccessible::State state;
    if (!field()) {
        state.invalid = true;
        return state;
    }
    state.editable = !field()->property("readOnly").toBool();
    state.readOnly = !state.editable;
    state.focusable = field()->isEnabled();
    state.focused = field()->hasActiveFocus();
    state.disabled = !field()->isEnabled();
    state.invisible = !field()->isVisible() || !field()->window() || !field()->window()->isVisible();
    return state;
}

// Each cast must name the exact base: with several bases, their subobjects lie at different
// addresses, and the caller turns the void pointer straight back into the type it asked for.
void* TextFieldAccessible::interface_cast(QAccessible::InterfaceType type) {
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

// The field has at most one selection, at index 0; any other index gives the empty range 0 to 0.
// selectionCount() has already checked field() when the properties are read.
void TextFieldAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = field()->property("selectionStart").toInt();
        *endOffset = field()->property("selectionEnd").toInt();
    }
}

int TextFieldAccessible::selectionCount() const {
    return field() && field()->property("selectionStart") != field()->property("selectionEnd") ? 1 : 0;
}

// With a single selection to offer, adding one replaces the current one.
void TextFieldAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TextFieldAccessible::removeSelection(int) {
    if (field()) {
        QMetaObject::invokeMethod(field(), "deselect");
    }
}

void TextFieldAccessible::setSelection(int, int startOffset, int endOffset) {
    if (field()) {
        QMetaObject::invokeMethod(field(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
    }
}

int TextFieldAccessible::cursorPosition() const {
    return field() ? field()->property("cursorPosition").toInt() : 0;
}

void TextFieldAccessible::setCursorPosition(int position) {
    if (field()) {
        field()->setProperty("cursorPosition", position);
    }
}

// Offsets count in the shown text, and the end is exclusive. With 6 characters shown, (2, -1)
// gives the last four, (4, 2) gives nothing, and (7, 20) gives nothing either, as 20 is cut to 6
// and the start then lies past it.
QString TextFieldAccessible::text(int startOffset, int endOffset) const {
    const QString visible = shown();
    if (endOffset < 0 || endOffset > visible.size()) {
        endOffset = static_cast<int>(visible.size());
    }
    return startOffset < 0 || startOffset > endOffset ? QString()
                                                      : visible.mid(startOffset, endOffset - startOffset);
}

int TextFieldAccessible::characterCount() const {
    return static_cast<int>(shown().size());
}

// No character geometry is offered: the rectangle is empty here, and offsetAtPoint() answers -1
// for every point.
QRect TextFieldAccessible::characterRect(int) const {
    return {};
}

int TextFieldAccessible::offsetAtPoint(const QPoint&) const {
    return -1;
}

void TextFieldAccessible::scrollToSubstring(int, int) {}

QString TextFieldAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

void TextFieldAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void TextFieldAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void TextFieldAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    // readOnly stops a person's typing but not setProperty(), so it has to be checked here for
    // writes from the bus.
    if (!field() || field()->property("readOnly").toBool()) {
        return;
    }
    // Read from the property and not from shown(): an edit built on masked text would write the
    // masking characters into the field.
    QString content = field()->property("text").toString();
    const auto size = static_cast<int>(content.size());
    // The start is clamped first because it is the lower bound for the end, and std::clamp needs
    // its bounds in order. With 5 characters, (3, 1) becomes 3 to 3, a plain insertion at 3, and
    // (2, 99) becomes 2 to 5.
    startOffset = std::clamp(startOffset, 0, size);
    endOffset = std::clamp(endOffset < 0 ? size : endOffset, startOffset, size);
    content.replace(startOffset, endOffset - startOffset, text);
    field()->setProperty("text", content);
}

QStringList TextFieldAccessible::actionNames() const {
    return {setFocusAction()};
}

void TextFieldAccessible::doAction(const QString& actionName) {
    if (actionName == setFocusAction() && field()) {
        field()->forceActiveFocus();
    }
}

QStringList TextFieldAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace tolvane
