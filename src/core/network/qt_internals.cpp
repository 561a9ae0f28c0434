/*
 * Reads what Qt and the kernel reveal about network replies and the connections under them. One
 * half lists a manager's replies, picks out the one a preparation just made and sorts error codes;
 * the other inspects the process's own sockets. tcpConnectionsTo() records a descriptor together
 * with its inode, and sentDataNeverArrived() takes such a record later and compares the inode
 * again before it asks about the descriptor. No state is kept between calls: the caller holds the
 * records and passes them back as known.
 */
#include "core/network/qt_internals.h"

#include <QNetworkAccessManager>

#if defined(Q_OS_LINUX) || defined(Q_OS_ANDROID)
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

#include <cstdlib>

namespace tolvane {

QList<QNetworkReply*> repliesOf(const QNetworkAccessManager& manager) {
    return manager.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
}

// Compares the manager's children before and after prepare(), so the reply must be made while
// prepare() runs; one made later from the event loop would give null here.
QNetworkReply* adoptPreparedReply(QNetworkAccessManager& manager, const std::function<void()>& prepare) {
    const auto before = repliesOf(manager);
    prepare();
    // Replies of earlier preparations may still be waiting for their deletion.
    for (QNetworkReply* reply : repliesOf(manager)) {
        // Being new is not enough: an ordinary https request started inside prepare() would be new
        // as well, and its scheme rules it out.
        if (!before.contains(reply) && reply->url().scheme().startsWith(u"preconnect-")) {
            return reply;
        }
    }
    return nullptr;
}

QString requestedScheme(const QUrl& url) {
    QString scheme = url.scheme().toLower();
    scheme.remove(QStringLiteral("preconnect-"));
    return scheme;
}

bool isTransferTimeout(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::OperationCanceledError;
}

bool isStatusOfACompleteAnswer(QNetworkReply::NetworkError error) {
    // A 404 comes as ContentNotFoundError and gives true. Codes not listed, such as
    // ConnectionRefusedError or the OperationCanceledError of a timeout, give false, so a code
    // added to the enum counts as no answer until it is listed.
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

#if defined(Q_OS_LINUX) || defined(Q_OS_ANDROID)
namespace {

/// The socket's inode, or 0 when fd is no socket.
quint64 socketInode(int fd) {
    struct stat status {};
    // fstat() also fails on a descriptor closed in the meantime, which then reads as no socket.
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return 0;
    }
    return status.st_ino;
}

/// The peer's port of a connected TCP socket, or 0.
quint16 tcpPeerPort(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    // SO_TYPE only tells streams from datagrams: a Unix stream socket passes here and is dropped
    // by the address family below.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return 0;
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    // Fails for a listening socket or one still connecting, since neither has a peer yet.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return 0;
    }
    if (peer.ss_family == AF_INET) {
        // The port is stored in network byte order: without the conversion, 443 would read as
        // 47873 on a little-endian machine.
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    }
    if (peer.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    }
    return 0;
}

} // namespace

QList<TcpConnection> tcpConnectionsTo(const QList<quint16>& peerPorts, const QList<TcpConnection>& known) {
    QList<TcpConnection> found;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return found;
    }
    const int own = dirfd(descriptors);
    // readdir() is safe on a stream that no other thread reads.
    while (const dirent* entry = readdir(descriptors)) { // NOLINT(concurrency-mt-unsafe)
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", where strtol() consumes nothing, and the descriptor of this
        // directory stream, which is listed too but closed below.
        if (end == entry->d_name || *end != '\0' || number == own) {
            continue;
        }
        const int fd = static_cast<int>(number);
        const TcpConnection connection{fd, socketInode(fd)};
        // known is compared by descriptor and inode together, so a reused descriptor number with a
        // new inode counts as new. tcpPeerPort() gives 0 for whatever is no TCP peer, which relies
        // on peerPorts holding no 0.
        if (connection.inode != 0 && !known.contains(connection) && peerPorts.contains(tcpPeerPort(fd))) {
            found.append(connection);
        }
    }
    closedir(descriptors);
    return found;
}

bool sentDataNeverArrived(const TcpConnection& connection, std::chrono::milliseconds quiet) {
    if (socketInode(connection.fd) != connection.inode) {
        return false; // gone: its descriptor is closed, or another socket's now
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(connection.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return false;
    }
    // With quiet at 1000 ms, one unacknowledged segment, two retransmits and a last
    // acknowledgement 1200 ms ago give true. An idle connection has nothing unacknowledged and
    // gives false, however long it has been silent.
    return info.tcpi_unacked > 0 && info.tcpi_retransmits >= 2 &&
           std::chrono::milliseconds(info.tcpi_last_ack_recv) >= quiet;
}
#else
QList<TcpConnection> tcpConnectionsTo(const QList<quint16>& /*peerPorts*/,
                                      const QList<TcpConnection>& /*known*/) {
    return {};
}

bool sentDataNeverArrived(const TcpConnection& /*connection*/, std::chrono::milliseconds /*quiet*/) {
    return false;
}
#endif

} // namespace tolvane
