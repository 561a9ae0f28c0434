#pragma once

#include <QObject>

#include <memory>

namespace tolvane {

/// Tells when the device's network has changed (another network joined, the connection lost or back), so
/// that what was learnt about the way to a service can be forgotten, and work waiting for the network can
/// start. The platform's watch reports when the device's addresses beyond itself change (on Linux, as the
/// kernel tells of it; elsewhere, as QNetworkInformation does where the platform has a backend); a test
/// may make its own and report changes itself.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr);

    /// A watch of the platform's reachability, listening from now on. The registry makes one for the app
    /// and owns it like its other shared components.
    static std::shared_ptr<NetworkWatch> ofPlatform();

    /// Whether the device reached the internet at the last change (true until one is reported).
    [[nodiscard]] bool online() const { return m_online; }

signals:
    /// online: whether the device now has a way beyond itself (an address other than a loopback or
    /// link-local one; elsewhere, the platform's reachability, true where it cannot tell).
    void changed(bool online);

private:
    bool m_online = true;
};

} // namespace tolvane
