#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tolvane::test {

/// The bundled login service, started on an ephemeral loopback port with the test certificate and a users
/// file of its own; stopped (SIGTERM) on destruction. A suite whose subject is not the hash may run it at
/// the least cost (hashes of a millisecond).
class LoginServiceProcess {
public:
    /// hashCostMiB: the service's --hash-cost, for its users too; empty for its default (the real cost).
    explicit LoginServiceProcess(QString hashCostMiB = {});
    ~LoginServiceProcess();
    LoginServiceProcess(const LoginServiceProcess&) = delete;
    LoginServiceProcess& operator=(const LoginServiceProcess&) = delete;

    /// Adds a user through the service's own add-user command (password on standard input).
    [[nodiscard]] bool addUser(const QString& username, const QString& password) const;
    /// Sets a variable of the service's environment for the next start.
    void setEnvironment(const QString& name, const QString& value);
    /// Starts serving on an ephemeral port; extraArguments are added to the serve command.
    /// signalWhileStarting, when not 0, is sent to the service as it begins to read its users, before it
    /// listens.
    bool start(const QStringList& extraArguments = {}, int signalWhileStarting = 0);
    /// Stops the service and waits for it to end; returns its exit code.
    int stop();
    /// Ends the service at once (SIGKILL), as a crash or an out-of-memory kill would, and waits for it.
    void kill();

    [[nodiscard]] QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] QString usersFile() const { return m_dir.filePath(QStringLiteral("users")); }
    /// Everything the service has printed so far.
    QByteArray output();

private:
    [[nodiscard]] QStringList costArguments() const;

    QString m_hashCostMiB;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

} // namespace tolvane::test
