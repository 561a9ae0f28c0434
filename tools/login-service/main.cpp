// The bundled HTTPS login service: the endpoint the app signs in to out of the box.
//
//   tolvane-login-service serve --users FILE --cert PEM --key PEM [options]   (usage() lists them)
//   tolvane-login-service add-user --users FILE [--hash-cost MIB] USERNAME   (the password on standard input)

#include "attempt_store.h"
#include "credentials.h"
#include "hashing_pool.h"
#include "password_hash.h"
#include "postgres_store.h"
#include "server.h"
#include "service_log.h"
#include "throttle.h"

#include <pthread.h>
#include <sys/resource.h>

#include <csignal>

#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// One option of serve. The same table feeds usage() and the parser: serve() turns a null value
// into "takes no argument", so an entry added to the table is both listed and accepted, but has no
// effect until serve() reads it.
struct Option {
    const char* name;
    const char* value; ///< what it takes, for the usage text; null for a flag
    std::string says;  ///< with the default in brackets, read from the settings that hold it
};

// Loopback: unless --host says otherwise, only programs on this machine can connect.
constexpr const char* kDefaultHost = "127.0.0.1";
// add-user waits this long for a service writing the attempts store.
constexpr std::chrono::milliseconds kResetWait{10'000};
constexpr unsigned short kDefaultPort = 8443;

// Whole seconds, cut and not rounded: 1500 ms gives "1".
std::string secondsOf(std::chrono::milliseconds value) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(value).count());
}

// Every option serve takes, in the order the usage text gives them.
std::vector<Option> serveOptions() {
    // Default-constructed, as serve() does before it applies the options, so the defaults printed
    // are those in force.
    const login_service::ServerLimits limits;
    const login_service::Throttle::Settings throttling;
    return {
        {"users", "FILE", "the users file (add-user writes it; read again when it changes, or on SIGHUP)"},
        {"cert", "PEM", "the certificate chain"},
        {"key", "PEM", "its private key"},
        {"attempts", "FILE|URI",
         "where failed attempts and sign-ins are kept: a file (the users file's name + .attempts), or a "
         "postgresql:// database that several instances share"},
        {"attempts-afresh", nullptr, "start a new attempts store where the one there is empty (cut short)"},
        {"accounts-held", "N",
         "buckets for names that are not users, when the store is made (" +
             std::to_string(login_service::AttemptStore::kBuckets) + ")"},
        {"host", "ADDRESS", std::string("where to listen (") + kDefaultHost + ")"},
        {"port", "PORT", "the port (" + std::to_string(kDefaultPort) + "; 0 picks a free one)"},
        {"request-deadline", "SECONDS",
         "for a handshake, and for each request from its first byte (" + secondsOf(limits.requestDeadline) +
             ")"},
        {"idle-before-first", "SECONDS",
         "how long a new connection may wait for its first request (" + secondsOf(limits.firstRequestIdle) +
             ")"},
        {"idle", "SECONDS",
         "how long a kept connection may wait for its next request (" + secondsOf(limits.keepAliveIdle) +
             ")"},
        {"hash-threads", "N", "threads checking passwords (one a core, as the memory for hashes allows)"},
        {"store-within", "MS",
         "a login not counted in the attempts store within this gets 503 (" +
             std::to_string(limits.countWithin.count()) + ")"},
        {"hash-queue", "N",
         "logins waiting for a password hash before 503 (" +
             std::to_string(login_service::ServerLimits::hashQueueFor(1)) + " a hashing thread)"},
        {"hash-cost", "MIB",
         "Argon2id memory of new hashes, at least 1 (" +
             std::to_string(login_service::password_hash::kDefaultCostMiB) + "); give add-user the same"},
        {"throttle-failures", "N",
         "failures per client each minute, and per account before waits begin (" +
             std::to_string(throttling.account.freeFailures) + ")"},
        {"account-budget", "N",
         "failures in a row per account, then none checked until add-user (" +
             std::to_string(throttling.account.budget) + ", at least " +
             std::to_string(login_service::AccountLimits::kLeastBudget) + "; the last tenth for its owners)"},
        {"server-timing", nullptr, "tell every client what its answer cost (Server-Timing)"},
        {"hsts-max-age", "SECONDS", "send Strict-Transport-Security with this max-age (none)"},
    };
}

