#pragma once

#include "users_file.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace login_service {

/// The users the service knows, read from a users file. Passwords are never kept in the clear. Safe to use
/// from several hashing threads at once.
class Credentials {
public:
    /// Throws std::runtime_error when the file cannot be read or a line is malformed.
    static Credentials load(const std::string& path);
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    Credentials(Credentials&&) = delete;
    Credentials& operator=(Credentials&&) = delete;
    ~Credentials() = default;

    /// True only for a known user with that password. Every call costs the same work whoever it names (a
    /// known user of either hash form, or an unknown one), so the time taken tells nothing of the names.
    [[nodiscard]] bool verify(const std::optional<std::string>& username,
                              const std::optional<std::string>& password) const;

    /// After verify() said yes: a user whose line is of the earlier form gets today's hash of the password,
    /// in the file (as addUser writes it) and here. Does nothing for any other user, nor when the line in
    /// the file has changed since it was loaded. Throws std::runtime_error when the file cannot be written.
    void upgrade(const std::string& username, const std::string& password);

    /// Adds or replaces a user in the file (users_file::change). Throws std::invalid_argument for a
    /// username that cannot be stored (empty, or holding ':' or a line break), std::runtime_error when the
    /// file cannot be read or written.
    static void addUser(const std::string& path, const std::string& username, const std::string& password);

private:
    Credentials(std::string path, users_file::Users users);
    [[nodiscard]] std::optional<std::string> storedHashOf(const std::string& username) const;

    std::string m_path;
    mutable std::mutex m_mutex;
    users_file::Users m_users;
    std::atomic<int> m_oldFormLines{0};
};

} // namespace login_service
