#pragma once

#include <QAccessibleObject>
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

/// What the accessibility bus sees of a Qt Quick text field that hides its text (a password field).
///
/// Qt 6.4's own interface for a Quick text field answers its text interface from the field's `text`
/// property, so a screen reader (or any client of the bus) could read a typed password, and it drops the
/// field's accessible name on the way to the bus. This one shows the field as a named password text whose
/// text is only masking characters, one per character typed. Its content can be written (a screen reader's
/// "set text", a password filler) but never read back.
class SecretFieldAccessible final : public QAccessibleObject,
                                    public QAccessibleTextInterface,
                                    public QAccessibleEditableTextInterface,
                                    public QAccessibleActionInterface {
public:
    SecretFieldAccessible(QQuickItem* field, QString name);

    /// Puts this interface, with that accessible name, in place of the one Qt Quick made (or would make) for
    /// the field. Qt Quick's own factory is installed when its library loads and answers for every item, so
    /// no factory of ours is ever asked; the accessibility cache, which every lookup reads first, is where
    /// the field is claimed. (The name is given here because Qt clears a hiding field's Accessible.name.)
    static void claim(QQuickItem* field, const QString& name);

    // QAccessibleInterface
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    [[nodiscard]] QRect rect() const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface: over the masked text the field displays
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int startOffset, int endOffset) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface: edits the field's real text, at offsets the masked text shares
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // QAccessibleActionInterface
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    [[nodiscard]] QQuickItem* field() const;
    [[nodiscard]] QString masked() const;

    QString m_name;
};

/// QML's way to claim a field: `SecretFields.claim(passwordField, qsTr("Password"))` once it is complete.
class SecretFields : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static void claim(QQuickItem* field, const QString& name) {
        SecretFieldAccessible::claim(field, name);
    }
};

} // namespace tolvane
