#pragma once

#include "core/either.h"
#include "core/error/failures.h"
#include "features/login/domain/entities/user.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tolvane {

/// The result of a login: a Failure on the left side, the User on the right side.
using FailureOrUser = Either<std::shared_ptr<const Failure>, std::shared_ptr<const User>>;

class LoginRepository {
public:
    virtual ~LoginRepository() = default;
    virtual QCoro::Task<FailureOrUser> login(std::optional<QString> username = std::nullopt,
                                             std::optional<QString> password = std::nullopt) = 0;
};

} // namespace tolvane
