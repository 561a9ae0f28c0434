/*
 * Decides whether a login may have its password checked, from a client's window in memory and an
 * account's count in a store. attempt() takes the client's place first, then asks the store, and
 * gives the place back unless the store counted it. The caller hands the Admission to settle(),
 * which turns the attempt in flight into a known failure or gives it back. Store calls go through
 * withStore(), which turns their exceptions into a false result. The two mutexes are never held
 * together, nor during a store call.
 */
#include "throttle.h"

#include <algorithm>

namespace login_service {
namespace {

using std::chrono::seconds;

// Rounds up, so a client told to wait is not asked back too early: 0.2 s left gives 1 s. A time
// already past gives 0.
seconds until(Throttle::Steady::time_point end, Throttle::Steady::time_point now) {
    return std::max(std::chrono::ceil<seconds>(end - now), seconds(0));
}

// What is past its time is swept at most this often; between sweeps it is never read as live.
constexpr auto kSweepEvery = std::chrono::minutes(1);

} // namespace

Throttle::Throttle(Settings settings, std::unique_ptr<AccountStore> store,
                   std::function<void(const std::string&)> note, std::function<Steady::time_point()> steady)
    : m_settings(settings), m_note(std::move(note)), m_steady(std::move(steady)), m_store(std::move(store)) {}

const Throttle::ClientCount* Throttle::windowOf(const std::string& client, Steady::time_point now) const {
    const auto it = m_clients.find(client);
    return it == m_clients.end() || now - it->second.since >= m_settings.window ? nullptr : &it->second;
}

seconds Throttle::waitOf(const std::string& client, Steady::time_point now) const {
    const ClientCount* count = windowOf(client, now);
    // Only failures already known refuse a client: at a limit of 10, a count of 10 with 3 in
    // flight leaves 7 and no wait, while 10 with none in flight waits for the window's end.
    if (count == nullptr || count->failures - count->inFlight < m_settings.failuresPerClient) {
        return seconds(0);
    }
    return std::max(until(count->since + m_settings.window, now), seconds(1));
}

void Throttle::countClient(const std::string& client, Steady::time_point now, bool inFlight) {
    auto it = m_clients.find(client);
    if (it != m_clients.end() && now - it->second.since >= m_settings.window) {
        it->second = ClientCount{0, 0, now};
        m_windowsBegun.emplace_back(now, client);
    }
    if (it == m_clients.end()) {
        // Room is made by the window that began first, whether or not it is over.
        while (m_clients.size() >= m_settings.maxClients && !m_windowsBegun.empty()) {
            const auto& [since, oldest] = m_windowsBegun.front();
            // A pair whose start no longer matches is left over from a window begun again or
            // dropped since, so it is removed without touching the client's present window.
            if (const auto found = m_clients.find(oldest);
                found != m_clients.end() && found->second.since == since) {
                m_clients.erase(found);
            }
            m_windowsBegun.pop_front();
        }
        it = m_clients.emplace(client, ClientCount{0, 0, now}).first;
        m_windowsBegun.emplace_back(now, client);
    }
    ++it->second.failures;
    it->second.inFlight += inFlight ? 1 : 0;
    // Each new or restarted window adds a pair, and a client erased in uncountClient leaves its
    // pair behind, so the queue needs a bound of its own. With 10'000 clients it is rebuilt past
    // 20'016 pairs, down to 10'000 at most.
    if (m_windowsBegun.size() > 2 * m_settings.maxClients + 16) {
        // Begun again more often than room was made: only the windows held now.
        m_windowsBegun.clear();
        for (const auto& [name, count] : m_clients) {
            m_windowsBegun.emplace_back(count.since, name);
        }
        std::sort(m_windowsBegun.begin(), m_windowsBegun.end());
    }
}

void Throttle::uncountClient(const std::string& client, bool failure, bool inFlight) {
    const auto it = m_clients.find(client);
    if (it == m_clients.end()) {
        return;
    }
    // A right password takes off both counts, a wrong one only inFlight: from 10 and 1, the first
    // gives 9 and 0, the second 10 and 0, which waitOf refuses. The floor at zero covers a window
    // begun anew during the check.
    it->second.failures = std::max(it->second.failures - (failure ? 1 : 0), 0);
    it->second.inFlight = std::max(it->second.inFlight - (inFlight ? 1 : 0), 0);
    if (it->second.failures == 0 && it->second.inFlight == 0) {
        m_clients.erase(it);
    }
}

seconds Throttle::clientWait(const std::string& client) {
    const std::lock_guard lock(m_clientsMutex);
    return waitOf(client, m_steady());
}

void Throttle::countBad(const std::string& client) {
    const std::lock_guard lock(m_clientsMutex);
    countClient(client, m_steady(), false);
}

// A set m_trouble marks an outage, so only its first failure is noted, while each failure starts
// the rest anew. The note runs under m_storeMutex, so it must not call back into methods that use
// the store: they would lock it again.
void Throttle::failed(const std::string& why) {
    if (m_trouble.empty() && m_note) {
        m_note("the attempts store cannot be used (" + why +
               "): every login is answered 503 until it is back");
    }
    m_trouble = why;
    m_restUntil = m_steady() + m_settings.restAfterFailure;
}

template <typename Work> bool Throttle::withStore(Work&& work, std::string& trouble, bool* maybeWritten) {
    std::deque<Unsaved> unsaved;
    bool sweepNow = false;
    {
        const std::lock_guard lock(m_storeMutex);
        // After the rest m_trouble is still set, but calls go through again: a success clears it,
        // a failure starts another rest without a second note.
        if (!m_trouble.empty() && m_steady() < m_restUntil) {
            trouble = m_trouble;
            return false;
        }
        unsaved.swap(m_unsaved);
        if (const auto now = m_steady(); now - m_swept >= kSweepEvery || now < m_swept) {
            m_swept = now; // one caller sweeps
            sweepNow = true;
        }
    }
    // The store takes calls from several threads at once (each store keeps its own turns): only the
    // throttle's own state is under its lock, never a call to the store.
    try {
        while (!unsaved.empty()) {
            m_store->settle(unsaved.front().ticket, unsaved.front().client, true, m_settings.account);
            unsaved.pop_front();
        }
        if (sweepNow) {
            m_store->sweep(m_settings.account);
        }
        work();
    } catch (const std::exception& error) {
        const auto* unavailable = dynamic_cast<const AccountStore::Unavailable*>(&error);
        if (maybeWritten != nullptr) {
            *maybeWritten = unavailable != nullptr && unavailable->maybeWritten;
        }
        const std::lock_guard lock(m_storeMutex);
        // What the store did not take is still in unsaved, since each one is removed only after
        // its settle returned. It goes back in front of those other threads kept meanwhile, so the
        // oldest stays first.
        m_unsaved.insert(m_unsaved.begin(), unsaved.begin(), unsaved.end());
        failed(error.what());
        trouble = m_trouble;
        return false;
    }
    const std::lock_guard lock(m_storeMutex);
    if (!m_trouble.empty()) {
        m_trouble.clear();
        if (m_note) {
            m_note("the attempts store is back");
        }
    }
    return true;
}

Throttle::Admission Throttle::attempt(const std::string& client, std::string_view username, bool known,
                                      const AccountStore::Queue* queue) {
    Admission admission;
    {
        // The client's count is taken now and given back if the attempt is not counted: attempts at once
        // from one client never pass its window between them. One that finds the window full only with
        // attempts in flight waits for them: a busy office signing in at once is not refused for itself.
        const std::lock_guard lock(m_clientsMutex);
        const auto now = m_steady();
        if (admission.wait = waitOf(client, now); admission.wait.count() > 0) {
            return admission;
        }
        if (const ClientCount* count = windowOf(client, now);
            count != nullptr && count->failures >= m_settings.failuresPerClient) {
            admission.inFlightFirst = true;
            return admission;
        }
        countClient(client, now, true);
    }
    AccountStore::Count count;
    admission.busy = !withStore(
        [&] { count = m_store->count(m_store->nameOf(username, known), client, m_settings.account, queue); },
        admission.trouble);
    if (admission.busy || count.verdict != AccountStore::Verdict::Counted) {
        const std::lock_guard lock(m_clientsMutex);
        uncountClient(client, true, true);
    }
    if (admission.busy) {
        return admission;
    }
    admission.standing = count.standing;
    switch (count.verdict) {
    case AccountStore::Verdict::Counted:
        admission.counted = true;
        admission.ticket = count.ticket;
        break;
    case AccountStore::Verdict::InFlight:
        admission.inFlightFirst = true;
        break;
    case AccountStore::Verdict::Refused:
        // A refusal must carry a nonzero wait, since zero reads as not refused.
        admission.wait = std::max(count.wait, seconds(1));
        break;
    // A full queue shows as an Admission with no wait and with busy, inFlightFirst and counted all
    // false.
    case AccountStore::Verdict::NoPlace:
        break;
    }
    return admission;
}

bool Throttle::settle(const std::string& client, const Admission& admitted, bool signedIn) {
    if (!admitted.counted) {
        return true;
    }
    {
        const std::lock_guard lock(m_clientsMutex);
        // Done before the store is asked, so a store that fails cannot leave the client's attempt
        // in flight.
        uncountClient(client, signedIn, true);
    }
    std::string trouble;
    bool maybeWritten = false;
    if (withStore([&] { m_store->settle(admitted.ticket, client, signedIn, m_settings.account); }, trouble,
                  &maybeWritten)) {
        return true;
    }
    // A wrong password stays counted, as it was before its check. A right one must not: kept, and given
    // back once the store takes writes again.
    const std::lock_guard lock(m_storeMutex);
    // A sign-in that may have reached the store already is not kept, so it is not written a second
    // time from here.
    if (signedIn && !maybeWritten) {
        if (m_unsaved.size() >= m_settings.maxUnsaved) {
            m_unsaved.pop_front();
            if (m_note) {
                m_note("a sign-in the attempts store could not take is lost: more are waiting than are kept");
            }
        }
        m_unsaved.push_back({admitted.ticket, client});
    }
    return false;
}

bool Throttle::hasStanding(const std::string& client, std::string_view username, bool known) {
    bool standing = false;
    std::string trouble;
    // The result is not looked at: when the store cannot be used, standing stays false and the
    // client is treated as having none.
    withStore(
        [&] {
            standing = m_store->hasStanding(m_store->nameOf(username, known), client, m_settings.account);
        },
        trouble);
    return standing;
}

std::size_t Throttle::entries() {
    std::size_t held = 0;
    {
        const std::lock_guard lock(m_clientsMutex);
        const auto now = m_steady();
        std::erase_if(m_clients,
                      [&](const auto& entry) { return now - entry.second.since >= m_settings.window; });
        held = m_clients.size();
    }
    std::string trouble;
    withStore(
        [&] {
            // Swept whatever the time of the last sweep, so entries past their time are not
            // counted. If either call throws, the sum is the clients' windows alone.
            m_store->sweep(m_settings.account);
            held += m_store->entries();
        },
        trouble);
    return held;
}

} // namespace login_service
