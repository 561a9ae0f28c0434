#pragma once

#include <QByteArray>
#include <QPasswordDigestor>

namespace login_service::test {

/// A users line of the earlier form, username:salt:hash (PBKDF2-HMAC-SHA256 with 100,000 iterations, hex),
/// computed here independently of the service.
inline QByteArray oldFormLine(const QByteArray& username, const QByteArray& password) {
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray hash =
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, 100'000, 32);
    return username + ':' + salt.toHex() + ':' + hash.toHex() + '\n';
}

} // namespace login_service::test
