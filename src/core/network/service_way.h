#pragma once

#include "core/network/connection_fate.h"
#include "core/network/connection_preparation.h"
#include "core/network/generations.h"
#include "core/network/network_platform.h"
#include "core/network/network_watch.h"
#include "core/network/route.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkReply;

namespace tolvane {

class KeyPinning;
class ReplyWatch;

/// The one owner of the way to the service and of how long each connection along it may live: the
/// generations of connections, planning and applying each origin's route, the TLS configuration and the pin
/// check of every new connection, sending, preparing, and what a network change does. However an exchange
/// ends, what follows is the fate table's row for it (connection_fate.h), applied in settle() alone.
///
/// Invariants, whatever the number of exchanges in flight and the order of events:
/// - a connection carries a request only once its generation has seen every exchange on it end well
///   (Fate::newGeneration of every other ending retires it), and every connection is checked by the
///   platform and, where keys are pinned, against the pins before a byte of a request goes on it;
/// - a generation carries one exchange at a time (Generations), so no connection is made beside a request
///   that a later one could find unchecked;
/// - a request goes out again only as its fate says: by name after a 421 through an address, or once,
///   afresh, when the transport has shown that it never arrived and no byte of an answer came.
class ServiceWay {
public:
    struct Settings {
        /// A connection is prepared at most this often.
        std::chrono::milliseconds prepareAtMostEvery{5'000};
        /// A preparation gives up after this.
        std::chrono::milliseconds prepareWithin{10'000};
        /// A request in flight at a network change ends when no byte of an answer comes within this.
        std::chrono::milliseconds quietAfterChange{3'000};
        /// What a preparation's reply may grow to (it has none).
        qint64 maxBodyBytes = qint64{1024} * 1024;
    };

    /// How a request ended: the reply as it finished, and the ending that decided its fate (which has been
    /// applied). No reply where no way to the service was found within the deadline.
    struct Sent {
        struct DeleteLater {
            void operator()(QObject* object) const;
        };
        using Ptr = std::unique_ptr<QNetworkReply, DeleteLater>;
        Ptr reply;
        Ending ending = Ending::TotalTime;
        /// Whether the request went out once more, afresh (SendAgain::Afresh).
        bool resentAfresh = false;
    };

    ServiceWay(Settings settings, QList<QSslCertificate> extraCaCertificates, QList<QByteArray> pinnedKeys,
               NetworkPlatform platform);
    ~ServiceWay();
    ServiceWay(const ServiceWay&) = delete;
    ServiceWay& operator=(const ServiceWay&) = delete;
    ServiceWay(ServiceWay&&) = delete;
    ServiceWay& operator=(ServiceWay&&) = delete;

    /// Sends request (shaped for url, by name) with body along url's route, and waits for its end within
    /// the deadline and maxBodyBytes of answer. mayResendAfresh: whether this press may still go out once
    /// more afresh.
    QCoro::Task<Sent> send(QNetworkRequest request, QByteArray body, QUrl url, QDeadlineTimer deadline,
                           qint64 maxBodyBytes, bool mayResendAfresh);

    /// A TCP and TLS handshake along url's route, with the same TLS configuration, proxy and pin check a
    /// request uses, kept for the next request. Starts only as ConnectionPreparation allows.
    void prepare(const QUrl& url);

    /// Tells of each network change once what was kept of the old network is dropped.
    NetworkWatch* network() { return &m_network; }

    /// Applies ending's fate for url's origin to generation (null: the current one). What the request does
    /// next, where it is one.
    SendAgain settle(const QUrl& url, Ending ending, const Generations::Generation* generation);

    /// How many endings have been settled, for suites that wait for one.
    [[nodiscard]] quint64 settled() const { return m_settled; }
    /// The planner, for suites that look at what is kept.
    [[nodiscard]] RoutePlanner& planner() { return m_planner; }
    [[nodiscard]] const Generations& generations() const { return m_generations; }

private:
    [[nodiscard]] bool pinned() const { return m_pinning != nullptr; }
    const std::optional<QSslConfiguration>& sslConfiguration();
    Generations::Lease lease();
    void setUp(Generations::Generation& generation);
    void encrypted(Generations::Generation& generation, QNetworkReply& reply);
    [[nodiscard]] QList<quint16> peerPortsFor(const QUrl& url) const;
    void networkChanged(bool online);
    QCoro::Task<> preparing(QUrl url);

    Settings m_settings;
    QList<QSslCertificate> m_extraCaCertificates;
    std::shared_ptr<KeyPinning> m_pinning; ///< null when no key is pinned
    RoutePlanner m_planner;
    ConnectionPreparation m_preparation;
    /// Set only when there is an extra CA: otherwise Qt's default, which loads the platform's roots lazily.
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_sslConfigurationMade = false;
    // A manager is made at the first exchange, not with the client: the client is built while the first
    // frame is being prepared, and nothing that frame does not show should cost it time.
    Generations m_generations;
    /// The requests in flight, told of network changes.
    std::vector<ReplyWatch*> m_inFlight;
    quint64 m_settled = 0;
    std::shared_ptr<NetworkWatch> m_watch;
    NetworkWatch m_network;
};

} // namespace tolvane
