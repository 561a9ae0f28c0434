#include "core/network/network_watch.h"

#include <QCoreApplication>
#include <QNetworkInformation>

namespace tolvane {

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent) {
    connect(this, &NetworkWatch::changed, this, [this](bool online) { m_online = online; });
}

NetworkWatch* NetworkWatch::platform() {
    // Parented to the application, so it goes with it; made on first use, since loading the platform's
    // backend costs start-up time that the first frame does not need.
    static NetworkWatch* const watch = [] {
        auto* made = new NetworkWatch(QCoreApplication::instance());
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, made,
                             [made](QNetworkInformation::Reachability reachability) {
                                 emit made->changed(
                                     reachability == QNetworkInformation::Reachability::Online ||
                                     reachability == QNetworkInformation::Reachability::Unknown);
                             });
        }
        return made;
    }();
    return watch;
}

} // namespace tolvane
