#include "credentials.h"

#include "password_hash.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace login_service {

namespace {

int oldFormLinesOf(const users_file::Users& users) {
    return static_cast<int>(std::count_if(
        users.begin(), users.end(), [](const auto& user) { return password_hash::isOldForm(user.second); }));
}

// A folder the service may not write to: the operator's choice, not a fault.
bool notOursToWrite(const std::system_error& error) {
    return error.code() == std::errc::read_only_file_system || error.code() == std::errc::permission_denied ||
           error.code() == std::errc::operation_not_permitted;
}

} // namespace

Credentials::Credentials(std::string path, users_file::Users users, users_file::Stamp stamp,
                         std::size_t costMiB)
    : m_path(std::move(path)), m_costMiB(costMiB), m_standIn(password_hash::make(randomHex(16), costMiB)),
      m_nameKey(randomHex(crypto_generichash_KEYBYTES / 2)), m_stamp(stamp) {
    auto standIns = standInsFor(users, m_madeStandIns);
    take(std::move(users), std::move(standIns));
}

std::vector<Credentials::StandIn> Credentials::standInsFor(const users_file::Users& users,
                                                           std::map<std::string, std::string>& made) const {
    std::map<std::string, std::size_t> lines; // by parameters
    for (const auto& user : users) {
        if (auto parameters = password_hash::parametersOf(user.second); !parameters.empty()) {
            ++lines[parameters];
        }
    }
    std::vector<StandIn> standIns;
    for (const auto& [parameters, count] : lines) {
        auto it = made.find(parameters);
        if (it == made.end()) {
            try {
                it = made.emplace(parameters, password_hash::makeLike(parameters, randomHex(16))).first;
            } catch (const std::invalid_argument&) {
                continue; // parameters libsodium would not make: such a line cannot sign in either
            }
        }
        standIns.push_back({it->second, count});
    }
    if (standIns.empty()) {
        standIns.push_back({m_standIn, 1});
    }
    return standIns;
}

std::string Credentials::standInFor(const std::optional<std::string>& username) const {
    const std::string name = username.value_or(std::string());
    std::uint64_t pick = 0;
    crypto_generichash(reinterpret_cast<unsigned char*>(&pick), sizeof pick,
                       reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                       reinterpret_cast<const unsigned char*>(m_nameKey.data()), m_nameKey.size());
    const std::lock_guard lock(m_mutex);
    std::size_t total = 0;
    for (const StandIn& standIn : m_standIns) {
        total += standIn.weight;
    }
    pick %= total;
    for (const StandIn& standIn : m_standIns) {
        if (pick < standIn.weight) {
            return standIn.hash;
        }
        pick -= standIn.weight;
    }
    return m_standIns.back().hash;
}

Credentials Credentials::load(const std::string& path, std::size_t costMiB) {
    // Stamped before reading: a change made while reading is read again on the next refresh.
    const auto stamp = users_file::stampOf(path);
    // The braces construct the result in place, which is why this compiles although copy and move
    // are deleted.
    return {path, users_file::read(path, false), stamp, costMiB};
}

void Credentials::take(users_file::Users users, std::vector<StandIn> standIns) {
    m_users = std::move(users);
    m_standIns = std::move(standIns);
    m_oldFormLines = oldFormLinesOf(m_users);
}

std::string Credentials::refresh(bool force) {
    const auto stamp = users_file::stampOf(m_path);
    {
        const std::lock_guard lock(m_mutex);
        if (!force && stamp == m_stamp) {
            return {};
        }
        m_stamp = stamp; // a file that cannot be read is tried again once it changes again
    }
    try {
        auto users = users_file::read(m_path, false);
        std::vector<StandIn> standIns;
        {
            // Hashes made before the users' lock is taken: checks go on meanwhile.
            const std::lock_guard making(m_standInsMutex);
            standIns = standInsFor(users, m_madeStandIns);
        }
        const std::lock_guard lock(m_mutex);
        take(std::move(users), std::move(standIns));
        return "users file read again: " + std::to_string(m_users.size()) + " users";
    } catch (const std::exception& error) {
        return std::string("users file not read again, the users stay as they were: ") + error.what();
    }
}

std::optional<std::string> Credentials::storedHashOf(const std::string& username) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_users.find(username);
    return it == m_users.end() ? std::nullopt : std::optional(it->second);
}

bool Credentials::verify(const std::optional<std::string>& username,
                         const std::optional<std::string>& password) const {
    // Stand-ins of each form: an unknown user is checked against today's, and while any line of the earlier
    // form is left every check runs both forms, so neither an unknown name nor an old line shows in the time.
    static const std::string nobodyOld = randomHex(16) + ':' + randomHex(32);
    const auto stored = username ? storedHashOf(*username) : std::nullopt;
    const std::string hash = stored ? *stored : standInFor(username);
    const std::string given = password.value_or(std::string());
    const bool same = password_hash::matches(hash, given);
    if (m_oldFormLines.load() > 0) {
        (void)password_hash::matches(password_hash::isOldForm(hash) ? m_standIn : nobodyOld, given);
    }
    return stored && password && same;
}

std::string Credentials::upgrade(const std::string& username, const std::string& password) {
    const auto old = storedHashOf(username);
    if (!old || !password_hash::needsRehash(*old, m_costMiB) || m_upgradesStopped) {
        return {};
    }
    // Hashed before the file is locked, so other writers don't wait for it.
    const std::string hash = password_hash::make(password, m_costMiB);
    bool changed = false;
    std::string note;
    try {
        note = users_file::change(
            m_path,
            [&](users_file::Users& users) {
                const auto it = users.find(username);
                // If the password was reset after old was read, the line no longer equals old, and
                // writing the hash of the earlier password would undo that reset. The line is then
                // left alone and changed stays false.
                changed = it != users.end() && it->second == *old;
                if (changed) {
                    it->second = hash;
                }
                return changed;
            },
            upgradeLockWait);
    } catch (const std::system_error& error) {
        if (!notOursToWrite(error)) {
            throw;
        }
        // exchange returns the previous value, so when several threads fail together just one of
        // them reports it.
        if (m_upgradesStopped.exchange(true)) {
            return {}; // said once already
        }
        return std::string(
                   "lines of the earlier form stay as they are (the users file cannot be rewritten): ") +
               error.what();
    }
    const std::lock_guard lock(m_mutex);
    // Compared again because a refresh may have replaced the map during the write; a line it has
    // already brought up to date must not be counted down a second time.
    if (const auto it = m_users.find(username); changed && it != m_users.end() && it->second == *old) {
        it->second = hash;
        // A line that merely changed cost was never in the count.
        if (password_hash::isOldForm(*old)) {
            --m_oldFormLines;
        }
    }
    return note;
}

std::string Credentials::addUser(const std::string& path, const std::string& username,
                                 const std::string& password, std::size_t costMiB) {
    if (username.empty() || username.find_first_of(":\r\n") != std::string::npos) {
        throw std::invalid_argument("a username must be non-empty and hold no ':' or line break");
    }
    const std::string hash = password_hash::make(password, costMiB);
    return users_file::change(
        path,
        [&](users_file::Users& users) {
            // Adds the name or overwrites its hash, so a password reset takes the same path as a
            // new user. This touches the file alone; a loaded Credentials learns of it through
            // refresh.
            users[username] = hash;
            return true;
        },
        addUserLockWait);
}

} // namespace login_service
