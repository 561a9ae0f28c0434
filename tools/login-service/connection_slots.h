#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace login_service {

/// The open connections, counted in all and per client. A connection is served only while it holds a slot,
/// and gives the slot back when it ends, however it ends. Used on the event loop only.
class ConnectionSlots {
public:
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();
        [[nodiscard]] const std::string& client() const { return m_client; }

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, std::string client) : m_slots(&slots), m_client(std::move(client)) {}
        ConnectionSlots* m_slots; ///< null once moved from
        std::string m_client;
    };

    ConnectionSlots(std::size_t maxInAll, std::size_t maxPerClient)
        : m_maxInAll(maxInAll), m_maxPerClient(maxPerClient) {}

    /// A slot for a new connection of this client, or nothing when either cap is reached.
    std::optional<Slot> take(const std::string& client);
    [[nodiscard]] std::size_t open() const { return m_open; }
    /// How many clients hold a slot: each is kept only while it does.
    [[nodiscard]] std::size_t clients() const { return m_perClient.size(); }

private:
    void giveBack(const std::string& client);

    std::size_t m_maxInAll;
    std::size_t m_maxPerClient;
    std::size_t m_open = 0;
    std::map<std::string, std::size_t> m_perClient;
};

} // namespace login_service
