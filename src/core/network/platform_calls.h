#pragma once

class QThreadPool;

namespace tolvane {

/// Threads for calls into the platform that may block for long, apart from Qt's global pool, which other
/// work shares, so that a call that hangs holds none of that.

/// For calls that may never return: a proxy lookup behind a slow PAC or WPAD host (Linux's libproxy
/// serialises every lookup behind one lock). Made at first use and never freed: a thread stuck in the
/// platform cannot be waited for at exit.
QThreadPool& platformLookups();

/// For reads that end but may take long: the trust store. Waited for as the application goes, before
/// OpenSSL's own clean-up at exit frees what they still read.
QThreadPool& platformReads();

} // namespace tolvane
