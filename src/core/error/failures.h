/*
 * Gives failures value equality and hashing through a reference to their base. The base's friend
 * operators settle identity and concrete class, then hand over to private virtuals that the
 * concrete class answers from its property tuple. Both virtuals must draw on the same properties,
 * so that equal failures hash alike.
 */
#pragma once

#include "core/equality.h"

#include <QString>

#include <optional>
#include <tuple>

namespace tolvane {

/// The domain's account of a failed login; abstract.
class Failure {
public:
    virtual ~Failure() = default;

    friend bool operator==(const Failure& a, const Failure& b) {
        return &a == &b || (typeid(a) == typeid(b) && a.samePropsAs(b));
    }
    friend std::size_t qHash(const Failure& failure, std::size_t seed = 0) { return failure.hash(seed); }

protected:
    Failure() = default;
    // Copying is protected, so a failure cannot be sliced to its base by assignment.
    Failure(const Failure&) = default;
    Failure& operator=(const Failure&) = default;

private:
    /// Called only when both are of the same concrete class.
    [[nodiscard]] virtual bool samePropsAs(const Failure& other) const = 0;
    [[nodiscard]] virtual std::size_t hash(std::size_t seed) const = 0;
};

class LoginFailure final : public Failure {
public:
    explicit LoginFailure(std::optional<QString> message) : m_message(std::move(message)) {}

    [[nodiscard]] const std::optional<QString>& message() const { return m_message; }
    [[nodiscard]] auto props() const { return std::tie(m_message); }

private:
    [[nodiscard]] bool samePropsAs(const Failure& other) const override {
        // The cast holds because operator== has already matched the concrete classes.
        return props() == static_cast<const LoginFailure&>(other).props();
    }
    [[nodiscard]] std::size_t hash(std::size_t seed) const override { return hashByProps(*this, seed); }

    std::optional<QString> m_message;
};

} // namespace tolvane
