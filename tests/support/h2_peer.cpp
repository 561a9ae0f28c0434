#include "support/h2_peer.h"

#include "support/test_certs.h"

#include <QDeadlineTimer>

namespace tolvane::test {

H2Peer::~H2Peer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel(); // the peer ends when its input closes
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool H2Peer::start(const QString& mode, const QString& host, const QString& certificate) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TOLVANE_TEST_SUPPORT_DIR "/h2_peer.py"), QStringLiteral("--cert"),
                     certPath(certificate), QStringLiteral("--key"), certPath(QStringLiteral("server.key")),
                     QStringLiteral("--mode"), mode, QStringLiteral("--host"), host});
    const QDeadlineTimer deadline(10'000);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        read();
    }
    return m_port != 0;
}

void H2Peer::read() {
    m_pending += m_process.readAllStandardOutput();
    for (auto end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QList<QByteArray> words = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        if (words.value(0) == "listening") {
            m_port = words.value(1).toUShort();
        } else if (words.value(0) == "request") {
            m_requests.append({words.value(1), words.value(2), QByteArray::fromHex(words.value(3))});
        } else if (words.value(0) == "bytes") {
            m_bytes += words.value(1).toLongLong();
            m_connectionEnded = true;
        }
    }
}

QList<H2Peer::Request> H2Peer::requests() {
    read();
    return m_requests;
}

qint64 H2Peer::bytesReceived() {
    read();
    return m_bytes;
}

bool H2Peer::anyConnectionEnded() {
    read();
    return m_connectionEnded;
}

} // namespace tolvane::test
