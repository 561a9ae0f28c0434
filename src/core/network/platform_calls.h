#pragma once

class QThreadPool;

namespace tolvane {

/// The threads for calls into the platform that may block for long: a proxy lookup behind a slow PAC or
/// WPAD host (Linux's libproxy serialises every lookup behind one lock), reading the trust store. Apart from
/// Qt's global pool, which other work shares, so that a call that hangs holds none of that. Made at first
/// use and never freed: a thread stuck in the platform cannot be waited for at exit.
QThreadPool& platformCalls();

} // namespace tolvane
