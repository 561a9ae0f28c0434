#pragma once

#include "core/network/http_client.h"
#include "features/login/data/models/user_model.h"

#include <QString>

#include <memory>
#include <optional>

namespace tolvane {

/// The compact JSON request body {"username":…,"password":…}, in that order; absent values are null.
QString encodeLoginRequest(const std::optional<QString>& username, const std::optional<QString>& password);

/// Turns the service's answer into the signed-in user, or throws: LoginException when the service refuses
/// (or answers with a status other than 200, or with JSON null); FormatException or TypeError when the
/// answer is not what the exchange allows.
std::shared_ptr<const UserModel> readLoginAnswer(const HttpResponse& answer);

} // namespace tolvane