// Prints the help to standard error and returns 2, so a caller can return its result straight away
// as the exit status of a wrong command line.
int usage() {
    std::cerr
        << "usage: tolvane-login-service serve --users FILE --cert PEM --key PEM [options]\n"
           "       tolvane-login-service add-user --users FILE [--attempts FILE] [--hash-cost MIB] USERNAME\n"
           "         (the password on standard input; the user's failed attempts are cleared)\n"
           "options of serve:\n";
    for (const Option& option : serveOptions()) {
        const std::string spelled =
            std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
        // Pads the option to 28 columns: "--users FILE" has 12 characters and gets 16 spaces. One
        // of 28 or more gets a single space, as the unsigned subtraction would otherwise wrap
        // round.
        std::cerr << "  " << spelled << std::string(spelled.size() < 28 ? 28 - spelled.size() : 1, ' ')
                  << option.says << '\n';
    }
    return 2;
}

/// A command line that cannot be served as given: the message says what and where.
struct BadCommandLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The options given, by name (a flag's value is empty); at most one argument that is not an option goes
/// to positional. Unknown options, a value missing and a second positional argument are refused.
std::map<std::string, std::string>
readOptions(int argc, char** argv, const std::map<std::string, bool>& known, std::string* positional) {
    std::map<std::string, std::string> result;
    // Starts after the program's name and the command.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            // A null positional, as serve passes, refuses any such argument. One with a single
            // dash, such as "-h", counts as positional too.
            if (positional == nullptr || !positional->empty()) {
                throw BadCommandLine("unexpected argument '" + arg + "'");
            }
            *positional = arg;
            continue;
        }
        const std::string name = arg.substr(2);
        const auto option = known.find(name);
        if (option == known.end()) {
            throw BadCommandLine("unknown option " + arg);
        }
        // The flag in known says whether the option takes a value.
        if (!option->second) {
            // Indexing alone inserts an empty string, which is enough for contains() to find the
            // flag later.
            result[name];
        } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            // Steps past the value so that the loop does not read it as an argument of its own.
            // When an option is given twice, the last value stands. A next argument that begins
            // with "--" is never taken as a value, so "--host --port 1" is refused for --host,
            // while "-1" is taken and left to numberOf() to judge.
            result[name] = argv[++i];
        } else {
            throw BadCommandLine("option " + arg + " needs a value");
        }
    }
    return result;
}

/// The whole of value as a number from least to most; otherwise what was wrong, naming the option.
long long numberOf(const std::map<std::string, std::string>& options, const std::string& name,
                   long long least, long long most) {
    // Throws std::out_of_range when the option was not given, so callers check contains() first.
    const std::string& text = options.at(name);
    long long value = 0;
    // from_chars skips no spaces and takes no plus sign. It stops at the first character that does
    // not fit, hence the test of end: "10s" reads as 10 but stops at the "s" and is refused. A
    // number too large for long long sets error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
        throw BadCommandLine("option --" + name + " takes a whole number from " + std::to_string(least) +
                             " to " + std::to_string(most) + ", not '" + text + "'");
    }
    return value;
}

/// The --hash-cost given, or the default.
std::size_t hashCostOf(const std::map<std::string, std::string>& options) {
    // The one place that reads this option, so add-user and serve apply the same range and the
    // same default.
    return options.contains("hash-cost")
               ? static_cast<std::size_t>(
                     numberOf(options, "hash-cost", login_service::password_hash::kLeastCostMiB, 4096))
               : login_service::password_hash::kDefaultCostMiB;
}

/// The --attempts given, or the store beside the users file.
std::string attemptsOf(const std::map<std::string, std::string>& options) {
    // Needs "users" among the options; both commands check that before they call this.
    return options.contains("attempts") ? options.at("attempts")
                                        : login_service::AttemptStore::besideUsers(options.at("users"));
}

