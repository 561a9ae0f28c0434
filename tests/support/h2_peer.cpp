/*
 * Runs a Python peer as a child process and learns what it saw from the text lines it prints.
 * start() ties the child's standard input and output to two pipes and waits for the line that
 * carries its port. The accessors drain the output pipe before they answer, so each result covers
 * what the child has reported so far. Closing the input pipe asks the child to end, and the
 * destructor kills it if it outlasts the deadline.
 */
#include "support/h2_peer.h"

#include "support/test_certs.h"
#include "support/time_scale.h"

#include <QDeadlineTimer>
#include <QThread>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {

H2Peer::~H2Peer() {
    if (m_input >= 0) {
        ::close(m_input); // the peer ends when its input closes
    }
    const QDeadlineTimer deadline(qint64{3000} * timeScale());
    // running() also reaps the child, so a peer that ends in time leaves this loop with nothing
    // left to kill.
    while (running() && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
}

bool H2Peer::running() {
    if (m_pid <= 0) {
        return false;
    }
    // WNOHANG makes this a poll. Once the child is reaped its pid may be reused by the system, so
    // it is forgotten at once and no later signal can reach a stranger.
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool H2Peer::start(PeerScript script, const QString& host, const QString& certificate) {
    std::array<int, 2> toPeer{};
    std::array<int, 2> fromPeer{};
    // Close-on-exec leaves the child only the two duplicates made below. If it inherited the write
    // end of its own input, closing m_input here would never give it an end of file.
    if (::pipe2(toPeer.data(), O_CLOEXEC) != 0 || ::pipe2(fromPeer.data(), O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    const QList<QByteArray> arguments{"/usr/bin/python3",
                                      (testSupportDir() + QStringLiteral("/h2_peer.py")).toUtf8(),
                                      "--cert",
                                      certPath(certificate).toUtf8(),
                                      "--key",
                                      certPath(QStringLiteral("server.key")).toUtf8(),
                                      "--mode",
                                      peerScriptName(script).toUtf8(),
                                      "--host",
                                      host.toUtf8()};
    // The pointers refer into the byte arrays of the list above, which must stay alive and
    // unchanged until the spawn returns.
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.constData()));
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    m_input = toPeer[1];
    m_output = fromPeer[0];
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    // Python and the h2 library start in well under a second, but 15-20 times slower under emulation.
    const QDeadlineTimer deadline(qint64{10'000} * timeScale());
    // The wait ends on a port, on the deadline or on the child's exit. Each poll lasts at most 100
    // ms, so an early exit is noticed soon.
    while (m_port == 0 && !deadline.hasExpired() && running()) {
        pollfd ready{m_output, POLLIN, 0};
        ::poll(&ready, 1, 100);
        read();
    }
    return m_port != 0;
}

void H2Peer::read() {
    std::array<char, 4096> buffer{};
    for (;;) {
        const auto got = ::read(m_output, buffer.data(), buffer.size());
        // The pipe is non-blocking by now: a negative result means nothing is waiting, and 0 means
        // the child closed its end.
        if (got <= 0) {
            break;
        }
        m_pending.append(buffer.data(), got);
    }
    // Only whole lines are taken. From "listening 4433\nrequ" the port becomes 4433, and "requ"
    // stays in m_pending until the rest arrives.
    for (auto end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QList<QByteArray> words = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        if (words.value(0) == "listening") {
            m_port = words.value(1).toUShort();
        } else if (words.value(0) == "request") {
            // The last word travels as hex, so spaces and newlines in it cannot break the line
            // format: "6f6b" becomes "ok". A missing word gives an empty value.
            m_requests.append({words.value(1), words.value(2), QByteArray::fromHex(words.value(3))});
        } else if (words.value(0) == "bytes") {
            // The counts of several such lines add up, and the first one sets the flag for good.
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
