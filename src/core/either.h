#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tolvane {

/// A two-sided value: exactly one of a left side (by convention the failure) or a right side.
/// It is read only through fold.
template <typename L, typename R> class Either {
public:
    static Either left(L value) { return Either(std::in_place_index<0>, std::move(value)); }
    static Either right(R value) { return Either(std::in_place_index<1>, std::move(value)); }

    /// Calls the one function that fits the side present and returns what it returns.
    template <typename OnLeft, typename OnRight>
    [[nodiscard]] decltype(auto) fold(OnLeft&& onLeft, OnRight&& onRight) const {
        static_assert(
            std::is_same_v<std::invoke_result_t<OnLeft, const L&>, std::invoke_result_t<OnRight, const R&>>,
            "both sides of a fold must return the same type");
        if (m_value.index() == 0) {
            return std::forward<OnLeft>(onLeft)(std::get<0>(m_value));
        }
        return std::forward<OnRight>(onRight)(std::get<1>(m_value));
    }

private:
    template <std::size_t I, typename V>
    Either(std::in_place_index_t<I> side, V&& value) : m_value(side, std::forward<V>(value)) {}

    std::variant<L, R> m_value;
};

} // namespace tolvane
