#include "throttle.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace login_service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string digestOf(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), size};
}

std::int64_t stampOf(Throttle::Clock::time_point at) {
    return std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
}

seconds until(Throttle::Clock::time_point end, Throttle::Clock::time_point now) {
    return std::max(std::chrono::ceil<seconds>(end - now), seconds(0));
}

// What is past its time is swept at most this often; between sweeps it is never read as live.
constexpr auto kSweepEvery = std::chrono::minutes(1);
// add-user waits this long for a service writing the store.
constexpr milliseconds kResetWait{10'000};

} // namespace

ServiceClock::ServiceClock(std::function<Wall::time_point()> wall, std::function<Steady::time_point()> steady)
    : m_wall(std::move(wall)), m_steady(std::move(steady)), m_startWall(m_wall()), m_startSteady(m_steady()) {
}

void ServiceClock::startNoEarlierThan(Wall::time_point floor) {
    m_startWall = std::max(m_wall(), floor);
    m_startSteady = m_steady();
}

ServiceClock::Wall::time_point ServiceClock::now() const {
    return m_startWall + std::chrono::duration_cast<Wall::duration>(m_steady() - m_startSteady);
}

Throttle::Throttle(Settings settings, const std::string& storePath, ServiceClock clock, milliseconds busyWait)
    : m_settings(settings), m_clock(std::move(clock)), m_store(storePath, busyWait) {
    m_clock.startNoEarlierThan(Clock::time_point(milliseconds(m_store.newestStamp())));
}

seconds Throttle::clientWait(const std::string& client, Clock::time_point now) const {
    const auto it = m_clients.find(client);
    if (it == m_clients.end() || now - it->second.since >= m_settings.window ||
        it->second.failures < m_settings.failuresPerClient) {
        return seconds(0);
    }
    return std::max(until(it->second.since + m_settings.window, now), seconds(1));
}

seconds Throttle::accountWait(const AttemptStore::Account& account, bool standing, std::int64_t now) const {
    if (account.failures >= m_settings.budget) {
        return m_settings.longestWait; // nothing more is checked until the account is reset
    }
    if (standing) {
        return seconds(0);
    }
    if (account.failures >= m_settings.othersMayFail()) {
        return m_settings.longestWait;
    }
    if (account.level < m_settings.freeFailures) {
        return seconds(0);
    }
    const int doublings = std::min(account.level - m_settings.freeFailures, 30);
    const seconds wait = std::min(seconds(std::int64_t{1} << doublings), m_settings.longestWait);
    // Counted from the latest failure, and never longer than the wait itself, wherever the stamp lies.
    const std::int64_t left = account.lastFailure + wait.count() * 1000 - now;
    return std::clamp(seconds((left + 999) / 1000), seconds(0), wait);
}

AttemptStore::Account Throttle::accountOf(const std::string& key, std::int64_t now) {
    auto account = m_store.account(key).value_or(AttemptStore::Account{});
    const std::int64_t quiet = now - account.lastFailure;
    if (quiet >= milliseconds(m_settings.levelMemory).count()) {
        account.level = 0;
    }
    if (account.failures < m_settings.budget && quiet >= milliseconds(m_settings.forgetAfter).count()) {
        account.failures = 0;
    }
    return account;
}

bool Throttle::standingOf(const std::string& key, const std::string& client, std::int64_t now) {
    const auto at = m_store.signedIn(key, client);
    return at && now - *at < milliseconds(m_settings.knownFor).count();
}

bool Throttle::makeRoom(std::int64_t now) {
    const auto lightest = m_store.lightest(m_settings.freeFailures, m_settings.freeFailures,
                                           now - milliseconds(m_settings.levelMemory).count());
    if (!lightest) {
        return false;
    }
    m_store.dropAccount(*lightest);
    return true;
}

void Throttle::sweep(Clock::time_point now) {
    if (now - m_swept < kSweepEvery && now >= m_swept) {
        return;
    }
    m_swept = now;
    std::erase_if(m_clients,
                  [&](const auto& entry) { return now - entry.second.since >= m_settings.window; });
    m_store.transaction([&] {
        m_store.forgetAccounts(m_settings.budget, stampOf(now - m_settings.forgetAfter));
        m_store.forgetSignIns(stampOf(now - m_settings.knownFor));
    });
}

