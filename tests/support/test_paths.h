#pragma once

#include <QString>

namespace tolvane::test {

// Where this build keeps what the suites use. Defined in one generated file (test_paths.cpp.in), so that no
// other file's compile line names a folder of this clone: a compiler cache shared by clones hits for them.

/// The test certificates (scripts/make-certs test).
QString testCertsDir();
/// tests/support in the source tree (h2_peer.py).
QString testSupportDir();
/// Where the UI suites save their screenshots.
QString screenshotsDir();
/// The throw-away PostgreSQL server's folder (postgres_server.sh, which the suites that need it start as a
/// fixture), and the URI it was started with, read from there; empty when none was started.
QString postgresDir();
QString postgresUri();
/// The bundled login service's program, and the emulator that runs it in a cross build (else empty).
QString loginServiceProgram();
QString loginServiceEmulator();

} // namespace tolvane::test
