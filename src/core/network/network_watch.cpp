#include "core/network/network_watch.h"

#include "core/network/network_log.h"

#include <QNetworkInterface>
#include <QStringList>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <QSocketNotifier>

#include <array>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#else
#include <QNetworkInformation>
#endif

namespace tolvane {
namespace {

/// The device's addresses beyond itself, one "interface address" a line, sorted: empty when it reaches
/// nothing but itself (no interface up and running with an address other than a loopback or link-local
/// one).
QStringList addressesBeyondThisDevice() {
    QStringList found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (!entry.ip().isLoopback() && !entry.ip().isLinkLocal()) {
                found.append(interface.name() + u' ' + entry.ip().toString());
            }
        }
    }
    found.sort();
    return found;
}

#if defined(Q_OS_LINUX)
/// Linux tells of every change to links and addresses on a netlink socket, a few bytes a change; the
/// platform's reachability backends would load D-Bus or GIO, some 3 MB in an app of 55. What changed is
/// read from the interfaces, and reported only when the device's addresses beyond itself did change (an
/// address's lifetime renewed, as router advertisements do every few minutes, is no change).
bool watchLinks(NetworkWatch* watch) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, watch);
    QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
    QObject::connect(notifier, &QSocketNotifier::activated, watch,
                     [watch, fd, last = addressesBeyondThisDevice()]() mutable {
                         std::array<char, 8192> message{};
                         while (::recv(fd, message.data(), message.size(), 0) > 0) {
                         }
                         auto now = addressesBeyondThisDevice();
                         if (now != last) {
                             last = std::move(now);
                             emit watch->changed(!last.isEmpty());
                         }
                     });
    return true;
}
#else
bool watchLinks(NetworkWatch* watch) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return false;
    }
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, watch,
                     [watch](QNetworkInformation::Reachability reachability) {
                         emit watch->changed(reachability == QNetworkInformation::Reachability::Online ||
                                             reachability == QNetworkInformation::Reachability::Unknown);
                     });
    return true;
}
#endif

} // namespace

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent) {
    connect(this, &NetworkWatch::changed, this, [this](bool online) { m_online = online; });
}

std::shared_ptr<NetworkWatch> NetworkWatch::ofPlatform() {
    auto made = std::make_shared<NetworkWatch>();
    if (!watchLinks(made.get())) {
        qCWarning(lcNetwork) << "the network's changes cannot be watched here";
    }
    return made;
}

} // namespace tolvane
