#pragma once

#include <QAccessibleObject>
#include <QQuickItem>

namespace tolvane {

/// What the accessibility bus sees of a Qt Quick text field: a named editable text whose content assistive
/// tools can read and write (a screen reader's "set text", a form filler), insert into and delete from.
///
/// Qt 6.4's own interface for a Quick text field offers no editable text, so a filler could not set the
/// field over the bus. Every write goes through the field's real text, so the form sees it as typed.
class TextFieldAccessible : public QAccessibleObject,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleActionInterface {
public:
    TextFieldAccessible(QQuickItem* field, QString name);

    /// Puts this interface, with that accessible name, in place of the one Qt Quick made (or would make) for
    /// the field. Qt Quick's own factory is installed when its library loads and answers for every item, so
    /// no factory of ours is ever asked; the accessibility cache, which every lookup reads first, is where
    /// the field is claimed.
    static void claim(QQuickItem* field, const QString& name);
    /// An outcome told through field (Announcement) is its description until told otherwise (empty: its
    /// hint again). Raises no event: the one telling it does.
    static void setTold(QQuickItem* field, const QString& text);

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

    // QAccessibleTextInterface: over the text the bus may see (shown())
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

    // QAccessibleEditableTextInterface: edits the field's real text, at offsets the shown text shares
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // QAccessibleActionInterface
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString& actionName) const override;

protected:
    [[nodiscard]] QQuickItem* field() const;
    /// The text the bus may see: the field's own text here.
    [[nodiscard]] virtual QString shown() const;
    /// Registers interface for its field in the cache, in place of any interface there.
    static void install(QQuickItem* field, TextFieldAccessible* interface);

private:
    static constexpr const char* kTold = "tolvaneTold";
    /// The interfaces of the field's visible child items that are on the bus.
    [[nodiscard]] QList<QAccessibleInterface*> children() const;

    QString m_name;
};

} // namespace tolvane
