#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace tolvane {

/// A lookup of an unregistered type, or a second registration of one.
class ServiceLocatorError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// The readable (demangled) name of a type.
QString typeName(std::type_index type);

/// A registry of recipes keyed by type. A factory registration builds a new instance on every lookup and
/// keeps none; a lazy singleton is built at its first lookup and kept. A factory's error reaches the caller
/// of the lookup, and a lazy singleton whose factory failed is built anew next time.
class ServiceLocator {
public:
    template <typename T> using Factory = std::function<std::shared_ptr<T>()>;

    /// The process's one registry. It lives until the process ends, and so do its singletons.
    static ServiceLocator& instance();

    template <typename T> void registerFactory(Factory<T> factory) {
        add(typeid(T), Lifetime::Factory, erase(std::move(factory)));
    }

    template <typename T> void registerLazySingleton(Factory<T> factory) {
        add(typeid(T), Lifetime::LazySingleton, erase(std::move(factory)));
    }

    /// The instance the registration of T gives; throws ServiceLocatorError when T is not registered.
    template <typename T> std::shared_ptr<T> get() { return std::static_pointer_cast<T>(resolve(typeid(T))); }

private:
    enum class Lifetime { Factory, LazySingleton };
    struct Registration {
        Lifetime lifetime;
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<void> instance;
    };

    template <typename T> static std::function<std::shared_ptr<void>()> erase(Factory<T> factory) {
        return [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); };
    }

    void add(std::type_index type, Lifetime lifetime, std::function<std::shared_ptr<void>()> factory);
    std::shared_ptr<void> resolve(std::type_index type);

    std::unordered_map<std::type_index, Registration> m_registrations;
};

} // namespace tolvane
