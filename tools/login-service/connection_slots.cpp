#include "connection_slots.h"

#include <set>
#include <string_view>
#include <utility>

namespace login_service {

// Nulling the source's pointer leaves one owner for the id, so the moved-from slot's destructor
// gives nothing back.
ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : m_slots(std::exchange(other.m_slots, nullptr)), m_id(other.m_id), m_client(std::move(other.m_client)) {}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The slot held until now is given back first, or its entry would stay counted with no
        // handle left to remove it.
        if (m_slots != nullptr) {
            m_slots->giveBack(m_id);
        }
        m_slots = std::exchange(other.m_slots, nullptr);
        m_id = other.m_id;
        m_client = std::move(other.m_client);
    }
    return *this;
}

ConnectionSlots::Slot::~Slot() {
    if (m_slots != nullptr) {
        m_slots->giveBack(m_id);
    }
}

void ConnectionSlots::Slot::idle(std::function<void()> close) {
    if (m_slots == nullptr) {
        return;
    }
    if (const auto it = m_slots->m_open.find(m_id); it != m_slots->m_open.end()) {
        it->second.waiting = true;
        it->second.since = ++m_slots->m_ticks;
        it->second.close = std::move(close);
    }
}

void ConnectionSlots::Slot::reading(std::function<void()> close, std::chrono::steady_clock::time_point from) {
    if (m_slots == nullptr) {
        return;
    }
    if (const auto it = m_slots->m_open.find(m_id); it != m_slots->m_open.end()) {
        it->second.waiting = false;
        it->second.since = ++m_slots->m_ticks;
        it->second.idleFrom = from;
        it->second.close = std::move(close);
    }
}

void ConnectionSlots::Slot::busy() {
    if (m_slots == nullptr) {
        return;
    }
    if (const auto it = m_slots->m_open.find(m_id); it != m_slots->m_open.end()) {
        it->second.waiting = false;
        it->second.idleFrom.reset();
        it->second.close = nullptr;
    }
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(const std::vector<std::string>& prefixes) {
    if (prefixes.empty()) {
        return std::nullopt;
    }
    const std::string& client = prefixes.back();
    if (const auto it = m_perPrefix.find(client);
        it != m_perPrefix.end() && it->second >= m_maxPerClient && !closeIdle(&client)) {
        return std::nullopt;
    }
    if (m_open.size() >= m_maxInAll && !closeIdle(nullptr)) {
        return std::nullopt;
    }
    const std::uint64_t id = m_nextId++;
    m_open.emplace(id, Open{prefixes, false, 0, std::nullopt, nullptr});
    for (const std::string& prefix : prefixes) {
        ++m_perPrefix[prefix];
    }
    return Slot(*this, id, client);
}

std::size_t ConnectionSlots::clients() const {
    std::set<std::string_view> found;
    for (const auto& open : m_open) {
        found.insert(open.second.prefixes.back());
    }
    return found.size();
}

bool ConnectionSlots::closeIdle(const std::string* client) {
    const auto now = std::chrono::steady_clock::now();
    // How crowded a connection's networks are, widest first: the larger goes first. Among equals, the one
    // idle for longest (one still reading counts as idle since it began to read).
    const auto crowding = [&](const Open& open) {
        std::vector<std::size_t> counts;
        for (const std::string& prefix : open.prefixes) {
            counts.push_back(m_perPrefix[prefix]);
        }
        return counts;
    };
    auto chosen = m_open.end();
    std::vector<std::size_t> chosenCrowding;
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        const Open& open = it->second;
        if (!open.idle(now) || (client != nullptr && open.prefixes.back() != *client)) {
            continue;
        }
        auto counts = client != nullptr ? std::vector<std::size_t>{} : crowding(open);
        const bool better = chosen == m_open.end() || counts > chosenCrowding ||
                            (counts == chosenCrowding && open.since < chosen->second.since);
        if (better) {
            chosen = it;
            chosenCrowding = std::move(counts);
        }
    }
    if (chosen == m_open.end()) {
        return false;
    }
    // Given back first: the connection goes on to end as a closed one does, and its slot is no longer its.
    auto close = std::move(chosen->second.close);
    giveBack(chosen->first);
    close();
    return true;
}

void ConnectionSlots::giveBack(std::uint64_t id) {
    const auto open = m_open.find(id);
    if (open == m_open.end()) {
        return; // closed to make room: given back then
    }
    for (const std::string& prefix : open->second.prefixes) {
        if (const auto it = m_perPrefix.find(prefix); it != m_perPrefix.end() && --it->second == 0) {
            m_perPrefix.erase(it);
        }
    }
    m_open.erase(open);
}

} // namespace login_service
