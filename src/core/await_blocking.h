#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace tolvane {
namespace detail {

struct Unit {};

template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task,
                       std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>>& result,
                       std::exception_ptr& error, QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace();
        } else {
            result.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    loop.quit();
}

} // namespace detail

/// Runs a task to its end on a nested event loop and gives its result, or rethrows its error.
/// (QCoro 0.8's own waitFor never returns when the task throws, and needs a default-constructible result.)
/// For start-up and tests only: the app itself never blocks on a coroutine.
template <typename T> T awaitBlocking(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, detail::Unit, T>> result;
    std::exception_ptr error;
    auto runner = detail::runToEnd(std::move(task), result, error, loop);
    if (!result && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace tolvane
