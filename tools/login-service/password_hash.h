#pragma once

#include <cstddef>
#include <string>

namespace login_service {

/// Stored password hashes. Today's form is libsodium's Argon2id string
/// ("$argon2id$v=19$m=19456,t=2,p=1$salt$hash", OWASP's parameters: 19 MiB of memory, 2 passes, one lane);
/// the earlier form ("salt:hash", PBKDF2-HMAC-SHA256 with 100,000 iterations, hex) still verifies.
namespace password_hash {

constexpr unsigned long long kArgonPasses = 2;
constexpr std::size_t kArgonMemoryBytes = std::size_t{19} * 1024 * 1024;
constexpr int kLegacyIterations = 100'000;

/// Today's hash of a password, parameters and a new random salt included.
std::string make(const std::string& password);
/// Whether stored is a hash of either form that matches() can check.
bool isWellFormed(const std::string& stored);
/// Whether stored is of the earlier form.
bool isOldForm(const std::string& stored);
/// Checks a password against a well-formed stored hash of either form; false for any other text.
bool matches(const std::string& stored, const std::string& password);

} // namespace password_hash

std::string randomHex(std::size_t bytes);

} // namespace login_service
