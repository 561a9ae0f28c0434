#pragma once

#include <cstddef>
#include <string>

namespace login_service {

/// Stored password hashes. Today's form is libsodium's Argon2id string
/// ("$argon2id$v=19$m=19456,t=2,p=1$salt$hash", OWASP's parameters: 19 MiB of memory, 2 passes, one lane);
/// the earlier form ("salt:hash", PBKDF2-HMAC-SHA256 with 100,000 iterations, hex) still verifies.
namespace password_hash {

constexpr unsigned long long kArgonPasses = 2;
/// The memory a hash takes, in MiB: its cost. OWASP's 19 by default; never under 1, where Argon2id still
/// takes a millisecond and its memory still defeats cheap parallel hardware better than PBKDF2 (a setting
/// for a test run that is not about the hash, or for a very small device).
constexpr std::size_t kDefaultCostMiB = 19;
constexpr std::size_t kLeastCostMiB = 1;
constexpr int kLegacyIterations = 100'000;

/// Today's hash of a password at that cost, parameters and a new random salt included. Throws
/// std::invalid_argument for a cost under the least.
std::string make(const std::string& password, std::size_t costMiB = kDefaultCostMiB);
/// Whether stored is not today's form at that cost: a sign-in rewrites it.
bool needsRehash(const std::string& stored, std::size_t costMiB);
/// Whether stored is a hash of either form that matches() can check.
bool isWellFormed(const std::string& stored);
/// Whether stored is of the earlier form.
bool isOldForm(const std::string& stored);
/// The parameters a hash of today's form was made with, as its text names them
/// ("$argon2id$v=19$m=19456,t=2,p=1"); empty for any other text.
std::string parametersOf(const std::string& stored);
/// Today's hash of a password made with the parameters of another hash of today's form (parametersOf), and
/// a new random salt. Throws std::invalid_argument when those cannot be read, or are not libsodium's.
std::string makeLike(const std::string& parameters, const std::string& password);
/// Checks a password against a well-formed stored hash of either form; false for any other text.
bool matches(const std::string& stored, const std::string& password);

} // namespace password_hash

std::string randomHex(std::size_t bytes);

} // namespace login_service
