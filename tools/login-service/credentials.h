#pragma once

#include "password_hash.h"
#include "users_file.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace login_service {

/// The users the service knows, read from a users file. Passwords are never kept in the clear. Safe to use
/// from several hashing threads at once.
class Credentials {
public:
    /// Throws std::runtime_error when the file cannot be read or a line is malformed. New hashes (a sign-in's
    /// upgrade, the stand-in for unknown users) are made at costMiB (password_hash.h).
    static Credentials load(const std::string& path, std::size_t costMiB = password_hash::kDefaultCostMiB);
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    Credentials(Credentials&&) = delete;
    Credentials& operator=(Credentials&&) = delete;
    ~Credentials() = default;

    /// True only for a known user with that password. Every call costs the same work whoever it names (a
    /// known user of either hash form, or an unknown one), so the time taken tells nothing of the names: an
    /// unknown name is checked against a stand-in made with the parameters of the users' own lines, one of
    /// their sets chosen by a keyed hash of the name and weighted as the lines use them (made anew when the
    /// file is read again), whatever cost new hashes are made at.
    [[nodiscard]] bool verify(const std::optional<std::string>& username,
                              const std::optional<std::string>& password) const;

    /// Whether username is a user of the file as last read: such a name has an account of its own in the
    /// throttle's store. A lookup in memory, no hash.
    [[nodiscard]] bool knows(const std::optional<std::string>& username) const {
        return username && storedHashOf(*username).has_value();
    }

    /// Reads the file again when it has changed since it was read (or always, when forced), so a user added
    /// or reset while the service runs counts at once. A file that cannot be read keeps the users as they
    /// were. Returns what the log should say (reloaded, or why not); empty when nothing changed.
    std::string refresh(bool force = false);

    /// After verify() said yes: a user whose line is of the earlier form, or of today's at another cost, gets
    /// today's hash of the password at this cost, in the file (as addUser writes it) and here. Does nothing
    /// for any other user, nor when the line in the file has changed since it was loaded. When the file's
    /// folder cannot be written (read-only, or not the service's to write), upgrades stop and lines stay as
    /// they are. Returns what the log should say, once: that upgrades stopped, or that the file was saved but
    /// not synced; empty otherwise. Throws users_file::LockTimeout when another writer holds the file past
    /// upgradeLockWait, std::runtime_error when it cannot be written for another reason.
    std::string upgrade(const std::string& username, const std::string& password);

    /// Adds or replaces a user in the file (users_file::change). Throws std::invalid_argument for a
    /// username that cannot be stored (empty, or holding ':' or a line break), std::runtime_error when the
    /// file cannot be read or written. Returns what went wrong once the user was saved, empty when nothing.
    static std::string addUser(const std::string& path, const std::string& username,
                               const std::string& password,
                               std::size_t costMiB = password_hash::kDefaultCostMiB);

    static constexpr std::chrono::milliseconds upgradeLockWait{2000};
    static constexpr std::chrono::milliseconds addUserLockWait{10'000};

private:
    struct StandIn {
        std::string hash;
        std::size_t weight = 0; ///< how many lines have its parameters
    };

    Credentials(std::string path, users_file::Users users, users_file::Stamp stamp, std::size_t costMiB);
    [[nodiscard]] std::optional<std::string> storedHashOf(const std::string& username) const;
    /// The stand-ins for users' lines, made anew only for parameters not met before (made holds those).
    [[nodiscard]] std::vector<StandIn> standInsFor(const users_file::Users& users,
                                                   std::map<std::string, std::string>& made) const;
    [[nodiscard]] std::string standInFor(const std::optional<std::string>& username) const;
    void take(users_file::Users users, std::vector<StandIn> standIns); // under m_mutex

    std::string m_path;
    std::size_t m_costMiB;
    std::string m_standIn; ///< a hash of today's form at this cost: the stand-in where no line is of it
    std::string m_nameKey; ///< the key of the hash that picks a name's stand-in
    /// The stand-ins made, by parameters; under m_standInsMutex (a forced reread may meet another).
    std::map<std::string, std::string> m_madeStandIns;
    std::mutex m_standInsMutex;
    std::vector<StandIn> m_standIns; ///< under m_mutex
    mutable std::mutex m_mutex;
    users_file::Users m_users;
    users_file::Stamp m_stamp;
    std::atomic<int> m_oldFormLines{0};
    std::atomic<bool> m_upgradesStopped{false};
};

} // namespace login_service
