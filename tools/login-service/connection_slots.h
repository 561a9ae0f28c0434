#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace login_service {

/// The open connections, counted in all and per client. A connection is served only while it holds a slot,
/// and gives the slot back when it ends, however it ends. A connection that waits (for its handshake or its
/// next request) is idle: at a cap, the oldest idle connection of that client (or, at the cap in all, of
/// anyone) is closed to make room, so a crowd that connects and sends nothing cannot keep a login out; a
/// new connection is refused only when every connection in its way is busy. Used on the event loop only.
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
        /// The connection waits: it may be closed, by close, to make room. Its slot is then given back at
        /// once, and close is never called after this slot is gone.
        void idle(std::function<void()> close);
        /// The connection works on a request: it is not closed for another.
        void busy();

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, std::uint64_t id, std::string client)
            : m_slots(&slots), m_id(id), m_client(std::move(client)) {}
        ConnectionSlots* m_slots; ///< null once moved from
        std::uint64_t m_id;
        std::string m_client;
    };

    ConnectionSlots(std::size_t maxInAll, std::size_t maxPerClient)
        : m_maxInAll(maxInAll), m_maxPerClient(maxPerClient) {}

    /// A slot for a new connection of this client, made room for by closing an idle one where a cap is
    /// reached; nothing when no connection in the way is idle.
    std::optional<Slot> take(const std::string& client);
    [[nodiscard]] std::size_t open() const { return m_open.size(); }
    /// How many clients hold a slot: each is kept only while it does.
    [[nodiscard]] std::size_t clients() const { return m_perClient.size(); }

private:
    struct Open {
        std::string client;
        std::uint64_t idleSince = 0; ///< when it began to wait, in ticks; 0 while busy
        std::function<void()> close;
    };

    /// Closes the connection idle for longest, of client (or of anyone when client is null); false when
    /// none is idle.
    bool closeOldestIdle(const std::string* client);
    void giveBack(std::uint64_t id);

    std::size_t m_maxInAll;
    std::size_t m_maxPerClient;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_ticks = 0;
    std::map<std::uint64_t, Open> m_open;
    std::map<std::string, std::size_t> m_perClient;
};

} // namespace login_service
