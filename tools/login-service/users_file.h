#pragma once

#include <functional>
#include <map>
#include <string>

namespace login_service {

/// The users file: one "username:hash" line per user (password_hash.h has the hash's forms).
namespace users_file {

using Users = std::map<std::string, std::string>; ///< username to stored hash

/// Reads the file. A missing file is an empty one only when missingIsEmpty; any other failure to read it,
/// and any malformed line (named by its number), throws std::runtime_error.
Users read(const std::string& path, bool missingIsEmpty);

/// Changes the file under a lock: reads it (missing is empty), lets change edit the users, and when change
/// returns true writes them to a new 0600 file of its own, syncs it and renames it over the old one. Safe
/// against a crash and against another writer at the same time; never writes through a link. Throws
/// std::runtime_error (std::system_error) when the file cannot be read, locked or written, and leaves the
/// file as it was.
void change(const std::string& path, const std::function<bool(Users&)>& change);

} // namespace users_file
} // namespace login_service
