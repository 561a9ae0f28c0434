#include "credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace login_service {
namespace {

std::string toHex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0xf];
    }
    return hex;
}

std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::map<std::string, StoredUser> readUsers(const std::string& path, bool mustExist) {
    std::ifstream in(path);
    if (!in) {
        if (mustExist) {
            throw std::runtime_error("cannot read the users file " + path);
        }
        return {};
    }
    std::map<std::string, StoredUser> users;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos || first == 0) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected username:salt:hash");
        }
        users[line.substr(0, first)] = {line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    }
    return users;
}

} // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes from OpenSSL");
    }
    return toHex(buffer.data(), buffer.size());
}

StoredUser Credentials::hashPassword(const std::string& password, const std::string& saltHex) {
    const auto salt = fromHex(saltHex);
    unsigned char hash[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kIterations, EVP_sha256(), sizeof hash, hash) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return {saltHex, toHex(hash, sizeof hash)};
}

Credentials Credentials::load(const std::string& path) {
    Credentials credentials;
    credentials.m_users = readUsers(path, true);
    return credentials;
}

bool Credentials::verify(const std::optional<std::string>& username,
                         const std::optional<std::string>& password) const {
    static const StoredUser nobody = hashPassword("", randomHex(16));
    const auto it = username ? m_users.find(*username) : m_users.end();
    const bool known = it != m_users.end();
    const StoredUser& stored = known ? it->second : nobody;
    const auto computed = hashPassword(password.value_or(std::string()), stored.salt);
    const bool same = computed.hash.size() == stored.hash.size() &&
                      CRYPTO_memcmp(computed.hash.data(), stored.hash.data(), stored.hash.size()) == 0;
    return known && password && same;
}

void Credentials::addUser(const std::string& path, const std::string& username, const std::string& password) {
    if (username.empty() || username.find_first_of(":\r\n") != std::string::npos) {
        throw std::invalid_argument("a username must be non-empty and hold no ':' or line break");
    }
    auto users = readUsers(path, false);
    users[username] = hashPassword(password, randomHex(16));
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        ::chmod(temporary.c_str(), 0600);
        for (const auto& [name, user] : users) {
            out << name << ':' << user.salt << ':' << user.hash << '\n';
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + path);
    }
}

} // namespace login_service
