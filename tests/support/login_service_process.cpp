#include "support/login_service_process.h"

#include "support/test_certs.h"

#include <QRegularExpression>
#include <QTest>

namespace tolvane::test {

LoginServiceProcess::LoginServiceProcess() {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

LoginServiceProcess::~LoginServiceProcess() {
    stop();
}

bool LoginServiceProcess::addUser(const QString& username, const QString& password) const {
    QProcess add;
    add.start(QStringLiteral(TOLVANE_LOGIN_SERVICE),
              {QStringLiteral("add-user"), QStringLiteral("--users"), usersFile(), username});
    add.write(password.toUtf8() + '\n');
    add.closeWriteChannel();
    return add.waitForFinished(30'000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
}

bool LoginServiceProcess::start() {
    m_process.start(QStringLiteral(TOLVANE_LOGIN_SERVICE),
                    {QStringLiteral("serve"), QStringLiteral("--users"), usersFile(),
                     QStringLiteral("--cert"), certPath(QStringLiteral("server.pem")),
                     QStringLiteral("--key"), certPath(QStringLiteral("server.key")),
                     QStringLiteral("--port"), QStringLiteral("0")});
    static const QRegularExpression listening(QStringLiteral("listening on https://127\\.0\\.0\\.1:(\\d+)"));
    return QTest::qWaitFor(
               [&] {
                   const auto match = listening.match(QString::fromUtf8(output()));
                   m_port = match.hasMatch() ? match.captured(1).toUShort() : 0;
                   return m_port != 0 || m_process.state() == QProcess::NotRunning;
               },
               10'000) &&
           m_port != 0;
}

int LoginServiceProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        m_process.waitForFinished(10'000);
    }
    return m_process.exitCode();
}

QByteArray LoginServiceProcess::output() {
    m_output += m_process.readAll();
    return m_output;
}

} // namespace tolvane::test
