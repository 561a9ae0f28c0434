#pragma once

#include "core/bloc/bloc.h"
#include "features/login/domain/usecases/authentication.h"
#include "features/login/presentation/bloc/login_event.h"
#include "features/login/presentation/bloc/login_state.h"

#include <memory>

namespace tolvane {

/// The login state machine: DoLogin gives Loading, then Loaded(user) or Error(message).
/// An error of the login call leaves it in Loading.
class LoginBloc final : public Bloc<LoginEvent, LoginState> {
public:
    explicit LoginBloc(std::shared_ptr<Authentication> authentication);

    static LoginState initialState() { return LoginInitial{}; }

    /// The transition function. Holds the use case by value, so a sequence in flight outlives the machine.
    static QCoro::AsyncGenerator<LoginState> mapEventToState(std::shared_ptr<Authentication> authentication,
                                                             LoginEvent event);
};

} // namespace tolvane
