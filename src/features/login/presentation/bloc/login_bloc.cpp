/*
 * Turns login events into states. The constructor gives the base class a function that starts one
 * mapEventToState sequence per event; the sequence yields Loading before it awaits the use case,
 * then folds the result into Loaded or Error. The hash and text helpers visit the same variants.
 */
#include "features/login/presentation/bloc/login_bloc.h"

#include "core/text/debug_text.h"

namespace tolvane {

LoginBloc::LoginBloc(std::shared_ptr<Authentication> authentication)
    : Bloc(initialState(), [authentication = std::move(authentication)](LoginEvent event) {
          return mapEventToState(authentication, std::move(event));
      }) {}

QCoro::AsyncGenerator<LoginState> LoginBloc::mapEventToState(std::shared_ptr<Authentication> authentication,
                                                             LoginEvent event) {
    // The pointer refers into the event parameter, which the coroutine frame holds, so the
    // username and password read after the first yield are still there.
    const auto* login = std::get_if<DoLogin>(&event);
    if (!login) {
        co_return;
    }
    // Yielded before the call starts, so listeners see the wait and not just its outcome.
    co_yield Loading{};
    const FailureOrUser result = co_await authentication->login(login->username, login->password);
    // Every failure here is a LoginFailure; any other kind fails the cast and ends in the error hook.
    co_yield result.fold(
        [](const std::shared_ptr<const Failure>& failure) -> LoginState {
            return Error{dynamic_cast<const LoginFailure&>(*failure).message()};
        },
        [](const std::shared_ptr<const User>& user) -> LoginState { return Loaded{user}; });
}

QString toDebugString(const LoginEvent& event) {
    return std::visit(
        [](const DoLogin& login) {
            return QStringLiteral("DoLogin(username: %1)").arg(quotedOrNull(login.username));
        },
        event);
}

std::size_t qHash(const LoginState& state, std::size_t seed) {
    return std::visit([seed](const auto& value) { return hashByProps(value, seed); }, state);
}

QString toDebugString(const LoginState& state) {
    // One overload per state and no catch-all: a state added to LoginState without text here does
    // not compile.
    struct {
        QString operator()(const LoginInitial&) const { return QStringLiteral("LoginInitial"); }
        QString operator()(const Loading&) const { return QStringLiteral("Loading"); }
        QString operator()(const Loaded& loaded) const {
            return QStringLiteral("Loaded(%1)").arg(toDebugString(*loaded.user));
        }
        QString operator()(const Error& error) const {
            return QStringLiteral("Error(message: %1)").arg(quotedOrNull(error.message));
        }
    } text;
    return std::visit(text, state);
}

} // namespace tolvane
