#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace login_service::test {

inline QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

/// The user that holds no privilege over files, where the tests run as root.
constexpr uid_t kNobody = 65534;

/// Runs check in a child process without the privilege to override a file's mode: as nobody (dir and what
/// it holds given to it first) where the tests run as root, as the tests' own user otherwise. True when
/// check held; an exception in it fails it.
inline bool unprivileged(const QString& dir, const std::function<bool()>& check) {
    if (geteuid() == 0) {
        for (const QString& path : QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (::chown(QDir(dir).filePath(path).toLocal8Bit().constData(), kNobody, kNobody) != 0) {
                return false;
            }
        }
        if (::chown(dir.toLocal8Bit().constData(), kNobody, kNobody) != 0) {
            return false;
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(3);
        }
        try {
            ::_exit(check() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace login_service::test
