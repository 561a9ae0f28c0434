#include "features/login/presentation/bridge/accessible_fields.h"

#include "features/login/presentation/bridge/secret_field_accessible.h"

namespace tolvane {

AccessibleFields::AccessibleFields(QObject* parent) : QObject(parent) {}

void AccessibleFields::claimText(QQuickItem* field, const QString& name) {
    TextFieldAccessible::claim(field, name);
}

void AccessibleFields::claimSecret(QQuickItem* field, const QString& name) {
    SecretFieldAccessible::claim(field, name);
}

} // namespace tolvane
