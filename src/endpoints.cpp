#include "endpoints.h"

#include "core/network/key_pinning.h"
#include "features/login/data/datasources/login_datasource.h"

#include <QFile>

#include <stdexcept>

namespace tolvane {
namespace {

[[noreturn]] void refuse(const char* setting, const QString& why) {
    throw std::invalid_argument(std::string(setting) + ": " + why.toStdString());
}

// Each setting is read by the part that owns its form (the login endpoint, the probe targets, the pins);
// here a refusal is only named after its setting.
template <typename Read> auto readSetting(const char* setting, Read read) {
    try {
        return read();
    } catch (const std::invalid_argument& error) {
        refuse(setting, QString::fromStdString(error.what()));
    }
}

QString checkedLoginHost(const QString& host) {
    // The host is judged by the URL it produces: with "a.example/x" the path is no longer
    // kLoginPath, so it is refused. Without a port, port() is -1 and passes; only an explicit 0
    // fails.
    const QUrl url = LoginDataSourceImpl::endpointOf(host);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.path() != LoginDataSourceImpl::kLoginPath || url.hasQuery() || url.hasFragment() ||
        url.port() == 0) {
        refuse("TOLVANE_LOGIN_HOST", QStringLiteral("\"%1\" is not host[:port]").arg(host));
    }
    return host;
}

QList<ProbeTarget> checkedProbeTargets(const QString& text) {
    auto targets = readSetting("TOLVANE_PROBE_TARGETS", [&] { return parseProbeTargets(text); });
    if (targets.isEmpty()) {
        refuse("TOLVANE_PROBE_TARGETS", QStringLiteral("no target given; write ip:port;ip:port;..."));
    }
    return targets;
}

QList<QSslCertificate> checkedDevCa(const QString& path) {
    if (path.isEmpty()) {
        // No path means no extra certificates, which is not an error.
        return {};
    }
    // fromPath returns an empty list for a missing file too; checking first keeps the two refusals
    // apart.
    if (!QFile::exists(path)) {
        refuse("TOLVANE_DEV_CA", QStringLiteral("no file at %1").arg(path));
    }
    auto certificates = QSslCertificate::fromPath(path);
    if (certificates.isEmpty()) {
        refuse("TOLVANE_DEV_CA", QStringLiteral("%1 holds no PEM certificate").arg(path));
    }
    return certificates;
}

std::chrono::milliseconds checkedPrepareWithin(const QString& text) {
    if (text.isEmpty()) {
        return QtHttpClient::Limits{}.prepareWithin;
    }
    bool number = false;
    const int ms = text.toInt(&number);
    if (!number || ms < 100 || ms > 600'000) {
        refuse("TOLVANE_PREPARE_WITHIN_MS",
               QStringLiteral("\"%1\" is not a number of milliseconds from 100 to 600000").arg(text));
    }
    return std::chrono::milliseconds(ms);
}

} // namespace

Endpoints Endpoints::from(const BuildSettings& settings) {
    Endpoints endpoints;
    endpoints.loginHost = checkedLoginHost(settings.loginHost);
    endpoints.probeTargets = checkedProbeTargets(settings.probeTargets);
    endpoints.extraCaCertificates = checkedDevCa(settings.devCa);
    endpoints.pinnedKeys =
        readSetting("TOLVANE_PINNED_KEYS", [&] { return parsePinnedKeys(settings.pinnedKeys); });
    endpoints.prepareWithin = checkedPrepareWithin(settings.prepareWithinMs);
    return endpoints;
}

} // namespace tolvane
