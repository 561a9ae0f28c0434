/*
 * Builds HTTP clients for the suites and reduces a finished call to a short text. Each client made
 * here goes through keepForever, so a caller may drop its pointer while replies are still being
 * torn down. The two shared clients are created on first use and returned again on later calls, so
 * their connections and limits carry over between tests.
 */
#include "support/test_clients.h"

#include "support/client_outcome.h"
#include "support/test_certs.h"
#include "support/time_scale.h"

#include <vector>

namespace tolvane::test {

using namespace std::chrono_literals;

void keepForever(std::shared_ptr<QtHttpClient> client) {
    static auto* const kept = new std::vector<std::shared_ptr<QtHttpClient>>;
    kept->push_back(std::move(client));
}

std::shared_ptr<QtHttpClient> keptTestClient(QtHttpClient::Limits limits) {
    auto client = std::make_shared<QtHttpClient>(limits, testCa());
    keepForever(client);
    return client;
}

std::shared_ptr<QtHttpClient> testClient() {
    static const auto instance = keptTestClient();
    return instance;
}

std::shared_ptr<QtHttpClient> impatientTestClient() {
    // The limits are computed once, at the first call, with the time scale of that moment.
    static const auto instance = keptTestClient({.inactivity = 500ms * timeScale(),
                                                 .total = 2000ms * timeScale(),
                                                 .maxBodyBytes = qint64{64} * 1024});
    return instance;
}

QString postCredentials(const std::shared_ptr<QtHttpClient>& client, const QString& host,
                        const QString& path) {
    const QString outcome = outcomeOf(client->post(QUrl(QStringLiteral("https://") + host + path),
                                                   {{"Content-Type", "application/json"}},
                                                   QString::fromLatin1(kTestCredentials)));
    // Keeps the first two words, so `status 200 {...}` becomes `status 200`; other outcomes stay
    // whole, since their text may contain blanks.
    return outcome.startsWith(u"status ") ? outcome.section(u' ', 0, 1) : outcome;
}

} // namespace tolvane::test
