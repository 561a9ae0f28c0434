#include "core/network/key_pinning.h"

#include "core/network/platform_calls.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace tolvane {
namespace {

struct FreeX509 {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;

struct FreeStack {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), FreeStack>;

struct FreeContext {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

X509Ptr toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, der.size()));
}

// The SHA-256 of the SubjectPublicKeyInfo as the certificate holds it, whatever the key's kind; empty when it
// cannot be read, so that it matches no pin (not even the digest of nothing).
QByteArray keyDigest(X509* certificate) {
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (size <= 0) {
        return {};
    }
    QByteArray digest = QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(der), size),
                                                 QCryptographicHash::Sha256);
    OPENSSL_free(der);
    return digest;
}

} // namespace

struct KeyPinning::Anchors {
    struct FreeStore {
        void operator()(X509_STORE* anchors) const { X509_STORE_free(anchors); }
    };
    std::unique_ptr<X509_STORE, FreeStore> store{X509_STORE_new()};
};

KeyPinning::KeyPinning(QList<QByteArray> pins, QList<QSslCertificate> extraCaCertificates)
    : m_pins(std::move(pins)), m_extraCaCertificates(std::move(extraCaCertificates)) {}

KeyPinning::~KeyPinning() {
    if (m_anchorsLoading) {
        m_anchors.waitForFinished(); // the reading holds nothing of this, but is not left running unowned
    }
}

void KeyPinning::loadAnchors() {
    if (m_anchorsLoading) {
        return;
    }
    m_anchorsLoading = true;
    m_anchors = QtConcurrent::run(&platformReads(), [extra = m_extraCaCertificates] {
        auto anchors = std::make_shared<Anchors>();
        // Qt's own list of the platform's roots, read from every place Qt reads them: a trust store that is
        // one bundle file, without hashed links, verifies in Qt and must here too.
        for (const QSslCertificate& ca : QSslConfiguration::systemCaCertificates() + extra) {
            if (const X509Ptr x509 = toX509(ca); x509 && anchors->store) {
                X509_STORE_add_cert(anchors->store.get(), x509.get());
            }
        }
        // The pool's thread is left as it was found: OpenSSL's state for it (its error queue, which reading
        // the roots fills) is freed now, not kept until the thread ends, which may be after OpenSSL's own
        // clean-up at exit, when nothing frees it any more.
        ERR_clear_error();
        OPENSSL_thread_stop();
        return std::shared_ptr<const Anchors>(std::move(anchors));
    });
}

bool KeyPinning::admits(const QList<QSslCertificate>& served) {
    if (served.isEmpty() || m_pins.isEmpty()) {
        return false;
    }
    loadAnchors();
    const std::shared_ptr<const Anchors> anchors = m_anchors.result();
    if (!anchors->store) {
        return false;
    }

    const X509Ptr leaf = toX509(served.first());
    const StackPtr helpers(sk_X509_new_null());
    if (!leaf || !helpers) {
        return false;
    }
    for (qsizetype i = 1; i < served.size(); ++i) {
        if (X509Ptr helper = toX509(served[i]); helper && sk_X509_push(helpers.get(), helper.get()) > 0) {
            (void)helper.release();
        }
    }
    const std::unique_ptr<X509_STORE_CTX, FreeContext> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), anchors->store.get(), leaf.get(), helpers.get()) != 1) {
        return false;
    }
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    if (X509_verify_cert(context.get()) != 1) {
        return false;
    }
    STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; i < sk_X509_num(path); ++i) {
        const QByteArray digest = keyDigest(sk_X509_value(path, i));
        if (!digest.isEmpty() && m_pins.contains(digest)) {
            return true;
        }
    }
    return false;
}

namespace {
[[noreturn]] void refuse(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}
} // namespace

QList<QByteArray> parsePinnedKeys(QStringView text) {
    QList<QByteArray> pins;
    static const QRegularExpression kSeparators(QStringLiteral("[;,]"));
    for (const auto entry : text.split(kSeparators, Qt::SkipEmptyParts)) {
        const QByteArray base64 = entry.trimmed().toLatin1();
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 32 || base64.size() != 44) {
            refuse(QStringLiteral("\"%1\" is not a base64 SHA-256 digest").arg(entry));
        }
        if (pins.contains(decoded.decoded)) {
            refuse(QStringLiteral("\"%1\" is named twice").arg(entry));
        }
        pins.append(decoded.decoded);
    }
    if (pins.size() == 1) {
        refuse(QStringLiteral("one pin names no backup key; name two or more"));
    }
    return pins;
}

} // namespace tolvane
