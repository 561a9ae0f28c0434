// Ten logins in a row through the app's HTTP client: how many TLS handshakes does the server see?

#include "core/await_blocking.h"
#include "core/network/qt_http_client.h"
#include "features/login/data/datasources/login_datasource.h"
#include "support/test_certs.h"
#include "support/test_clients.h"
#include "support/tls_test_server.h"

#include <QCoreApplication>

#include <cstdio>

// Signs in repeatedly against a TLS server in the same process, through one data source and so one
// client, then prints the server's own counts.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    tolvane::test::TlsTestServer server;
    if (!server.listen()) {
        return 1;
    }
    server.respondWith(tolvane::test::TlsTestServer::answer(
        200, "application/json", R"({"status":"OK","user":{"username":"demo","token":"t","isLogin":true}})"));
    tolvane::LoginDataSourceImpl dataSource(tolvane::test::keptTestClient(), server.host());
    // Each login is awaited before the next starts, so no two overlap and need parallel
    // connections. At one request per login, full reuse would print 1 handshake beside 10
    // requests, no reuse 10.
    for (int i = 0; i < 10; ++i) {
        tolvane::awaitBlocking(dataSource.login(QStringLiteral("demo"), QStringLiteral("pw")));
    }
    // The size's type varies with the platform, so the cast makes it match %lld.
    std::printf("handshakes %d\nrequests %lld\n", server.encryptedConnections(),
                qlonglong(server.requests().size()));
    return 0;
}
