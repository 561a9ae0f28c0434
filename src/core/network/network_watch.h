#pragma once

#include <QObject>

namespace tolvane {

/// Tells when the device's network has changed (another network joined, the connection lost or back), so
/// that what was learnt about the way to a service can be forgotten, and work waiting for the network can
/// start. The platform's watch reports what QNetworkInformation reports, where the platform has a backend;
/// a test makes its own and reports changes itself.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr);

    /// The process's watch of the platform's reachability, made at the first call and kept.
    static NetworkWatch* platform();

    /// Whether the device reached the internet at the last change (true until one is reported).
    [[nodiscard]] bool online() const { return m_online; }

signals:
    /// online: whether the platform now names the device as reaching the internet (true where it cannot
    /// tell).
    void changed(bool online);

private:
    bool m_online = true;
};

} // namespace tolvane
