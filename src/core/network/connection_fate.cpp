#include "core/network/connection_fate.h"

namespace tolvane {
namespace {

struct Row {
    Ending ending;
    std::string_view name;
    Fate fate;
};

// One row an ending, in the enum's order. A connection stays in use only after it carried a whole answer or
// stood as prepared; whatever ended otherwise may leave the toolkit a connection that nobody checked (its
// handshake ending after the reply gave up) or that leads nowhere, so the generation that holds it sends
// nothing more.
constexpr std::array<Row, kEndings> kTable{{
    {Ending::Answered,
     "answered",
     {Forget::Nothing, false, SendAgain::No, "the connection carried a whole answer"}},
    {Ending::NotOkAtAddress,
     "not ok at an address",
     {Forget::Address, false, SendAgain::No,
      "an address the name did not lead to first may not be the site the name means; the connection carried "
      "a "
      "whole answer and stays, the origin's proxy decision too"}},
    {Ending::MisdirectedAtAddress,
     "misdirected at an address",
     {Forget::Address, false, SendAgain::ByName,
      "the service says the address is not where the name is served: the request goes once more by name, "
      "through the origin's proxy decision, which the address never changed"}},
    {Ending::TotalTime,
     "total time",
     {Forget::Route, true, SendAgain::No,
      "no answer: the way may have failed on the way there, and the service may have counted the request"}},
    {Ending::Silence,
     "silence",
     {Forget::Route, true, SendAgain::No,
      "no answer: the way may have failed after the request arrived, and the service may have counted it"}},
    {Ending::Undelivered,
     "undelivered",
     {Forget::Route, true, SendAgain::Afresh,
      "the connection died under the request before any of it arrived: nothing was counted, so it goes once "
      "more along a way planned and checked anew"}},
    {Ending::Stranded,
     "stranded",
     {Forget::Route, true, SendAgain::No,
      "the network went from under the request: the service may have counted it, so it ends as a failure and "
      "the next press goes out on the new network"}},
    {Ending::Transport,
     "transport",
     {Forget::Route, true, SendAgain::No, "no answer: the way failed, or the answer was cut"}},
    {Ending::TooLarge,
     "too large",
     {Forget::Nothing, true, SendAgain::No,
      "the service answered along this way, so it stands; the connection was cut in mid-answer"}},
    // A press and a preparation decide alike: the way led to someone who is not the service.
    {Ending::PinRefused,
     "pin refused",
     {Forget::Route, true, SendAgain::No,
      "the way led to someone who is not the service: neither it nor a connection made along it serves "
      "again"}},
    {Ending::Prepared, "prepared", {Forget::Nothing, false, SendAgain::No, "the connection stands, checked"}},
    {Ending::PreparationFailed,
     "preparation failed",
     {Forget::Route, true, SendAgain::No, "the way failed; the next request plans it anew"}},
    {Ending::PreparationSlow,
     "preparation slow",
     {Forget::Route, true, SendAgain::No,
      "a handshake this slow helps no press, and one that ends after it was given up is reported to nobody"}},
    {Ending::NetworkChanged,
     "network changed",
     {Forget::EveryRoute, true, SendAgain::No,
      "nothing learnt on the old network serves the new one, and its connections may lead nowhere"}},
}};

constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].ending) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inEnumOrder(), "one row an ending, in the enum's order");

} // namespace

const Fate& fateOf(Ending ending) {
    return kTable.at(static_cast<std::size_t>(ending)).fate;
}

std::string_view nameOf(Ending ending) {
    return kTable.at(static_cast<std::size_t>(ending)).name;
}

} // namespace tolvane
