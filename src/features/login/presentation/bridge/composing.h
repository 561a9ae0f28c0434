#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

/// The word an input method is still composing, made part of a field's text before the form reads it: on a
/// phone's soft keyboard the word being typed stays in the pre-edit until it is committed, and a form that
/// reads the text alone would send it without that word. `Composing.commit(field)`.
class Composing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Composing(QObject* parent = nullptr);

    /// The platform's input method commits what it composes (into the field with the focus); a pre-edit it
    /// left in field (a platform that does not, or a field without the focus) is committed there as it
    /// stands, at the cursor, and the input method told to start afresh. The field's text then holds it, so
    /// its text changes tell the form.
    Q_INVOKABLE static void commit(QQuickItem* field);
};

} // namespace tolvane
