#include "core/network/service_way.h"

#include "core/network/key_pinning.h"
#include "core/network/network_log.h"
#include "core/network/origin.h"
#include "core/network/qt_internals.h"
#include "core/network/reply_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

#include <algorithm>

namespace tolvane {
namespace {

constexpr const char* kRefused = "tolvane_pin_refused";

/// What a log may name of a URL: scheme, host and port.
QString originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

/// How a request's reply ended, as far as its connection is concerned.
Ending endingOf(const QNetworkReply& reply, ReplyEnding waited, const Route& route, const QUrl& url) {
    switch (waited) {
    case ReplyEnding::TotalTime:
        return Ending::TotalTime;
    case ReplyEnding::TooLarge:
        return Ending::TooLarge;
    case ReplyEnding::Undelivered:
        return Ending::Undelivered;
    case ReplyEnding::Stranded:
        return Ending::Stranded;
    case ReplyEnding::Finished:
        break;
    }
    if (reply.property(kRefused).toBool()) {
        return Ending::PinRefused;
    }
    const auto error = reply.error();
    if (isTransferTimeout(error)) {
        return Ending::Silence;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only what came over TLS is the service's: a proxy that refuses the tunnel (403, 407, ...) answers
    // before the TLS session to the service begins.
    const bool fromTheService =
        url.scheme() != u"https" || reply.attribute(QNetworkRequest::ConnectionEncryptedAttribute).toBool();
    if (!status.isValid() || !fromTheService || !isStatusOfACompleteAnswer(error)) {
        return Ending::Transport;
    }
    const int code = status.toInt();
    if (!route.address || (code >= 200 && code <= 299)) {
        return Ending::Answered;
    }
    return code == 421 ? Ending::MisdirectedAtAddress : Ending::NotOkAtAddress;
}

/// How a preparation's reply ended.
Ending preparationEndingOf(const QNetworkReply& reply, ReplyEnding waited) {
    if (waited != ReplyEnding::Finished) {
        return Ending::PreparationSlow;
    }
    if (reply.property(kRefused).toBool()) {
        return Ending::PinRefused;
    }
    return reply.error() == QNetworkReply::NoError ? Ending::Prepared : Ending::PreparationFailed;
}

/// Lists a watch among the requests in flight for as long as it lives.
class Listed {
public:
    Listed(std::vector<ReplyWatch*>& list, ReplyWatch& watch) : m_list(list), m_watch(&watch) {
        m_list.push_back(m_watch);
    }
    ~Listed() { std::erase(m_list, m_watch); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
    Listed(Listed&&) = delete;
    Listed& operator=(Listed&&) = delete;

private:
    std::vector<ReplyWatch*>& m_list;
    ReplyWatch* m_watch;
};

} // namespace

void ServiceWay::Sent::DeleteLater::operator()(QObject* object) const {
    object->deleteLater();
}

ServiceWay::ServiceWay(Settings settings, QList<QSslCertificate> extraCaCertificates,
                       QList<QByteArray> pinnedKeys, NetworkPlatform platform)
    : m_settings(settings), m_extraCaCertificates(std::move(extraCaCertificates)),
      m_pinning(pinnedKeys.isEmpty()
                    ? nullptr
                    : std::make_shared<KeyPinning>(std::move(pinnedKeys), m_extraCaCertificates)),
      m_planner(SystemProxies([](const char* name) { return qgetenv(name); }, std::move(platform.proxies)),
                RoutePlanner::kLifetime, std::move(platform.connector)),
      m_preparation(m_settings.prepareAtMostEvery, std::move(platform.clock)),
      m_watch(std::move(platform.watch)) {
    if (m_watch) {
        QObject::connect(m_watch.get(), &NetworkWatch::changed, &m_network,
                         [this](bool online) { networkChanged(online); });
    }
}

ServiceWay::~ServiceWay() = default;

SendAgain ServiceWay::settle(const QUrl& url, Ending ending, const Generations::Generation* generation) {
    const Fate& fate = fateOf(ending);
    ++m_settled;
    qCDebug(lcNetwork).noquote() << "the exchange ended:" << nameOf(ending).data() << "-" << fate.why.data();
    switch (fate.forget) {
    case Forget::Nothing:
        break;
    case Forget::Address:
        m_planner.forgetAddress(url);
        break;
    case Forget::Route:
        m_planner.forget(url);
        break;
    case Forget::EveryRoute:
        m_planner.forgetAll();
        break;
    }
    if (fate.newGeneration) {
        if (generation != nullptr) {
            m_generations.retire(*generation);
        } else {
            m_generations.retireCurrent();
        }
    }
    return fate.sendAgain;
}

const std::optional<QSslConfiguration>& ServiceWay::sslConfiguration() {
    // Made at first use, by whichever comes first (a request or a prepared connection): the TLS backend
    // starts with it, which the first frame does not need. Built once and shared by every request.
    if (!m_sslConfigurationMade) {
        m_sslConfigurationMade = true;
        if (!m_extraCaCertificates.isEmpty()) {
            auto ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(m_extraCaCertificates);
            m_sslConfiguration = std::move(ssl);
        }
    }
    return m_sslConfiguration;
}

Generations::Lease ServiceWay::lease() {
    Generations::Lease lease = m_generations.lease();
    if (lease.fresh()) {
        setUp(lease.generation());
    }
    return lease;
}

void ServiceWay::setUp(Generations::Generation& generation) {
    QNetworkAccessManager& manager = *generation.manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false); // no per-host memory between logins
    // The system's proxy: HTTPS goes through it only as a CONNECT tunnel, so it never sees the request.
    manager.setProxyFactory(new SystemProxyFactory(m_planner.proxies()));
    if (m_pinning) {
        m_pinning->loadAnchors();
    }
    QObject::connect(&manager, &QNetworkAccessManager::encrypted, &manager,
                     [this, &generation](QNetworkReply* reply) { encrypted(generation, *reply); });
}

QList<quint16> ServiceWay::peerPortsFor(const QUrl& url) const {
    QList<quint16> ports{portOf(url)};
    const auto proxies = m_planner.proxies().proxiesFor(url);
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy) {
        ports.append(proxies.first().port());
    }
    return ports;
}

void ServiceWay::encrypted(Generations::Generation& generation, QNetworkReply& reply) {
    // A new connection of the generation stands, and the platform's checks have passed; on HTTP/1.1 Qt
    // writes nothing on it before this returns. Known from now on, so that its liveness can be read.
    generation.connections += tcpConnectionsTo(peerPortsFor(reply.url()), m_generations.knownConnections());
    if (!m_pinning || m_pinning->admits(reply.sslConfiguration().peerCertificateChain())) {
        return;
    }
    // Aborting here is what Qt documents; the other replies' aborts reach Qt's network thread before anything
    // it would send after this check. Every exchange of the generation ends refused, and its fate retires
    // the generation.
    qCInfo(lcNetwork) << "a connection was refused for its keys: later requests open their own";
    for (QNetworkReply* running : repliesOf(*generation.manager)) {
        if (!running->isFinished()) {
            running->setProperty(kRefused, true);
            running->abort();
        }
    }
}

void ServiceWay::networkChanged(bool online) {
    // One handler, in this order: nothing kept of the old network serves the new one; a request in flight
    // keeps its connection until it ends, which is soon if nothing comes back; then whoever prepares for
    // the new network hears of it.
    settle({}, Ending::NetworkChanged, nullptr);
    for (ReplyWatch* watch : m_inFlight) {
        watch->networkChanged(m_settings.quietAfterChange);
    }
    emit m_network.changed(online);
}

QCoro::Task<ServiceWay::Sent> ServiceWay::send(QNetworkRequest request, QByteArray body, QUrl url,
                                               QDeadlineTimer deadline, qint64 maxBodyBytes,
                                               bool mayResendAfresh) {
    const ConnectionPreparation::Login inFlight(m_preparation);
    std::optional<Route> route = co_await m_planner.plan(url, deadline);
    if (!route) {
        co_return Sent{};
    }
    if (const auto& ssl = sslConfiguration()) {
        request.setSslConfiguration(*ssl);
    }
    std::optional<Generations::Lease> held(lease());
    bool resent = false;
    for (;;) {
        route->applyTo(request, url, pinned());
        Generations::Generation& generation = held->generation();
        Sent sent{Sent::Ptr(held->manager().post(request, body)), Ending::TotalTime, resent};
        ReplyWatch watch([&generation] {
            return std::ranges::any_of(generation.connections, [](const TcpConnection& connection) {
                return sentDataNeverArrived(connection, ReplyWatch::kFirstLook);
            });
        });
        const Listed listed(m_inFlight, watch);
        const ReplyEnding waited = co_await finishedOrLimit(sent.reply.get(), deadline, maxBodyBytes, &watch);
        if (waited != ReplyEnding::Finished) {
            sent.reply->abort();
        }
        sent.ending = endingOf(*sent.reply, waited, *route, url);
        switch (settle(url, sent.ending, &generation)) {
        case SendAgain::ByName:
            qCInfo(lcNetwork) << "misdirected by way of an address: sent again by name";
            route = Route{};
            continue;
        case SendAgain::Afresh:
            if (mayResendAfresh && !resent && !deadline.hasExpired()) {
                qCInfo(lcNetwork) << "the connection died before the request arrived: sent again afresh";
                resent = true;
                route = co_await m_planner.plan(url, deadline);
                if (route) {
                    held.reset();
                    held.emplace(lease());
                    continue;
                }
            }
            co_return sent;
        case SendAgain::No:
            co_return sent;
        }
    }
}

void ServiceWay::prepare(const QUrl& url) {
    if (!m_preparation.tryStart()) {
        return;
    }
    preparing(url).then(
        [] {},
        [](const std::exception& error) { qCDebug(lcNetwork) << "no connection prepared:" << error.what(); });
}

QCoro::Task<> ServiceWay::preparing(QUrl url) {
    const auto done = qScopeGuard([this] { m_preparation.ended(); });
    const QDeadlineTimer deadline(m_settings.prepareWithin);
    const auto route = co_await m_planner.plan(url, deadline);
    if (!route || m_preparation.loginInFlight()) {
        co_return; // a login that started meanwhile makes its own connection
    }
    const QSslConfiguration ssl = sslConfiguration().value_or(QSslConfiguration::defaultConfiguration());
    qCDebug(lcNetwork).noquote() << "preparing a connection to" << originOf(url);
    const Generations::Lease held = lease();
    QNetworkAccessManager& manager = held.manager();
    const Sent::Ptr reply(adoptPreparedReply(manager, [&] { route->prepare(manager, url, ssl, pinned()); }));
    if (!reply) {
        // Nothing waits for the connection Qt makes, so nothing checks it: it is not used.
        qCWarning(lcNetwork) << "Qt made no reply for the prepared connection";
        settle(url, Ending::PreparationFailed, &held.generation());
        co_return;
    }
    const ReplyEnding waited = co_await finishedOrLimit(reply.get(), deadline, m_settings.maxBodyBytes);
    if (waited != ReplyEnding::Finished) {
        reply->abort();
    }
    const Ending ending = preparationEndingOf(*reply, waited);
    if (ending != Ending::Prepared) {
        qCDebug(lcNetwork).noquote() << "the connection was not prepared:" << reply->errorString();
    }
    settle(url, ending, &held.generation());
}

} // namespace tolvane
