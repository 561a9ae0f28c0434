#include "features/login/presentation/bridge/secret_field_accessible.h"

namespace tolvane {
void SecretFieldAccessible::claim(QQuickItem* field, const QString& name) {
    if (field && !dynamic_cast<SecretFieldAccessible*>(QAccessible::queryAccessibleInterface(field))) {
        install(field, new SecretFieldAccessible(field, name));
    }
}

QString SecretFieldAccessible::mask(qsizetype length) const {
    const QString character = field() ? field()->property("passwordCharacter").toString() : QString();
    return {length, character.isEmpty() ? QChar(u'\u25CF') : character.front()};
}

QString SecretFieldAccessible::shown() const {
    // Made from the text's length alone: the field's displayText briefly shows the last typed character on
    // platforms with a mask delay.
    return field() ? mask(field()->property("length").toInt()) : QString();
}

QAccessible::State SecretFieldAccessible::state() const {
    QAccessible::State state = TextFieldAccessible::state();
    state.passwordEdit = !state.invalid;
    return state;
}

} // namespace tolvane
