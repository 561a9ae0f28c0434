#pragma once

#include "answer.h"
#include "credentials.h"
#include "server_limits.h"
#include "throttle.h"

#include "service_log.h"

#include <memory>
#include <string>

namespace login_service {

/// The HTTPS login service: POST /quarnel/login.php over TLS 1.2 or later (1.2 with ECDHE and AEAD ciphers
/// only), one event loop for every connection (a slow or idle client holds no thread) and a small pool for
/// password hashing. Logs one line per request to log: time, client address, method, path (cut short when
/// long), status and outcome; never a body. SIGHUP reads the users file again (as does a login that finds it
/// changed).
class Server {
public:
    Server(const std::string& certificateFile, const std::string& keyFile, ServerLimits limits,
           ResponseHeaders headers, Credentials& credentials, Throttle& throttle, ServiceLog& log,
           std::size_t hashingThreads);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    Server(Server&&) = delete;
    Server& operator=(Server&&) = delete;

    /// Listens on host:port (port 0: any free one) and gives the port. Throws std::runtime_error.
    unsigned short listen(const std::string& host, unsigned short port);
    /// Serves until SIGINT or SIGTERM.
    void run();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace login_service