void Throttle::countClient(const std::string& client, Clock::time_point now) {
    auto it = m_clients.find(client);
    if (it != m_clients.end() && now - it->second.since >= m_settings.window) {
        it->second = ClientCount{0, now};
    }
    if (it == m_clients.end()) {
        if (m_clients.size() >= m_settings.maxClients) {
            m_clients.erase(
                std::min_element(m_clients.begin(), m_clients.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                }));
        }
        it = m_clients.emplace(client, ClientCount{0, now}).first;
    }
    ++it->second.failures;
}

seconds Throttle::retryAfter(const std::string& client, std::string_view username) {
    const std::string key = digestOf(username);
    const std::lock_guard lock(m_mutex);
    const auto now = m_clock.now();
    sweep(now);
    if (const auto wait = clientWait(client, now); wait.count() > 0) {
        return wait;
    }
    return m_store.transaction([&] {
        return accountWait(accountOf(key, stampOf(now)), standingOf(key, client, stampOf(now)), stampOf(now));
    });
}

Throttle::Admission Throttle::attempt(const std::string& client, std::string_view username,
                                      const std::function<bool(bool standing)>& mayQueue) {
    Admission admission;
    try {
        // Counted by the name as given, known or not, but kept as a digest: a name of 64 KiB takes 32 bytes.
        const std::string key = digestOf(username);
        const std::lock_guard lock(m_mutex);
        const auto now = m_clock.now();
        const std::int64_t stamp = stampOf(now);
        sweep(now);
        admission.wait = clientWait(client, now);
        m_store.transaction([&] {
            admission.standing = standingOf(key, client, stamp);
            if (admission.wait.count() > 0) {
                return;
            }
            const auto stored = m_store.account(key);
            AttemptStore::Account account = accountOf(key, stamp);
            admission.wait = accountWait(account, admission.standing, stamp);
            if (admission.wait.count() > 0) {
                return;
            }
            if (!stored && m_store.accounts() >= static_cast<std::int64_t>(m_settings.maxAccounts) &&
                !makeRoom(stamp)) {
                admission.wait = m_settings.longestWait; // a name not yet counted, with no room to count it
                return;
            }
            if (mayQueue && !mayQueue(admission.standing)) {
                return;
            }
            admission.before = account;
            ++account.failures;
            ++account.level;
            account.lastFailure = stamp;
            m_store.putAccount(key, account);
            admission.counted = true;
            admission.stamp = stamp;
        });
        if (admission.counted) {
            countClient(client, now);
        }
    } catch (const std::exception&) {
        // The store is held by another writer, or failed: nothing was counted, so nothing may be checked.
        admission = Admission{};
        admission.busy = true;
    }
    return admission;
}

bool Throttle::succeeded(const std::string& client, std::string_view username, const Admission& admitted) {
    try {
        const std::string key = digestOf(username);
        const std::lock_guard lock(m_mutex);
        const auto now = m_clock.now();
        if (const auto it = m_clients.find(client); it != m_clients.end() && --it->second.failures <= 0) {
            m_clients.erase(it);
        }
        m_store.transaction([&] {
            if (auto account = m_store.account(key)) {
                // The sign-in's own count is given back; the wait's clock is as the attempt found it, unless
                // another failure has moved it since.
                account->failures = 0;
                account->level = std::max(account->level - 1, 0);
                if (account->lastFailure == admitted.stamp) {
                    account->lastFailure = admitted.before.lastFailure;
                }
                if (account->level == 0) {
                    m_store.dropAccount(key);
                } else {
                    m_store.putAccount(key, *account);
                }
            }
            m_store.putSignIn(key, client, stampOf(now),
                              static_cast<std::int64_t>(m_settings.standingPerAccount));
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Throttle::hasStanding(const std::string& client, std::string_view username) {
    try {
        const std::string key = digestOf(username);
        const std::lock_guard lock(m_mutex);
        return standingOf(key, client, stampOf(m_clock.now()));
    } catch (const std::exception&) {
        return false;
    }
}

void Throttle::resetAccount(const std::string& path, std::string_view username) {
    AttemptStore::resetAccount(path, digestOf(username), kResetWait);
}

std::size_t Throttle::entries() {
    const std::lock_guard lock(m_mutex);
    sweep(m_clock.now());
    return m_clients.size() + static_cast<std::size_t>(m_store.accounts() + m_store.signIns());
}

} // namespace login_service
