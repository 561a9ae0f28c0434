#pragma once

#include <map>
#include <optional>
#include <string>

namespace login_service {

/// One stored user: how the password was hashed, with its parameters and salt, in one text.
/// Today's form is libsodium's Argon2id string ("$argon2id$v=19$m=19456,t=2,p=1$salt$hash"); lines of the
/// earlier form ("salt:hash", PBKDF2-HMAC-SHA256 with 100,000 iterations, hex) still verify.
struct StoredUser {
    std::string hash;
};

/// Users read from a file of "username:hash" lines. Passwords are never kept in the clear.
class Credentials {
public:
    /// Argon2id with OWASP's parameters: 19 MiB of memory, 2 passes, one lane.
    static constexpr unsigned long long kArgonPasses = 2;
    static constexpr std::size_t kArgonMemoryBytes = std::size_t{19} * 1024 * 1024;
    static constexpr int kLegacyIterations = 100'000;

    /// Throws std::runtime_error when the file cannot be read or a line is malformed.
    static Credentials load(const std::string& path);

    /// True only for a known user with that password. An unknown user costs the same work as a wrong
    /// password, so the time taken does not tell which usernames exist.
    [[nodiscard]] bool verify(const std::optional<std::string>& username,
                              const std::optional<std::string>& password) const;

    /// Adds or replaces a user in the file. Safe against a crash (a new file is written, synced and renamed
    /// over the old one) and against another add-user at the same time (they take turns on a lock file).
    /// Throws std::invalid_argument for a username that cannot be stored (empty, or holding ':' or a line
    /// break), std::runtime_error when the file cannot be written.
    static void addUser(const std::string& path, const std::string& username, const std::string& password);

    /// Today's hash of a password, parameters and a new random salt included.
    static std::string hashPassword(const std::string& password);
    /// Checks a password against a stored hash of either form.
    static bool matches(const std::string& stored, const std::string& password);

private:
    std::map<std::string, StoredUser> m_users;
};

std::string randomHex(std::size_t bytes);

} // namespace login_service
