#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QStringView>

#include <memory>

namespace tolvane {

/// Pins as a build names them: base64 SHA-256 digests of SubjectPublicKeyInfos, separated by ';' or ','.
/// None, or two or more (one to serve and a backup to move to), each named once. Gives the digests; throws
/// std::invalid_argument saying what is wrong.
QList<QByteArray> parsePinnedKeys(QStringView text);

/// Key pinning, on top of the platform's certificate checks and never instead of them: the chain the
/// platform verified must hold one of the pinned keys (SHA-256 digests of a SubjectPublicKeyInfo).
///
/// The chain a peer sends proves nothing by itself: pinned certificates are public, and anyone holding
/// another trusted certificate for the host can append them to its own. So the verified path is rebuilt
/// from the certificate the peer presented, the others it sent (as untrusted helpers only) and the trust
/// anchors (the platform's roots and any extra CA), and only the keys on that path count; an anchor is
/// matched by its key, never by its name. ServiceWay asks it of every connection it makes.
class KeyPinning {
public:
    /// extraCaCertificates are the anchors the client trusts besides the platform's (a dev or test CA).
    KeyPinning(QList<QByteArray> pins, QList<QSslCertificate> extraCaCertificates);
    ~KeyPinning();
    KeyPinning(const KeyPinning&) = delete;
    KeyPinning& operator=(const KeyPinning&) = delete;
    KeyPinning(KeyPinning&&) = delete;
    KeyPinning& operator=(KeyPinning&&) = delete;

    /// served: the chain as the peer sent it, its own certificate first. False when no verified path can be
    /// built from it, or when no key on that path is pinned.
    [[nodiscard]] bool admits(const QList<QSslCertificate>& served);

    /// Starts reading the trust anchors on the thread pool, if not started yet (admits() reads them at the
    /// latest, and waits for them).
    void loadAnchors();

private:
    struct Anchors;

    QList<QByteArray> m_pins;
    QList<QSslCertificate> m_extraCaCertificates;
    /// The platform's roots as Qt itself finds them (hashed folders and bundle files alike), and the extra
    /// CAs: read once, off the thread that checks, and kept.
    QFuture<std::shared_ptr<const Anchors>> m_anchors;
    bool m_anchorsLoading = false;
};

} // namespace tolvane
