#pragma once

#include "features/login/presentation/bridge/text_field_accessible.h"

namespace tolvane {

/// What the accessibility bus sees of a text field that hides its text (a password field), while it hides
/// it: a named password text whose text is only masking characters, one per character, which can be written
/// (a screen reader's "set text", a password filler) but never read back. Shown at the person's request (the
/// field's echoMode Normal), it is an ordinary text field to assistive tools, as the platform's own password
/// entries are when revealed; hidden again, it is masked again.
///
/// Nor does any event tell the text while it is hidden. Qt Quick's own text events carry the real text
/// removed and inserted, and Qt's AT-SPI bridge copies them into object:text-changed for every client on the
/// bus; Qt 6.4 raises them only for a field whose attached accessible role is editable text, so a hidden
/// field keeps another role (the QML field sets it again whenever Qt resets it, at completion and when
/// accessibility starts), and this interface tells of its changes itself, masked. Whether shown or not, the
/// text never reaches the clipboard or the primary selection.
class SecretFieldAccessible final : public TextFieldAccessible {
public:
    using TextFieldAccessible::TextFieldAccessible;

    /// As TextFieldAccessible::claim; also watches the field's text, its echo mode and its copying.
    static void claim(QQuickItem* field, const QString& name);

    [[nodiscard]] QAccessible::State state() const override;
    /// length masking characters, as the field draws them.
    [[nodiscard]] QString mask(qsizetype length) const;
    /// Whether field shows its text now (its echo mode is TextInput.Normal).
    [[nodiscard]] static bool showsText(const QQuickItem* field);

    /// The field's text changed: while hidden, told masked (Qt Quick tells nothing of it then).
    void textChanged();
    /// The field's text was shown or hidden: one event tells that the password state changed.
    void echoModeChanged();

protected:
    [[nodiscard]] QString shown() const override;

private:
    int m_length = 0;
    bool m_revealed = false;
};

} // namespace tolvane
