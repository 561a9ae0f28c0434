#pragma once

#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace tolvane {

// Every place where the client leans on how Qt 6.4 behaves beyond what it documents. Each is checked by a row
// of its own (test_qt_internals) that fails when the toolkit stops behaving so.

/// The replies a manager has running or not yet deleted: Qt 6.4 makes each reply a direct child of its
/// manager.
QList<QNetworkReply*> repliesOf(const QNetworkAccessManager& manager);

/// Runs prepare (which calls connectToHostEncrypted() on manager) and gives the reply Qt made for it, or
/// null when Qt made none. Qt 6.4 asks for a prepared connection with a request of its own scheme,
/// "preconnect-https", which finishes once the connection stands or has failed, and which it never deletes:
/// the caller owns it.
[[nodiscard]] QNetworkReply* adoptPreparedReply(QNetworkAccessManager& manager,
                                                const std::function<void()>& prepare);

/// The scheme of the request url stands for: a prepared connection's request is that of the request it is
/// made for ("preconnect-https" stands for "https"), in lower case.
[[nodiscard]] QString requestedScheme(const QUrl& url);

/// Whether error is how Qt 6.4 ends a reply at its transfer timeout (QNetworkRequest::setTransferTimeout):
/// as a cancel, which nothing else here makes of a reply it did not abort itself.
[[nodiscard]] bool isTransferTimeout(QNetworkReply::NetworkError error);

/// Qt reports some HTTP statuses as errors of its own (401 as AuthenticationRequiredError, 404 as
/// ContentNotFoundError, 407 as ProxyAuthenticationRequiredError, ...). Those answers did arrive whole, and
/// their status decides. Every other error means there is no complete answer.
[[nodiscard]] bool isStatusOfACompleteAnswer(QNetworkReply::NetworkError error);

/// One TCP connection of this process, as Qt's network thread holds it: its descriptor, and the kernel's
/// inode of the socket, so that a descriptor closed and given to another socket is not taken for it. Qt 6.4
/// opens its connections as plain sockets of the process, and a new one stands by the time the manager
/// reports it encrypted.
struct TcpConnection {
    int fd = -1;
    quint64 inode = 0;
    friend bool operator==(const TcpConnection&, const TcpConnection&) = default;
};

/// The process's TCP connections to any of peerPorts that are not among known. Empty where the platform
/// cannot tell (anything but Linux and Android).
[[nodiscard]] QList<TcpConnection> tcpConnectionsTo(const QList<quint16>& peerPorts,
                                                    const QList<TcpConnection>& known);

/// The kernel's own evidence that what was last sent on connection never arrived: data is outstanding,
/// the kernel has sent it again at least twice, and no acknowledgement of anything has come for at least
/// quiet. A live peer, however slow to answer, acknowledges what it receives. False for a connection that is
/// gone, or where the platform cannot tell.
[[nodiscard]] bool sentDataNeverArrived(const TcpConnection& connection, std::chrono::milliseconds quiet);

} // namespace tolvane
