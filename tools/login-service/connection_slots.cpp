#include "connection_slots.h"

#include <utility>

namespace login_service {

ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : m_slots(std::exchange(other.m_slots, nullptr)), m_client(std::move(other.m_client)) {}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (m_slots != nullptr) {
            m_slots->giveBack(m_client);
        }
        m_slots = std::exchange(other.m_slots, nullptr);
        m_client = std::move(other.m_client);
    }
    return *this;
}

ConnectionSlots::Slot::~Slot() {
    if (m_slots != nullptr) {
        m_slots->giveBack(m_client);
    }
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(const std::string& client) {
    if (m_open >= m_maxInAll) {
        return std::nullopt;
    }
    if (const auto it = m_perClient.find(client); it != m_perClient.end() && it->second >= m_maxPerClient) {
        return std::nullopt;
    }
    ++m_open;
    ++m_perClient[client];
    return Slot(*this, client);
}

void ConnectionSlots::giveBack(const std::string& client) {
    --m_open;
    if (const auto it = m_perClient.find(client); it != m_perClient.end() && --it->second == 0) {
        m_perClient.erase(it);
    }
}

} // namespace login_service
