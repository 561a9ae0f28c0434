#include "credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace login_service {
namespace {

constexpr const char* kArgonPrefix = "$argon2id$";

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

void initSodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
}

// "salt:hash" in hex, PBKDF2-HMAC-SHA256: the form users files had before Argon2id.
bool matchesLegacy(const std::string& stored, const std::string& password) {
    const auto colon = stored.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const auto salt = fromHex(stored.substr(0, colon));
    const std::string expected = stored.substr(colon + 1);
    unsigned char hash[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), Credentials::kLegacyIterations, EVP_sha256(),
                          sizeof hash, hash) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    const std::string computed = toHex(hash, sizeof hash);
    return computed.size() == expected.size() &&
           CRYPTO_memcmp(computed.data(), expected.data(), expected.size()) == 0;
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
        const auto colon = line.find(':');
        const std::string hash = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        const bool known = hash.rfind(kArgonPrefix, 0) == 0 || hash.find(':') != std::string::npos;
        if (colon == 0 || colon == std::string::npos || !known) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected username:hash");
        }
        users[line.substr(0, colon)] = {hash};
    }
    return users;
}

[[noreturn]] void failWith(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// An open file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&&) = delete;
    Fd& operator=(Fd&&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

void writeAll(int fd, const std::string& text, const std::string& path) {
    for (std::size_t done = 0; done < text.size();) {
        const auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno != EINTR) {
            failWith("cannot write " + path);
        }
        done += written < 0 ? 0 : static_cast<std::size_t>(written);
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

} // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes from OpenSSL");
    }
    return toHex(buffer.data(), buffer.size());
}

std::string Credentials::hashPassword(const std::string& password) {
    initSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), kArgonPasses, kArgonMemoryBytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("Argon2id ran out of memory");
    }
    return hash;
}

bool Credentials::matches(const std::string& stored, const std::string& password) {
    if (stored.rfind(kArgonPrefix, 0) == 0) {
        initSodium();
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    }
    return matchesLegacy(stored, password);
}

Credentials Credentials::load(const std::string& path) {
    Credentials credentials;
    credentials.m_users = readUsers(path, true);
    return credentials;
}

bool Credentials::verify(const std::optional<std::string>& username,
                         const std::optional<std::string>& password) const {
    // An unknown user is checked against a hash of today's form, so it costs what a known user costs.
    static const std::string nobody = hashPassword(randomHex(16));
    const auto it = username ? m_users.find(*username) : m_users.end();
    const bool known = it != m_users.end();
    const bool same = matches(known ? it->second.hash : nobody, password.value_or(std::string()));
    return known && password && same;
}

void Credentials::addUser(const std::string& path, const std::string& username, const std::string& password) {
    if (username.empty() || username.find_first_of(":\r\n") != std::string::npos) {
        throw std::invalid_argument("a username must be non-empty and hold no ':' or line break");
    }
    const std::string hash = hashPassword(password);

    // One add-user at a time: each reads the file only once the one before has renamed its own into place.
    const Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
        failWith("cannot lock " + path + ".lock");
    }
    auto users = readUsers(path, false);
    users[username] = {hash};
    std::string text;
    for (const auto& [name, user] : users) {
        text += name + ':' + user.hash + '\n';
    }

    // A new file of our own (O_EXCL: never an existing file, nor one a symlink points to), mode 0600.
    std::string temporary = path + ".XXXXXX";
    const Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        failWith("cannot create a file beside " + path);
    }
    try {
        if (::fchmod(file.get(), 0600) != 0) {
            failWith("cannot set the mode of " + temporary);
        }
        writeAll(file.get(), text, temporary);
        if (::fsync(file.get()) != 0) {
            failWith("cannot sync " + temporary);
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            failWith("cannot replace " + path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself is on disk only once the folder is synced.
    const Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
        failWith("cannot sync the folder of " + path);
    }
}

} // namespace login_service
