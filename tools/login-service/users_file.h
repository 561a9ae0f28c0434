#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace login_service {

/// The users file: one "username:hash" line per user (password_hash.h has the hash's forms).
namespace users_file {

using Users = std::map<std::string, std::string>; ///< username to stored hash

/// Reads the file. A missing file is an empty one only when missingIsEmpty; any other failure to read it,
/// and any malformed line (named by its number), throws std::runtime_error.
Users read(const std::string& path, bool missingIsEmpty);

/// Another writer held the lock for longer than the caller would wait.
struct LockTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Changes the file under a lock (path + ".lock", waited for up to lockWait): reads it (missing is empty),
/// lets change edit the users, and when change returns true writes them to a new file of its own, syncs it
/// and renames it over the old one. The new file keeps the old one's mode and group, and its owner where
/// the process may give it (0600 and the process's own for a new file). Safe against a crash and against
/// another writer at the same time; never writes through a link. Throws LockTimeout, or std::system_error
/// when the file cannot be read, locked or written, and then leaves the file as it was. Once the new file
/// is in place nothing throws: returns what went wrong after that (the folder not synced), empty when
/// nothing did.
std::string change(const std::string& path, const std::function<bool(Users&)>& change,
                   std::chrono::milliseconds lockWait);

/// What identifies one version of the file: it changes whenever the file is replaced or written.
struct Stamp {
    long long modifiedNs = 0;
    long long changedNs = 0;
    unsigned long long inode = 0;
    long long size = -1;
    bool operator==(const Stamp&) const = default;
};
/// The file's stamp now; a default one when it cannot be read.
Stamp stampOf(const std::string& path);

} // namespace users_file
} // namespace login_service
