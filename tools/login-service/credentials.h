#pragma once

#include <map>
#include <optional>
#include <string>

namespace login_service {

/// One stored user: a random salt and the PBKDF2-HMAC-SHA256 of the password, both hex.
struct StoredUser {
    std::string salt;
    std::string hash;
};

/// Users read from a file of "username:salt:hash" lines. Passwords are never kept in the clear.
class Credentials {
public:
    static constexpr int kIterations = 100'000;

    /// Throws std::runtime_error when the file cannot be read or a line is malformed.
    static Credentials load(const std::string& path);

    /// True only for a known user with that password. An unknown user costs the same work as a known one,
    /// so the time taken does not tell which usernames exist.
    [[nodiscard]] bool verify(const std::optional<std::string>& username,
                              const std::optional<std::string>& password) const;

    /// Adds or replaces a user in the file with a new salt. Throws std::invalid_argument for a username
    /// that cannot be stored (empty, or holding ':' or a line break).
    static void addUser(const std::string& path, const std::string& username, const std::string& password);

    static StoredUser hashPassword(const std::string& password, const std::string& saltHex);

private:
    std::map<std::string, StoredUser> m_users;
};

std::string randomHex(std::size_t bytes);

} // namespace login_service
