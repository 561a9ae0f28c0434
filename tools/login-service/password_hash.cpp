/*
 * Makes and checks stored password hashes, telling the two text forms apart by the Argon2id
 * prefix. New hashes go through argon2id(), whether the cost comes from make() or is read from
 * another hash's parameters by makeLike(). Checking goes through matches(), which hands Argon2id
 * text to libsodium and recomputes PBKDF2 for the older form once isOldForm() has vetted its
 * layout. The only state that outlasts a call is libsodium's own start-up, requested before its
 * hashing functions run.
 */
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace login_service {
namespace {

constexpr const char* kArgonPrefix = "$argon2id$";
constexpr std::size_t kLegacyHashHexDigits = 64;

std::string toHex(const unsigned char* data, std::size_t size) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0xf];
    }
    return hex;
}

bool isHex(const std::string& text) {
    return !text.empty() && text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
}

// Expects text that passed isHex(): std::stoi throws on a pair that does not start with a hex
// digit, and an odd last digit would be dropped.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Cheap to repeat: sodium_init() returns 1, not an error, when the library is already running.
void initSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
}

// "salt:hash" in hex, PBKDF2-HMAC-SHA256: the form users files had before Argon2id.
bool matchesLegacy(const std::string& stored, const std::string& password) {
    const auto colon = stored.find(':');
    const auto salt = fromHex(stored.substr(0, colon));
    const std::string expected = stored.substr(colon + 1);
    std::array<unsigned char, 32> hash{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), password_hash::kLegacyIterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    const std::string computed = toHex(hash.data(), hash.size());
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides; its time does not depend on where they differ.
    return computed.size() == expected.size() &&
           CRYPTO_memcmp(computed.data(), expected.data(), expected.size()) == 0;
}

} // namespace

std::string randomHex(std::size_t bytes) {
    // The text returned is twice as long as bytes, so 16 bytes give 32 digits.
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes from OpenSSL");
    }
    return toHex(buffer.data(), buffer.size());
}

namespace password_hash {

namespace {

std::size_t memoryBytes(std::size_t costMiB) {
    if (costMiB < kLeastCostMiB) {
        throw std::invalid_argument("a hash costs at least " + std::to_string(kLeastCostMiB) + " MiB");
    }
    // libsodium takes bytes: 19 MiB becomes 19,922,944.
    return costMiB * 1024 * 1024;
}

/// An Argon2id hash of password, one lane, with its parameters and a fresh salt.
std::string argon2id(const std::string& password, unsigned long long passes, std::size_t memory) {
    initSodium();
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str_alg(hash.data(), password.data(), password.size(), passes, memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("Argon2id ran out of memory");
    }
    // The buffer holds a zero-terminated string, so the result ends at the terminator rather than
    // at the array's full size.
    return hash.data();
}

} // namespace

std::string make(const std::string& password, std::size_t costMiB) {
    return argon2id(password, kArgonPasses, memoryBytes(costMiB));
}

bool needsRehash(const std::string& stored, std::size_t costMiB) {
    if (stored.rfind(kArgonPrefix, 0) != 0) {
        return true;
    }
    initSodium();
    // Any nonzero answer counts, so text libsodium cannot parse (-1) is due for a rehash just like
    // one with other parameters (1).
    return crypto_pwhash_str_needs_rehash(stored.c_str(), kArgonPasses, memoryBytes(costMiB)) != 0;
}

// Hex on both sides of the first colon also rules out a second colon. The salt may have any even,
// nonzero number of digits, but the hash must have 64, for PBKDF2's 32 bytes.
bool isOldForm(const std::string& stored) {
    const auto colon = stored.find(':');
    return colon != std::string::npos && isHex(stored.substr(0, colon)) &&
           stored.size() - colon - 1 == kLegacyHashHexDigits && isHex(stored.substr(colon + 1));
}

std::string parametersOf(const std::string& stored) {
    if (stored.rfind(kArgonPrefix, 0) != 0) {
        return {};
    }
    // "$argon2id$v=19$m=...,t=...,p=..." and then "$salt$hash": the first four fields.
    std::size_t end = 0;
    for (int field = 0; field < 4 && end != std::string::npos; ++field) {
        end = stored.find('$', end + 1);
    }
    return end == std::string::npos ? std::string() : stored.substr(0, end);
}

std::string makeLike(const std::string& parameters, const std::string& password) {
    unsigned long long memoryKiB = 0;
    unsigned long long passes = 0;
    unsigned lanes = 0;
    // sscanf must fill all three numbers. The upper bound, 4,194,304 KiB or 4 GiB, also stops a
    // huge m whose product with 1024 wrapped past the lower check.
    if (std::sscanf(parameters.c_str(), "$argon2id$v=19$m=%llu,t=%llu,p=%u", &memoryKiB, &passes, &lanes) !=
            3 ||
        lanes != 1 || passes < crypto_pwhash_OPSLIMIT_MIN || memoryKiB * 1024 < crypto_pwhash_MEMLIMIT_MIN ||
        memoryKiB > std::size_t{4} * 1024 * 1024) {
        throw std::invalid_argument("not Argon2id parameters libsodium makes: " + parameters);
    }
    // m counts KiB, so 19456 becomes the same 19,922,944 bytes as a cost of 19 MiB. memoryBytes()
    // is not involved, so kLeastCostMiB does not apply here.
    return argon2id(password, passes, static_cast<std::size_t>(memoryKiB) * 1024);
}

bool isWellFormed(const std::string& stored) {
    return stored.rfind(kArgonPrefix, 0) == 0 || isOldForm(stored);
}

bool matches(const std::string& stored, const std::string& password) {
    if (stored.rfind(kArgonPrefix, 0) == 0) {
        initSodium();
        // The cost and salt are read from the stored text, so hashes made at another cost still
        // verify.
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    }
    // The layout check must come first: matchesLegacy() assumes a colon and hex digits on both
    // sides.
    return isOldForm(stored) && matchesLegacy(stored, password);
}

} // namespace password_hash
} // namespace login_service
