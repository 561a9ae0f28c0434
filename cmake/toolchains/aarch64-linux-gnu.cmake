# Cross-compiling for 64-bit ARM Linux with Debian's multiarch packages (the :arm64 -dev packages beside the
# host's) and running what was built under qemu-user, so ctest runs the suites on the target CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and CMake packages come from the target's; programs (Qt's moc, qmlcachegen, ...) from
# the host's.
# "/" as a root too: multiarch keeps the target's libraries in /usr/lib/aarch64-linux-gnu (searched through
# CMAKE_LIBRARY_ARCHITECTURE) and the shared headers in /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)
# Architecture-independent headers (GL, nlohmann/json, ...) live in /usr/include for every architecture.
set(OPENGL_INCLUDE_DIR /usr/include CACHE PATH "")
list(APPEND CMAKE_INCLUDE_PATH /usr/include)
# Qt's host tools (moc, rcc, qmlcachegen, ...) are the build machine's own.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# No -L to qemu: its loader does not match the multiarch libc, and the process spins forever. The multiarch
# loader finds the :arm64 libraries by itself.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Header-only packages ship their CMake files outside the architecture's tree.
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "")
# pkg-config looks only at the target's .pc files (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
