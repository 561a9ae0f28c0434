#include "credentials.h"

#include "password_hash.h"

#include <algorithm>
#include <stdexcept>

namespace login_service {

Credentials::Credentials(std::string path, users_file::Users users)
    : m_path(std::move(path)), m_users(std::move(users)),
      m_oldFormLines(static_cast<int>(std::count_if(m_users.begin(), m_users.end(), [](const auto& user) {
          return password_hash::isOldForm(user.second);
      }))) {}

Credentials Credentials::load(const std::string& path) {
    return {path, users_file::read(path, false)};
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
    static const std::string nobody = password_hash::make(randomHex(16));
    static const std::string nobodyOld = randomHex(16) + ':' + randomHex(32);
    const auto stored = username ? storedHashOf(*username) : std::nullopt;
    const std::string& hash = stored ? *stored : nobody;
    const std::string given = password.value_or(std::string());
    const bool same = password_hash::matches(hash, given);
    if (m_oldFormLines.load() > 0) {
        (void)password_hash::matches(password_hash::isOldForm(hash) ? nobody : nobodyOld, given);
    }
    return stored && password && same;
}

void Credentials::upgrade(const std::string& username, const std::string& password) {
    const auto old = storedHashOf(username);
    if (!old || !password_hash::isOldForm(*old)) {
        return;
    }
    const std::string hash = password_hash::make(password);
    bool changed = false;
    users_file::change(m_path, [&](users_file::Users& users) {
        const auto it = users.find(username);
        changed = it != users.end() && it->second == *old;
        if (changed) {
            it->second = hash;
        }
        return changed;
    });
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_users.find(username); changed && it != m_users.end() && it->second == *old) {
        it->second = hash;
        --m_oldFormLines;
    }
}

void Credentials::addUser(const std::string& path, const std::string& username, const std::string& password) {
    if (username.empty() || username.find_first_of(":\r\n") != std::string::npos) {
        throw std::invalid_argument("a username must be non-empty and hold no ':' or line break");
    }
    const std::string hash = password_hash::make(password);
    users_file::change(path, [&](users_file::Users& users) {
        users[username] = hash;
        return true;
    });
}

} // namespace login_service
