#pragma once

#include "support/tls_test_server.h"

#include <QString>

namespace tolvane::test {

/// What a scripted peer does with each request. The HTTP/2 peer (h2_peer.py) takes the same behaviours by
/// the names peerScriptName gives; the last four only the HTTP/1.1 peer plays.
enum class PeerScript {
    Ok,          ///< 200, {"status":"x","message":"ok"}
    Status,      ///< 500, {"status":"ERROR"}
    Chain,       ///< 307 to /hop/1, /hop/2, /hop/3 in turn, then as Ok
    Loop,        ///< 307 back to the login path, every time
    Big,         ///< 200 with 2 MiB of blanks
    Silent,      ///< reads the request and never answers
    Reset,       ///< drops the connection (HTTP/2: resets the stream)
    VirtualHost, ///< as Ok only for a request that names localhost:PORT as its host; 421 to any other
    Trickle,     ///< 200 with Content-Length 1000, then one byte every 100 ms
    Endless,     ///< 200 without a length, then 16 KiB every millisecond
    Truncated,   ///< 200 with Content-Length 100, closed after 10 bytes of it
    DeflateBomb, ///< 200, Content-Encoding deflate: 2 MiB of blanks in a few KiB
};

/// The name h2_peer.py's --mode takes.
QString peerScriptName(PeerScript script);

/// The in-process HTTP/1.1 peer's handler that plays the script.
TlsTestServer::Handler scripted(PeerScript script);

} // namespace tolvane::test
