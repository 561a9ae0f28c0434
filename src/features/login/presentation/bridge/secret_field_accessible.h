#pragma once

#include "features/login/presentation/bridge/text_field_accessible.h"

namespace tolvane {

/// What the accessibility bus sees of a text field that hides its text (a password field): a named password
/// text whose text is only masking characters, one per character, which can be written (a screen reader's
/// "set text", a password filler) but never read back.
///
/// Nor does any event tell it: Qt Quick's own text events carry the real text removed and inserted, and
/// Qt's AT-SPI bridge copies them into object:text-changed for every client on the bus. Once a secret field
/// is claimed, a filter in front of the bridge masks every text and value event of a secret field, however
/// the text changed (typed, pasted, or written through the bus).
class SecretFieldAccessible final : public TextFieldAccessible {
public:
    using TextFieldAccessible::TextFieldAccessible;

    /// As TextFieldAccessible::claim.
    static void claim(QQuickItem* field, const QString& name);

    [[nodiscard]] QAccessible::State state() const override;
    /// length masking characters, as the field draws them.
    [[nodiscard]] QString mask(qsizetype length) const;

protected:
    [[nodiscard]] QString shown() const override;
};

} // namespace tolvane
