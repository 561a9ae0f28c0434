/*
 * Hashes a username to a raw 32-byte key, maps such a key to a bucket number under a secret, and
 * draws that secret; an OpenSSL failure throws.
 */
#include "name_digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace login_service::name_digest {

std::string keyOf(std::string_view username) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(username.data(), username.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // The length is passed because the digest is raw bytes and may contain a zero.
    return {reinterpret_cast<const char*>(digest.data()), size};
}

std::int64_t bucketOf(std::string_view secret, std::string_view key, std::int64_t buckets) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(key.data()), key.size(), mac.data(), &size) == nullptr ||
        size < 8) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    // Reads the first eight MAC bytes big-endian: six zeros, then 1 and 2, give 258, which is
    // bucket 58 of 100.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = (value << 8) | mac[i];
    }
    // buckets must be at least 1, since zero would divide by zero.
    return static_cast<std::int64_t>(value % static_cast<std::uint64_t>(buckets));
}

std::string randomKey() {
    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("no random bytes for the store's key");
    }
    return key;
}

} // namespace login_service::name_digest
