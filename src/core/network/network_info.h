#pragma once

#include "core/network/connectivity_checker.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tolvane {

class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    /// Yes when the internet can be reached now.
    virtual QCoro::Task<bool> isConnected() = 0;
};

class NetworkInfoImpl final : public NetworkInfo {
public:
    explicit NetworkInfoImpl(std::shared_ptr<ConnectivityChecker> connectionChecker)
        : m_connectionChecker(std::move(connectionChecker)) {}

    /// The checker's own answer: no time-out, caching or retry of ours.
    QCoro::Task<bool> isConnected() override { return m_connectionChecker->hasConnection(); }

    [[nodiscard]] const std::shared_ptr<ConnectivityChecker>& connectionChecker() const {
        return m_connectionChecker;
    }

private:
    std::shared_ptr<ConnectivityChecker> m_connectionChecker;
};

} // namespace tolvane
