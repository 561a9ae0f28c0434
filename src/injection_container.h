#pragma once

#include "core/di/service_locator.h"
#include "endpoints.h"

#include <QCoro/QCoroTask>

namespace tolvane {

/// The program-wide service registry.
inline ServiceLocator& sl() {
    return ServiceLocator::instance();
}

/// Registers a recipe for every component in sl() and builds nothing. Fails (and changes nothing) when run a
/// second time, or when a build setting is malformed: then no component is registered at all.
QCoro::Task<> init();
QCoro::Task<> init(BuildSettings settings);
QCoro::Task<> init(Endpoints endpoints);

} // namespace tolvane