// Saves the user first and clears the failed attempts after. If the clearing throws, main()
// reports the error and returns 1, but the new password is already in the file; running the
// command again repeats both steps.
int addUser(int argc, char** argv) {
    std::string username;
    auto opts =
        readOptions(argc, argv, {{"users", true}, {"hash-cost", true}, {"attempts", true}}, &username);
    if (!opts.contains("users") || username.empty()) {
        return usage();
    }
    std::string password;
    // Takes the first line without its newline; anything after it is ignored. An empty line is
    // refused like no input at all.
    if (!std::getline(std::cin, password) || password.empty()) {
        std::cerr << "no password on standard input\n";
        return 2;
    }
    // hashCostOf() is evaluated before the call, so a bad --hash-cost is refused before the file
    // is touched.
    const std::string note =
        login_service::Credentials::addUser(opts["users"], username, password, hashCostOf(opts));
    std::cerr << "user " << username << " saved" << (note.empty() ? "" : " (" + note + ")") << '\n';
    const std::string store = attemptsOf(opts);
    // The form of the name alone decides between the shared database and a local file, here as in
    // openStore(), so both commands reach the same store when given the same --attempts.
    if (login_service::PostgresStore::names(store)) {
        login_service::PostgresStore::resetAccount(store, username);
        std::cerr << "its failed attempts cleared in the shared attempts store\n";
        return 0;
    }
    switch (login_service::AttemptStore::resetAccount(store, username, kResetWait)) {
    // Not an error: a first user may well be added before any attempts store has been made.
    case login_service::AttemptStore::Reset::NoStore:
        std::cerr << "no attempts store at " << store << " yet: no failed attempts to clear\n";
        break;
    case login_service::AttemptStore::Reset::Cleared:
        std::cerr << "its failed attempts cleared in " << store << '\n';
        break;
    }
    return 0;
}

