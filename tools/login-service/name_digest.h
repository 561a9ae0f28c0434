#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace login_service::name_digest {

/// The length of a bucket key.
inline constexpr std::size_t kKeyBytes = 32;

/// How a username is kept: its SHA-256, so a name of 64 KiB takes 32 bytes and none is kept in the clear.
std::string keyOf(std::string_view username);

/// The bucket of a name's key: a keyed hash (HMAC-SHA-256 under the store's secret), so nobody who does not
/// hold the store can choose names that share one.
std::int64_t bucketOf(std::string_view secret, std::string_view key, std::int64_t buckets);

/// A new secret of kKeyBytes random bytes.
std::string randomKey();

} // namespace login_service::name_digest
