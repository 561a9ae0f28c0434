#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvane {

/// How an exchange with the service (a request, a prepared connection) ended, or what happened to every
/// exchange at once (a network change), as far as the connection it used is concerned.
enum class Ending : std::uint8_t {
    Answered,             ///< a complete answer, by name or through a proxy, or a 2xx through a raced address
    NotOkAtAddress,       ///< a complete answer other than 2xx (and 421) through a raced address
    MisdirectedAtAddress, ///< a 421 through a raced address
    TotalTime,            ///< the request's total time ran out first
    Silence,              ///< the service said nothing for the inactivity limit
    Undelivered,          ///< the transport showed the request never arrived, and no byte of an answer came
    Stranded,             ///< in flight at a reported network change, and nothing came soon after it
    Transport,         ///< a transport or proxy failure: TLS, refused, reset, a cut answer, a proxy's refusal
    TooLarge,          ///< the answer grew past its bound
    PinRefused,        ///< the verified chain holds no pinned key
    Prepared,          ///< a prepared connection stands
    PreparationFailed, ///< a prepared connection failed
    PreparationSlow,   ///< a prepared connection took longer than it may
    NetworkChanged,    ///< the device's network changed
};
inline constexpr std::size_t kEndings = static_cast<std::size_t>(Ending::NetworkChanged) + 1;

/// What is forgotten of the way to the service.
enum class Forget : std::uint8_t {
    Nothing,
    Address,    ///< the raced address alone: the origin's proxy decision stands
    Route,      ///< the origin's route: its address and its proxy decision
    EveryRoute, ///< every origin's
};

/// Whether the request goes out once more.
enum class SendAgain : std::uint8_t {
    No,
    ByName, ///< whole, by name, through the origin's proxy decision, on a connection of its own
    Afresh, ///< whole, once a press, along a route planned anew and a connection checked like a first
};

/// What follows an ending, and why.
struct Fate {
    Forget forget = Forget::Nothing;
    /// Later exchanges go through a new generation of connections: nothing more is sent on this one's.
    bool newGeneration = false;
    SendAgain sendAgain = SendAgain::No;
    std::string_view why;

    friend bool operator==(const Fate&, const Fate&) = default;
};

/// The one table of what follows each ending; ServiceWay applies it, in one place.
const Fate& fateOf(Ending ending);

/// The ending's name, for logs and test rows.
std::string_view nameOf(Ending ending);

} // namespace tolvane
