// The bundled HTTPS login service: the endpoint the app signs in to out of the box.
//
//   tolvane-login-service serve --users FILE --cert PEM --key PEM [--host 127.0.0.1] [--port 8443]
//   tolvane-login-service add-user --users FILE USERNAME     (the password is read from standard input)

#include "credentials.h"
#include "login_handler.h"

#include <httplib.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr const char* kPath = "/quarnel/login.php";
constexpr std::size_t kMaxBody = std::size_t{64} * 1024;

// The handler and the logger run on the same worker thread, one right after the other.
thread_local std::string lastOutcome;

int usage() {
    std::cerr
        << "usage: tolvane-login-service serve --users FILE --cert PEM --key PEM [--host H] [--port P]\n"
           "       tolvane-login-service add-user --users FILE USERNAME   (password on standard input)\n";
    return 2;
}

std::map<std::string, std::string> options(int argc, char** argv, int from, std::string* positional) {
    std::map<std::string, std::string> result;
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
            result[arg.substr(2)] = argv[++i];
        } else if (positional) {
            *positional = arg;
        }
    }
    return result;
}

std::string now() {
    char text[32];
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int addUser(int argc, char** argv) {
    std::string username;
    auto opts = options(argc, argv, 2, &username);
    if (!opts.count("users") || username.empty()) {
        return usage();
    }
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        std::cerr << "no password on standard input\n";
        return 2;
    }
    login_service::Credentials::addUser(opts["users"], username, password);
    std::cerr << "user " << username << " saved\n";
    return 0;
}

int serve(int argc, char** argv) {
    auto opts = options(argc, argv, 2, nullptr);
    if (!opts.count("users") || !opts.count("cert") || !opts.count("key")) {
        return usage();
    }
    const auto credentials = login_service::Credentials::load(opts["users"]);
    const std::string host = opts.count("host") ? opts["host"] : "127.0.0.1";
    const int port = opts.count("port") ? std::stoi(opts["port"]) : 8443;

    // Signals are taken by one thread with sigwait, which then stops the server cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::SSLServer server(opts["cert"].c_str(), opts["key"].c_str());
    if (!server.is_valid()) {
        std::cerr << "cannot load the certificate or key\n";
        return 1;
    }
    server.set_payload_max_length(kMaxBody);
    // Long-lived connections, so a client pays for one TLS handshake over many logins.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    // An answer goes out as two writes (head, then body); without this the body of every answer after the
    // first on a connection waits for the client's delayed acknowledgement, about 40 ms.
    server.set_tcp_nodelay(true);
    server.Post(kPath, [&credentials](const httplib::Request& request, httplib::Response& response) {
        const auto reply = login_service::handleLogin(credentials, request.body);
        response.status = reply.status;
        response.set_content(reply.body, "application/json; charset=utf-8");
        lastOutcome = reply.outcome;
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
    };
    server.Get(kPath, notAllowed);
    server.Put(kPath, notAllowed);
    server.Delete(kPath, notAllowed);
    server.Patch(kPath, notAllowed);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // Never the body: it holds the password, and the answer holds the token.
        const std::string outcome = std::exchange(lastOutcome, std::string());
        std::cout << now() << ' ' << request.method << ' ' << request.path << ' ' << response.status << ' '
                  << (outcome.empty() ? std::string("-") : outcome) << std::endl;
    });

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host.c_str());
    } else if (!server.bind_to_port(host.c_str(), port)) {
        bound = -1;
    }
    if (bound < 0) {
        std::cerr << "cannot listen on " << host << ':' << port << '\n';
        return 1;
    }
    std::cout << "listening on https://" << host << ':' << bound << std::endl;

    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    server.listen_after_bind();
    if (stopper.joinable()) {
        // listen ended without a signal (it cannot here, short of an error): wake the stopper and go.
        // SIGTERM is blocked and taken by sigwait in that thread: it wakes the thread, it ends nothing.
        pthread_kill(stopper.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
        stopper.join();
    }
    std::cout << "stopped" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    try {
        const std::string command = argv[1];
        if (command == "serve") {
            return serve(argc, argv);
        }
        if (command == "add-user") {
            return addUser(argc, argv);
        }
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return usage();
}
