#pragma once

#include "core/network/qt_internals.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace tolvane {

/// The generations of one client's connections: each a network manager, with every connection it keeps.
/// Requests go through the current one; a generation is retired when nothing more may be sent through its
/// connections, and freed, connections and thread with it, once its last exchange and reply are gone.
///
/// Qt pools a manager's connections and sends a later request on any idle one without asking again how it
/// was made. A connection whose handshake ended after the reply that waited for it gave up (a press or a
/// preparation that ran out of time, Qt's inactivity limit, a request that found another connection free
/// first) was reported to nobody, so it was never checked; a network change leaves connections that lead
/// nowhere. Retiring the generation is how such a connection is dropped. Swapping managers, not Qt's
/// clearConnectionCache(), which waits on this thread for Qt's network thread and strands a reply in flight;
/// and never freed under a reply that a coroutine awaits (QCoro 0.8 crashes then).
///
/// A generation carries one exchange (a request with its hops, or a preparation) at a time: a second one
/// begun while the first is in flight would have Qt open a second connection, which the first exchange's
/// may beat to the request, and which then stands checked by nobody. So an exchange begun while the current
/// generation is busy retires it and takes a new one.
class Generations {
public:
    struct Generation {
        std::unique_ptr<QNetworkAccessManager> manager;
        int exchanges = 0;
        /// The TCP connections its manager made, as far as they are known.
        QList<TcpConnection> connections;
    };

    /// One exchange's hold on its generation: the generation is not freed while it lives.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        [[nodiscard]] Generation& generation() const { return *m_generation; }
        [[nodiscard]] QNetworkAccessManager& manager() const { return *m_generation->manager; }
        /// Whether the manager was made for this lease: it is readied before its first request.
        [[nodiscard]] bool fresh() const { return m_fresh; }

    private:
        friend class Generations;
        Lease(Generations& owner, Generation& generation, bool fresh);
        Generations* m_owner;
        Generation* m_generation;
        bool m_fresh;
    };

    Generations();
    ~Generations();
    Generations(const Generations&) = delete;
    Generations& operator=(const Generations&) = delete;
    Generations(Generations&&) = delete;
    Generations& operator=(Generations&&) = delete;

    /// The current generation, made now where there is none, or where the current one is busy (which retires
    /// it).
    [[nodiscard]] Lease lease();

    /// Sends nothing more through generation: the next lease() makes a new one. Nothing when it is not the
    /// current one (retired already).
    void retire(const Generation& generation);
    void retireCurrent();

    /// Every connection of every generation not yet freed.
    [[nodiscard]] QList<TcpConnection> knownConnections() const;
    /// How many generations are not yet freed, the current one among them.
    [[nodiscard]] std::size_t alive() const { return m_retired.size() + (m_current ? 1 : 0); }

private:
    void freeThoseDoneLater();
    void freeThoseDone();

    std::unique_ptr<Generation> m_current;
    std::vector<std::unique_ptr<Generation>> m_retired;
    /// Receives the retired replies' ends, and goes first, with whatever was queued for it.
    QObject m_context;
};

} // namespace tolvane
