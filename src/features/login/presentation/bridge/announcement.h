#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

/// An outcome told to a screen reader wherever the person is. Screen readers present what changes on the
/// object that has the focus, and the status area, where the outcome is shown, is away from it: so the
/// outcome becomes the accessible description of the focused control (its description-changed event is
/// what they speak), and stops being it when the person types or presses again. Qt 6.4 has no announcement
/// event of its own. Nothing announced is ever a field's text.
class Announcement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Announcement(QObject* parent = nullptr);

    /// Tells text through whatever has the focus in within's window (nothing when text is empty).
    Q_INVOKABLE void tell(QQuickItem* within, const QString& text);
    /// The last outcome told stops being the focused control's description.
    Q_INVOKABLE void withdraw();

private:
    QPointer<QQuickItem> m_told;
};

} // namespace tolvane
