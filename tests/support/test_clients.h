#pragma once

#include "core/network/qt_http_client.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace tolvane::test {

/// Keeps a client until the process ends, as the app's registry does: its network manager must outlive every
/// reply and connection still being torn down when the last test ends. Held through a static pointer, so the
/// clients stay reachable (no leak is reported) and are never freed.
void keepForever(std::shared_ptr<QtHttpClient> client);

/// A new client that trusts the test CA, kept until the process ends.
std::shared_ptr<QtHttpClient> keptTestClient(QtHttpClient::Limits limits = {});

/// The suites' client: the app's limits, trusting the test CA; one per process, so connections are reused
/// across rows as in the app.
std::shared_ptr<QtHttpClient> testClient();

/// A client that gives up soon: 500 ms of silence, 2 s in all, 64 KiB of answer (times timeScale()).
std::shared_ptr<QtHttpClient> impatientTestClient();

/// The login body the network suites post.
inline constexpr const char* kTestCredentials = R"({"username":"ann","password":"pw"})";

/// Posts kTestCredentials as JSON to https://host/path and names how it ended: `status N` (the body left
/// out), or what ended the call (clientOutcomeOf).
QString postCredentials(const std::shared_ptr<QtHttpClient>& client, const QString& host,
                        const QString& path = QStringLiteral("/quarnel/login.php"));

} // namespace tolvane::test
