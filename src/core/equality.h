#pragma once

#include <QHash>
#include <QString>

#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <typeinfo>

namespace tolvane {

/// A value that lists its properties as a tuple of references, `props()`.
template <typename T>
concept HasProps = requires(const T& value) {
    value.props();
};

namespace detail {

inline std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename T> std::size_t propHash(const T& value) {
    return qHash(value);
}

template <typename T> std::size_t propHash(const std::optional<T>& value) {
    return value ? combine(1, propHash(*value)) : 0;
}

} // namespace detail

/// Same concrete class and equal property lists; the same object is always equal to itself.
template <HasProps T> bool equalByProps(const T& a, const T& b) {
    return &a == &b || (typeid(a) == typeid(b) && a.props() == b.props());
}

/// A hash made from the concrete class and the property list, so it agrees with equalByProps.
template <HasProps T> std::size_t hashByProps(const T& value, std::size_t seed = 0) {
    std::size_t h = detail::combine(seed, typeid(value).hash_code());
    std::apply([&h](const auto&... prop) { ((h = detail::combine(h, detail::propHash(prop))), ...); },
               value.props());
    return h;
}

} // namespace tolvane
