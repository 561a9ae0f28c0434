#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace login_service {

/// The open connections, counted in all, per client and per network the client is in (clientPrefixes). A
/// connection is served only while it holds a slot, and gives the slot back when it ends, however it ends. A
/// connection that waits (for its handshake or its next request), or whose request has not come whole soon
/// after its first byte, is idle. At a client's cap its oldest idle connection is closed to make room; at
/// the cap in all, an idle one of the network that holds the most (then of the narrower network in it that
/// holds the most, then of the client that does), so a crowd's connections go before a newcomer's
/// handshake, however many addresses the crowd has. A new connection is refused only when every connection
/// in its way is busy. Used on the event loop only.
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
        /// The connection reads a request: at work, unless the request has not come whole by from; then it
        /// may be closed, by close, like an idle one.
        void reading(std::function<void()> close, std::chrono::steady_clock::time_point from);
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

    /// A slot for a new connection of a client (prefixes: its networks, widest first, the client last),
    /// made room for by closing an idle one where a cap is reached; nothing when no connection in the way is
    /// idle.
    std::optional<Slot> take(const std::vector<std::string>& prefixes);
    std::optional<Slot> take(const std::string& client) { return take(std::vector<std::string>{client}); }
    [[nodiscard]] std::size_t open() const { return m_open.size(); }
    /// How many clients hold a slot. Each client and network is counted only while it does.
    [[nodiscard]] std::size_t clients() const;

private:
    struct Open {
        std::vector<std::string> prefixes; ///< the client's networks, widest first, the client last
        bool waiting = false;              ///< for its handshake or its next request
        std::uint64_t since = 0;           ///< when it began to wait or to read, in ticks
        /// While it reads a request: from when it counts as idle.
        std::optional<std::chrono::steady_clock::time_point> idleFrom;
        std::function<void()> close;
        [[nodiscard]] bool idle(std::chrono::steady_clock::time_point now) const {
            return close && (waiting || (idleFrom && now >= *idleFrom));
        }
    };

    /// Closes the idle connection that must make room: of client, its oldest; of anyone (client null), one
    /// of the most crowded networks (above). False when none is idle.
    bool closeIdle(const std::string* client);
    void giveBack(std::uint64_t id);

    std::size_t m_maxInAll;
    std::size_t m_maxPerClient;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_ticks = 0;
    std::map<std::uint64_t, Open> m_open;
    /// Open connections by every network of their client, and by the client itself (the last prefix).
    std::map<std::string, std::size_t> m_perPrefix;
};

} // namespace login_service
