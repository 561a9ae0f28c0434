#include "features/login/presentation/bridge/secret_field_accessible.h"

#include "features/login/presentation/bridge/secret_field_watch.h"

namespace tolvane {
namespace {

// TextInput.Normal: the text as typed.
constexpr int kEchoNormal = 0;

} // namespace

void SecretFieldAccessible::claim(QQuickItem* field, const QString& name) {
    if (field && !dynamic_cast<SecretFieldAccessible*>(QAccessible::queryAccessibleInterface(field))) {
        auto* secret = new SecretFieldAccessible(field, name);
        secret->m_length = field->property("length").toInt();
        secret->m_revealed = showsText(field);
        install(field, secret);
        new SecretFieldWatch(field, QAccessible::uniqueId(secret));
    }
}

bool SecretFieldAccessible::showsText(const QQuickItem* field) {
    return field && field->property("echoMode").toInt() == kEchoNormal;
}

QString SecretFieldAccessible::mask(qsizetype length) const {
    const QString character = field() ? field()->property("passwordCharacter").toString() : QString();
    return {length, character.isEmpty() ? QChar(u'\u25CF') : character.front()};
}

QString SecretFieldAccessible::shown() const {
    if (showsText(field())) {
        return TextFieldAccessible::shown();
    }
    // Made from the text's length alone: the field's displayText briefly shows the last typed character on
    // platforms with a mask delay.
    return field() ? mask(field()->property("length").toInt()) : QString();
}

QAccessible::State SecretFieldAccessible::state() const {
    QAccessible::State state = TextFieldAccessible::state();
    state.passwordEdit = !state.invalid && !showsText(field());
    return state;
}

void SecretFieldAccessible::textChanged() {
    const int length = field() ? field()->property("length").toInt() : 0;
    const int before = std::exchange(m_length, length);
    if (showsText(field())) {
        return; // an ordinary text field now: Qt Quick tells of its changes itself
    }
    // Where the text changed is not told either: the whole masked text, as it was and as it is.
    QAccessibleTextUpdateEvent event(this, 0, mask(before), mask(length));
    QAccessible::updateAccessibility(&event);
}

void SecretFieldAccessible::echoModeChanged() {
    const bool now = showsText(field());
    if (std::exchange(m_revealed, now) == now) {
        return;
    }
    QAccessible::State changed;
    changed.passwordEdit = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace tolvane
