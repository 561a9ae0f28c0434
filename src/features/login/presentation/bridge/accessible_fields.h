#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

/// QML's way to put the form's fields on the accessibility bus once they are complete, each with its
/// accessible name: `AccessibleFields.claimText(usernameField, qsTr("Username"))`,
/// `AccessibleFields.claimSecret(passwordField, qsTr("Password"))`. The name is given here, and only here:
/// Qt clears a hiding field's Accessible.name.
class AccessibleFields : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AccessibleFields(QObject* parent = nullptr);
    Q_INVOKABLE static void claimText(QQuickItem* field, const QString& name);
    Q_INVOKABLE static void claimSecret(QQuickItem* field, const QString& name);
};

} // namespace tolvane
