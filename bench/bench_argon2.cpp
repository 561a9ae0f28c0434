// Bare Argon2id checks a second, on a number of threads: the floor the service's logins a second are
// measured against (same parameters, the same password_hash::matches the service calls, nothing else).
//   bench_argon2 THREADS SECONDS [COST_MIB]   prints "checks_per_second N"

#include "password_hash.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_argon2 THREADS SECONDS [COST_MIB]\n", stderr);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const auto length = std::chrono::duration<double>(std::atof(argv[2]));
    const std::size_t cost =
        argc > 3 ? std::strtoul(argv[3], nullptr, 10) : login_service::password_hash::kDefaultCostMiB;
    const std::string stored = login_service::password_hash::make("a password", cost);
    std::atomic<long> checks{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (login_service::password_hash::matches(stored, "a password")) {
                    checks.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    std::this_thread::sleep_for(length);
    stop = true;
    for (auto& worker : workers) {
        worker.join();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("checks_per_second %.2f\n", static_cast<double>(checks.load()) / took.count());
    return 0;
}
