#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_HELD_MEMORY_FROM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_HELD_MEMORY_FROM_ASAN 1
#endif

#ifdef TOLVANE_HELD_MEMORY_FROM_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace tolvane::test {

/// What this process holds now, in KiB: its resident memory, or under AddressSanitizer the heap still
/// allocated. The sanitizer keeps freed blocks in quarantine, so there resident memory measures how much
/// was allocated on the way, not what is kept.
inline qint64 heldKiB() {
#ifdef TOLVANE_HELD_MEMORY_FROM_ASAN
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
#endif
}

} // namespace tolvane::test
