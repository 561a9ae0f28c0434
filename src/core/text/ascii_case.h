#pragma once

#include <QByteArrayView>

namespace tolvane {

/// Equal but for the case of ASCII letters: how HTTP compares header, parameter and charset names. Qt's
/// case-insensitive compare says the same through a general routine that costs several times more per byte,
/// and these run for every answer.
inline bool equalsIgnoringAsciiCase(QByteArrayView a, QByteArrayView b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        const auto lower = static_cast<unsigned char>(x | 0x20);
        if (x != y && (lower != (y | 0x20) || lower < 'a' || lower > 'z')) {
            return false;
        }
    }
    return true;
}

} // namespace tolvane
