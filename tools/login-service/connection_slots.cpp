/*
 * Keeps count of open connections through move-only handles, each tied by id to an entry in
 * m_open. take checks the client's cap, then the overall one, and adds the entry; destroying the
 * handle removes it. An entry can also go earlier, when its connection is closed to make room, so
 * the handle's later calls must cope with an id that is no longer there.
 */
#include "connection_slots.h"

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
        // Incremented before use, so the first tick is 1 and 0 stays free to mean busy.
        it->second.idleSince = ++m_slots->m_ticks;
        it->second.close = std::move(close);
    }
}

void ConnectionSlots::Slot::busy() {
    if (m_slots == nullptr) {
        return;
    }
    if (const auto it = m_slots->m_open.find(m_id); it != m_slots->m_open.end()) {
        it->second.idleSince = 0;
        it->second.close = nullptr;
    }
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(const std::string& client) {
    // With a cap of 2 and two connections held, one of them idle, that one is closed, the count
    // drops to 1 and the newcomer brings it back to 2.
    if (const auto it = m_perClient.find(client);
        it != m_perClient.end() && it->second >= m_maxPerClient && !closeOldestIdle(&client)) {
        return std::nullopt;
    }
    if (m_open.size() >= m_maxInAll && !closeOldestIdle(nullptr)) {
        return std::nullopt;
    }
    const std::uint64_t id = m_nextId++;
    // A new entry starts busy, so it can't be closed for another until its owner calls idle.
    m_open.emplace(id, Open{client, 0, nullptr});
    ++m_perClient[client];
    return Slot(*this, id, client);
}

bool ConnectionSlots::closeOldestIdle(const std::string* client) {
    auto oldest = m_open.end();
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        const Open& open = it->second;
        if (open.idleSince != 0 && open.close && (client == nullptr || open.client == *client) &&
            (oldest == m_open.end() || open.idleSince < oldest->second.idleSince)) {
            oldest = it;
        }
    }
    if (oldest == m_open.end()) {
        return false;
    }
    // Given back first: the connection goes on to end as a closed one does, and its slot is no longer its.
    auto close = std::move(oldest->second.close);
    // Erasing the entry destroys its callback and invalidates oldest, hence the move above. With
    // both maps settled before close runs, close may destroy the Slot, whose own giveBack then
    // finds nothing.
    giveBack(oldest->first);
    close();
    return true;
}

void ConnectionSlots::giveBack(std::uint64_t id) {
    const auto open = m_open.find(id);
    if (open == m_open.end()) {
        return; // closed to make room: given back then
    }
    // A client's last slot takes its counter away too, so the map doesn't grow with every client
    // ever seen.
    if (const auto it = m_perClient.find(open->second.client); it != m_perClient.end() && --it->second == 0) {
        m_perClient.erase(it);
    }
    m_open.erase(open);
}

} // namespace login_service
