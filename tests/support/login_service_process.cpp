#include "support/login_service_process.h"

#include "support/test_certs.h"

#include <QRegularExpression>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>
#include <utility>

namespace tolvane::test {

LoginServiceProcess::LoginServiceProcess(QString hashCostMiB) : m_hashCostMiB(std::move(hashCostMiB)) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Under AddressSanitizer, freed memory waits in a quarantine of up to 256 MiB before it is reused, which
    // would hide what the service really keeps; a small one still catches a use after free.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":quarantine_size_mb=4"));
    m_process.setProcessEnvironment(environment);
    // A suite that dies (a sanitizer's abort, a time-out's kill) takes its service with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

LoginServiceProcess::~LoginServiceProcess() {
    stop();
}

namespace {

// The service's program and arguments; in a cross build it runs through the same emulator as the tests.
std::pair<QString, QStringList> serviceCommand(QStringList arguments) {
    const QString service = loginServiceProgram();
    const QString emulator = loginServiceEmulator();
    if (emulator.isEmpty()) {
        return {service, arguments};
    }
    // The emulator becomes the program and the service its first argument, ahead of the service's
    // own arguments.
    arguments.prepend(service);
    return {emulator, arguments};
}

} // namespace

void LoginServiceProcess::setEnvironment(const QString& name, const QString& value) {
    auto environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

QStringList LoginServiceProcess::costArguments() const {
    return m_hashCostMiB.isEmpty() ? QStringList()
                                   : QStringList{QStringLiteral("--hash-cost"), m_hashCostMiB};
}

bool LoginServiceProcess::addUser(const QString& username, const QString& password) const {
    QProcess add;
    const auto [program, arguments] =
        serviceCommand(QStringList{QStringLiteral("add-user"), QStringLiteral("--users"), usersFile()} +
                       costArguments() + QStringList{username});
    add.start(program, arguments);
    add.write(password.toUtf8() + '\n');
    // Closing the channel gives the command an end of input once the password line is written.
    add.closeWriteChannel();
    // waitForFinished is also false when the program could not be started; the exit status is
    // checked separately because a crash leaves no meaningful exit code.
    const bool ok =
        add.waitForFinished(30'000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
    if (!ok) {
        qWarning("add-user failed: %s", qPrintable(add.errorString()));
    }
    return ok;
}

bool LoginServiceProcess::start(const QStringList& extraArguments, int signalWhileStarting) {
    const auto [program, arguments] = serviceCommand(
        QStringList{QStringLiteral("serve"), QStringLiteral("--users"), usersFile(), QStringLiteral("--cert"),
                    certPath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                    certPath(QStringLiteral("server.key")), QStringLiteral("--port"), QStringLiteral("0")} +
        costArguments() + extraArguments);
    m_output.clear();
    m_process.start(program, arguments);
    static const QRegularExpression listening(QStringLiteral("listening on https://127\\.0\\.0\\.1:(\\d+)"));
    return QTest::qWaitFor(
               [&] {
                   if (signalWhileStarting != 0 && output().contains("reading the users from")) {
                       ::kill(static_cast<pid_t>(m_process.processId()),
                              std::exchange(signalWhileStarting, 0));
                   }
                   const auto match = listening.match(QString::fromUtf8(output()));
                   m_port = match.hasMatch() ? match.captured(1).toUShort() : 0;
                   return m_port != 0 || m_process.state() == QProcess::NotRunning;
               },
               10'000) &&
           m_port != 0;
}

int LoginServiceProcess::stop() {
    // A service that has already ended is not signalled again, so the destructor may follow an
    // explicit stop().
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        m_process.waitForFinished(10'000);
    }
    return m_process.exitCode();
}

void LoginServiceProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
}

QByteArray LoginServiceProcess::output() {
    // readAll hands out each byte once, so the text is accumulated; otherwise a listening line
    // split over two reads would not match.
    m_output += m_process.readAll();
    return m_output;
}

} // namespace tolvane::test
