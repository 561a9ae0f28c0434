#include "features/login/domain/entities/user.h"

namespace tolvane {

QString toDebugString(const User& user) {
    const auto name = user.username() ? u'"' + *user.username() + u'"' : QStringLiteral("null");
    return QStringLiteral("User(username: %1)").arg(name);
}

} // namespace tolvane
