/*
 * Renders a user as debug text from the username alone, without the token.
 */
#include "features/login/domain/entities/user.h"

#include "core/text/debug_text.h"

namespace tolvane {

QString toDebugString(const User& user) {
    return QStringLiteral("User(username: %1)").arg(quotedOrNull(user.username()));
}

} // namespace tolvane
