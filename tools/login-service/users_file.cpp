#include "users_file.h"

#include "password_hash.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace login_service::users_file {
namespace {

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

/// The whole file, or nullopt-like false when it does not exist and that is allowed.
bool readAll(const std::string& path, bool missingIsEmpty, std::string& text) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // Only a file that is not there is empty: one that cannot be read (its mode, an I/O error) must never
        // be taken for an empty one and replaced.
        if (errno == ENOENT && missingIsEmpty) {
            return false;
        }
        failWith("cannot read the users file " + path);
    }
    std::array<char, std::size_t{16} * 1024> buffer{};
    for (;;) {
        const auto got = ::read(file.get(), buffer.data(), buffer.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith("cannot read the users file " + path);
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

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

/// Gives the new file the old one's owner, group and mode, so a rewrite leaves the file as the operator
/// set it: a file kept as root:svc 0640 stays so. An owner or a group the writer may not give is an error
/// (permission: the service then stops its upgrades, and says so once), never a file that quietly changes
/// hands: a writer without privilege keeps only files that are its own already.
void keepOwnershipAndMode(int fd, const std::string& path, const std::string& temporary) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        if (::fchmod(fd, 0600) != 0) {
            failWith("cannot set the mode of " + temporary);
        }
        return;
    }
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        failWith("cannot read the mode of " + temporary);
    }
    const bool sameOwner = made.st_uid == old.st_uid && made.st_gid == old.st_gid;
    if (!sameOwner && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (made.st_uid != old.st_uid) {
            failWith("cannot keep the owner of " + path);
        }
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            failWith("cannot keep the group of " + path);
        }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        failWith("cannot set the mode of " + temporary);
    }
}

/// Returns what went wrong once the new file was in place; throws before that.
std::string replace(const std::string& path, const std::string& text) {
    // A new file of our own (O_EXCL: never an existing file, nor one a symlink points to).
    std::string temporary = path + ".XXXXXX";
    const Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        failWith("cannot create a file beside " + path);
    }
    try {
        keepOwnershipAndMode(file.get(), path, temporary);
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
    // The rename itself is on disk only once the folder is synced; the file is saved either way.
    const Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
        return "saved, but its folder could not be synced: " +
               std::error_code(errno, std::generic_category()).message();
    }
    return {};
}

/// Takes the lock, waiting for another writer up to wait.
void lockWithin(int fd, const std::string& lockPath, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            failWith("cannot lock " + lockPath);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw LockTimeout("another writer holds " + lockPath);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

Users read(const std::string& path, bool missingIsEmpty) {
    std::string text;
    if (!readAll(path, missingIsEmpty, text)) {
        return {};
    }
    Users users;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty()) {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string::npos ||
            !password_hash::isWellFormed(line.substr(colon + 1))) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected username:hash");
        }
        users[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return users;
}

std::string change(const std::string& path, const std::function<bool(Users&)>& change,
                   std::chrono::milliseconds lockWait) {
    // One writer at a time: each reads the file only once the one before has renamed its own into place.
    const std::string lockPath = path + ".lock";
    const Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        failWith("cannot lock " + lockPath);
    }
    lockWithin(lock.get(), lockPath, lockWait);
    Users users = read(path, true);
    if (!change(users)) {
        return {};
    }
    std::string text;
    for (const auto& [name, hash] : users) {
        text.append(name).append(1, ':').append(hash).append(1, '\n');
    }
    return replace(path, text);
}

Stamp stampOf(const std::string& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        return {};
    }
    const auto ns = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {ns(now.st_mtim), ns(now.st_ctim), static_cast<unsigned long long>(now.st_ino),
            static_cast<long long>(now.st_size)};
}

} // namespace login_service::users_file
