#pragma once

#include <QAccessible>
#include <QObject>
#include <QQuickItem>

namespace tolvane {

/// What a claimed secret field needs watched, living with the field: its text and echo mode, told to its
/// interface (SecretFieldAccessible), and its copying, stopped while the text is shown (hidden, Qt copies
/// nothing of it): copy and cut keys do nothing, and a selection is dropped before the mouse release that
/// would copy it to the primary selection.
class SecretFieldWatch final : public QObject {
    Q_OBJECT
    QQuickItem* m_field;
    QAccessible::Id m_interface;

public:
    /// interface: the id of the field's interface in the accessibility cache, looked up at each change (the
    /// interface is no QObject, and the cache may have replaced it).
    SecretFieldWatch(QQuickItem* field, QAccessible::Id interface);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void textChanged() const;
    void echoModeChanged() const;
};

} // namespace tolvane
