#include "core/di/service_locator.h"

#include "core/di/registry_log.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tolvane {

QString typeName(std::type_index type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

ServiceLocator& ServiceLocator::instance() {
    // Never destroyed: its singletons (the network manager among them) must outlive every coroutine that
    // might still await them, up to the very end of the process.
    static auto* const registry = new ServiceLocator;
    return *registry;
}

void ServiceLocator::add(std::type_index type, Lifetime lifetime,
                         std::function<std::shared_ptr<void>()> factory) {
    if (m_registrations.contains(type)) {
        throw ServiceLocatorError("type " + typeName(type).toStdString() + " is already registered");
    }
    m_registrations.emplace(type, Registration{lifetime, std::move(factory), nullptr});
}

std::shared_ptr<void> ServiceLocator::resolve(std::type_index type) {
    const auto it = m_registrations.find(type);
    if (it == m_registrations.end()) {
        throw ServiceLocatorError("type " + typeName(type).toStdString() + " is not registered");
    }
    if (it->second.instance) {
        return it->second.instance;
    }
    qCDebug(lcRegistry).noquote() << "building" << typeName(type);
    // A copy: the factory may look other types up, and a failure must leave the registration as it was.
    const auto factory = it->second.factory;
    auto instance = factory();
    if (it->second.lifetime == Lifetime::LazySingleton) {
        m_registrations.at(type).instance = instance;
    }
    return instance;
}

} // namespace tolvane
