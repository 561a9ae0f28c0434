// The bundled HTTPS login service: the endpoint the app signs in to out of the box.
//
//   tolvane-login-service serve --users FILE --cert PEM --key PEM [--host 127.0.0.1] [--port 8443]
//                               [--request-deadline SECONDS] [--idle SECONDS] [--throttle-failures N]
//                               [--hash-queue N]
//   tolvane-login-service add-user --users FILE USERNAME     (the password is read from standard input)

#include "credentials.h"
#include "server.h"
#include "throttle.h"

#include <sys/resource.h>

#include <iostream>
#include <map>
#include <string>

namespace {

int usage() {
    std::cerr
        << "usage: tolvane-login-service serve --users FILE --cert PEM --key PEM [--host H] [--port P]\n"
           "                                   [--request-deadline SECONDS] [--idle SECONDS] [--hash-queue "
           "N]\n"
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

int addUser(int argc, char** argv) {
    std::string username;
    auto opts = options(argc, argv, 2, &username);
    if (!opts.contains("users") || username.empty()) {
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

// Every connection is a descriptor: take all the process may have, so the connection caps decide.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(int argc, char** argv) {
    auto opts = options(argc, argv, 2, nullptr);
    if (!opts.contains("users") || !opts.contains("cert") || !opts.contains("key")) {
        return usage();
    }
    auto credentials = login_service::Credentials::load(opts["users"]);
    const std::string host = opts.contains("host") ? opts["host"] : "127.0.0.1";
    const auto port = static_cast<unsigned short>(opts.contains("port") ? std::stoi(opts["port"]) : 8443);
    login_service::ServerLimits limits;
    if (opts.contains("request-deadline")) {
        limits.requestDeadline = std::chrono::seconds(std::stoi(opts["request-deadline"]));
    }
    if (opts.contains("idle")) {
        limits.keepAliveIdle = std::chrono::seconds(std::stoi(opts["idle"]));
    }
    if (opts.contains("hash-queue")) {
        limits.maxPendingHashes = std::stoul(opts["hash-queue"]);
    }
    raiseDescriptorLimit();

    login_service::Throttle::Settings throttling;
    if (opts.contains("throttle-failures")) {
        // Failures allowed per address and per username each minute (10 unless a benchmark says otherwise).
        throttling.failuresPerAddress = throttling.failuresPerUsername = std::stoi(opts["throttle-failures"]);
    }
    login_service::Throttle throttle(throttling);
    login_service::Server server(opts["cert"], opts["key"], limits, credentials, throttle, std::cout);
    const auto bound = server.listen(host, port);
    std::cout << "listening on https://" << (host.find(':') == std::string::npos ? host : '[' + host + ']')
              << ':' << bound << std::endl;
    server.run();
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