// Every connection is a descriptor: take all the process may have, so the connection caps decide.
void raiseDescriptorLimit() {
    rlimit limit{};
    // Raises the soft limit to the hard one, which needs no privilege. If either call fails, the
    // limit stays as it was and the service still starts.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// The store where names it: a shared PostgreSQL database, or an SQLite file.
std::unique_ptr<login_service::AccountStore> openStore(const std::string& where,
                                                       const login_service::AccountLimits& limits,
                                                       const login_service::AttemptStore::Options& options) {
    // The database gets the wait, the bucket count and the log callback from the same options;
    // limits and the other settings go to the file store alone.
    if (login_service::PostgresStore::names(where)) {
        login_service::PostgresStore::Options sharing;
        sharing.statementWithin = options.busyWait;
        sharing.buckets = options.buckets;
        sharing.note = options.note;
        return std::make_unique<login_service::PostgresStore>(where, sharing);
    }
    return std::make_unique<login_service::AttemptStore>(where, login_service::ServiceClock(), limits,
                                                         options);
}

// Runs the service from its command line until it stops. The order matters: the options settle the
// limits, SIGHUP is blocked before the users are read, and the log, users and throttle are made
// before the server that refers to them. Being declared first, they are also destroyed after it.
// Errors along the way leave as exceptions, which main() turns into an exit status.
int serve(int argc, char** argv) {
    std::map<std::string, bool> known;
    for (const Option& option : serveOptions()) {
        known[option.name] = option.value != nullptr;
    }
    auto opts = readOptions(argc, argv, known, nullptr);
    if (!opts.contains("users") || !opts.contains("cert") || !opts.contains("key")) {
        return usage();
    }
    const std::string host = opts.contains("host") ? opts["host"] : kDefaultHost;
    // The range makes the cast lossless.
    const auto port =
        static_cast<unsigned short>(opts.contains("port") ? numberOf(opts, "port", 0, 65535) : kDefaultPort);
    constexpr long long kDay = 86'400;
    const auto seconds = [&](const std::string& name) {
        // From one second to one day. Zero is refused, so none of these waits can be set to
        // nothing.
        return std::chrono::seconds(numberOf(opts, name, 1, kDay));
    };
    login_service::ServerLimits limits;
    if (opts.contains("request-deadline")) {
        limits.requestDeadline = seconds("request-deadline");
    }
    if (opts.contains("idle-before-first")) {
        limits.firstRequestIdle = seconds("idle-before-first");
    }
    if (opts.contains("idle")) {
        limits.keepAliveIdle = seconds("idle");
    }
    // A number given is taken as it stands, with no look at the memory. Otherwise
    // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1. With 8 cores,
    // 100 MiB for hashing and a cost of 19 MiB, 100 / 19 gives 5 threads.
    const std::size_t hashingThreads =
        opts.contains("hash-threads")
            ? static_cast<std::size_t>(numberOf(opts, "hash-threads", 1, 4096))
            : login_service::hashingThreadsFor(std::max(std::thread::hardware_concurrency(), 1U),
                                               login_service::memoryForHashing(), hashCostOf(opts));
    // The default grows with the number of threads, so that number has to be settled first.
    limits.maxPendingHashes = opts.contains("hash-queue")
                                  ? static_cast<std::size_t>(numberOf(opts, "hash-queue", 1, 1'000'000))
                                  : login_service::ServerLimits::hashQueueFor(hashingThreads);
    login_service::Throttle::Settings throttling;
    if (opts.contains("throttle-failures")) {
        // One option sets both counts, the client's and the account's, to the same number.
        throttling.failuresPerClient = throttling.account.freeFailures =
            static_cast<int>(numberOf(opts, "throttle-failures", 1, 1'000'000));
    }
    if (opts.contains("account-budget")) {
        // Below ten, a tenth of it is nothing: no failure would be kept for the owners.
        throttling.account.budget = static_cast<int>(
            numberOf(opts, "account-budget", login_service::AccountLimits::kLeastBudget, 1'000'000));
    }
    if (opts.contains("store-within")) {
        limits.countWithin = std::chrono::milliseconds(numberOf(opts, "store-within", 50, 60'000));
    }
    login_service::AttemptStore::Options storing;
    // Asked of limits only after the options have been written into it, so the wait goes by the
    // limits in force and not by the defaults.
    storing.busyWait = limits.storeCallWithin();
    storing.afresh = opts.contains("attempts-afresh");
    if (opts.contains("accounts-held")) {
        storing.buckets = numberOf(opts, "accounts-held", 1, 100'000'000);
    }
    login_service::ResponseHeaders headers;
    headers.serverTiming = opts.contains("server-timing");
    if (opts.contains("hsts-max-age")) {
        // At most two years of 366 days, 63,244,800 seconds.
        headers.strictTransportSecurity =
            std::chrono::seconds(numberOf(opts, "hsts-max-age", 1, kDay * 2 * 366));
    }
    // A supervisor's reload (SIGHUP) that comes while the service starts is held, not fatal: blocked here, in
    // every thread made from here on, until the service listens for it (Server::run), when one that came
    // meanwhile reads the users again.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    login_service::ServiceLog log(std::cout);
    // Holds the log by reference. The throttle and the store are given this callback, so log has
    // to be declared before them and outlive them.
    const auto note = [&log](const std::string& text) { log.note(text); };
    log.note("reading the users from " + opts["users"]);
    // Credentials can be neither copied nor moved: load() builds it in this variable, and the
    // server can refer to it for as long as it runs. A malformed users file throws here, before
    // the attempts store is opened.
    auto credentials = login_service::Credentials::load(opts["users"], hashCostOf(opts));
    raiseDescriptorLimit();
    // Set before openStore(), which hands the options on as they are at that moment.
    storing.note = note;
    // The store passes to the throttle as a unique_ptr, so nothing here keeps a handle on it.
    login_service::Throttle throttle(throttling, openStore(attemptsOf(opts), throttling.account, storing),
                                     note);
    login_service::Server server(opts["cert"], opts["key"], limits, headers, credentials, throttle, log,
                                 hashingThreads);
    log.note("checking passwords on " + std::to_string(hashingThreads) + " threads, " +
             std::to_string(limits.maxPendingHashes) + " may wait");
    // The port really bound, which differs from the one asked for when that was 0; the line
    // printed next is where the user learns it.
    const auto bound = server.listen(host, port);
    std::cout << "listening on https://" << (host.find(':') == std::string::npos ? host : '[' + host + ']')
              << ':' << bound << std::endl;
    // Blocks until the server stops.
    server.run();
    std::cout << "stopped" << std::endl;
    return 0;
}

} // namespace

// Picks the command and turns failures into exit statuses: 2 for a wrong command line, 1 for a
// failure while running a command, 0 when it ends well. An exception that leaves serve() or
// addUser() ends here as one line on standard error.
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
    } catch (const BadCommandLine& error) {
        // This handler has to come before the one for std::exception, which would catch
        // BadCommandLine as well and leave out the usage text.
        std::cerr << "error: " << error.what() << '\n';
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    // Reached when the command is neither of the two.
    return usage();
}
