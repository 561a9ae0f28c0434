#pragma once

#include "account_store.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace login_service {

/// Slows down password guessing, on two counts:
///
/// - per client (an address, or an IPv6 /64), in this instance's memory: past its failures in a window (bad
///   requests count too), that client is refused whatever it asks for; one whose window is full only with
///   attempts in flight waits for them, as for an account's (below);
/// - per account, across every client, restart and instance, in an AccountStore, by the rule of
///   account_policy.h: a budget of failures in a row (100), which a sign-in empties; a client with standing
///   (it signed in to the account within 30 days) may use all of it, any other only up to othersMayFail(),
///   and past freeFailures it waits the account's wait (1 s, doubling, up to an hour, forgotten after a
///   quiet day), whose clock runs on failures alone. At the budget nothing is checked for anyone until the
///   operator resets the account (add-user).
///
/// An attempt is counted (in the store) before its password is checked and given back when it signs in, so
/// attempts that run at once never pass a limit between them; one that could go ahead only if attempts in
/// flight sign in waits for them (Admission::inFlightFirst), so owners signing in at once are never refused
/// for each other. A store that fails is not asked again for restAfterFailure: meanwhile every attempt is
/// busy at once, and a sign-in it could not write is kept and written once it is back.
class Throttle {
public:
    using Steady = std::chrono::steady_clock;

    struct Settings {
        int failuresPerClient = 10;      ///< in each window, from one client
        std::chrono::seconds window{60}; ///< a client's failures are counted over this
        AccountLimits account;
        std::size_t maxClients = 10'000; ///< clients' windows, held in memory
        /// How long a failed store is left alone.
        std::chrono::milliseconds restAfterFailure{1000};
        /// Sign-ins kept while the store cannot write them; past this the oldest goes (with a note).
        std::size_t maxUnsaved = 10'000;
    };

    /// What an attempt gets.
    struct Admission {
        std::chrono::seconds wait{0}; ///< nonzero: refused, and when to ask again
        bool standing = false;        ///< the client has standing on the account
        bool busy = false;            ///< the store cannot be used now: nothing counted, nothing checked
        std::string trouble;          ///< why, when busy: the store's own words
        bool inFlightFirst = false;   ///< not counted: it may go ahead once attempts in flight end
        bool counted = false;         ///< let through, and counted until settle() says how it went
        AccountStore::Ticket ticket;
    };

    /// note: where the throttle's notes go (the service's log): once when the store fails, once when it is
    /// back.
    Throttle(Settings settings, std::unique_ptr<AccountStore> store,
             std::function<void(const std::string&)> note = {},
             std::function<Steady::time_point()> steady = Steady::now);

    /// Counts the attempt unless it must wait, or unless the queue has no place for it (AccountStore::Queue):
    /// its place is taken in the same step as the count. known: username is a user of the users file.
    /// Never throws.
    [[nodiscard]] Admission attempt(const std::string& client, std::string_view username, bool known,
                                    const AccountStore::Queue* queue = nullptr);
    /// A counted attempt's password was checked: wrong, or right (its failures given back, the client's
    /// standing recorded). False when that could not be written now (a sign-in is then kept and written
    /// once the store is back). Never throws.
    bool settle(const std::string& client, const Admission& admitted, bool signedIn);
    /// Whether client signed in to username's account within knownFor. Never throws.
    [[nodiscard]] bool hasStanding(const std::string& client, std::string_view username, bool known);

    /// How long client must wait whatever it asks for; zero when it may go ahead. Never waits for the store.
    [[nodiscard]] std::chrono::seconds clientWait(const std::string& client);
    /// A request from client that is no login (not HTTP, not the login exchange): counted in its window as
    /// a failure is. Never waits for the store.
    void countBad(const std::string& client);

    [[nodiscard]] const Settings& settings() const { return m_settings; }
    /// The entries held now, of every kind: clients' windows, and what the store holds.
    [[nodiscard]] std::size_t entries();

private:
    struct ClientCount {
        int failures = 0;         ///< in the window, those in flight included
        int inFlight = 0;         ///< counted attempts whose passwords are being checked
        Steady::time_point since; ///< the window's start
    };
    struct Unsaved {
        AccountStore::Ticket ticket;
        std::string client;
    };

    // Under m_clientsMutex:
    /// client's count in its window now; none when its window is over.
    [[nodiscard]] const ClientCount* windowOf(const std::string& client, Steady::time_point now) const;
    /// How long client waits for its failures that are known; zero when it may go ahead.
    [[nodiscard]] std::chrono::seconds waitOf(const std::string& client, Steady::time_point now) const;
    void countClient(const std::string& client, Steady::time_point now, bool inFlight);
    void uncountClient(const std::string& client, bool failure, bool inFlight);
    /// Runs work on the store, unless it rests; writes what it kept first. False when work did not run, or
    /// failed: then trouble says why, and maybeWritten whether what it wrote may have been written anyway
    /// (its answer never came). Under m_storeMutex.
    template <typename Work> bool withStore(Work&& work, std::string& trouble, bool* maybeWritten = nullptr);
    void failed(const std::string& why); // under m_storeMutex

    Settings m_settings;
    std::function<void(const std::string&)> m_note;
    std::function<Steady::time_point()> m_steady;

    std::mutex m_clientsMutex;
    std::map<std::string, ClientCount, std::less<>> m_clients;
    /// The windows in the order they began (one whose window began again since is there twice): the oldest
    /// goes first when room is made.
    std::deque<std::pair<Steady::time_point, std::string>> m_windowsBegun;

    std::unique_ptr<AccountStore> m_store; ///< takes calls from any thread
    std::mutex m_storeMutex;               ///< what the throttle knows of the store: the below
    Steady::time_point m_restUntil{};
    std::string m_trouble; ///< why the store last failed; empty while it works
    Steady::time_point m_swept{};
    std::deque<Unsaved> m_unsaved;
};

} // namespace login_service
