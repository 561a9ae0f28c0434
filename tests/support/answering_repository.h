#pragma once

#include "core/error/failures.h"
#include "features/login/data/models/user_model.h"
#include "features/login/domain/repositories/login_repository.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_bloc.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>

namespace tolvane::test {

/// A repository that answers every login at once: signed in as `user` when it is set, refused with
/// `refusal` otherwise. It keeps every pair of credentials it was given.
class AnsweringRepository final : public LoginRepository {
public:
    std::optional<QString> user;
    std::optional<QString> refusal;
    QList<std::pair<std::optional<QString>, std::optional<QString>>> calls;

    QCoro::Task<FailureOrUser> login(std::optional<QString> username,
                                     std::optional<QString> password) override {
        calls.append({username, password});
        if (user) {
            co_return FailureOrUser::right(std::make_shared<const UserModel>(*user, std::nullopt, true));
        }
        co_return FailureOrUser::left(std::make_shared<const LoginFailure>(refusal));
    }
};

/// A machine over that repository, as start-up makes one over the real one.
inline std::shared_ptr<LoginBloc> blocOver(std::shared_ptr<AnsweringRepository> repository) {
    return std::make_shared<LoginBloc>(std::make_shared<Authentication>(std::move(repository)));
}

} // namespace tolvane::test
