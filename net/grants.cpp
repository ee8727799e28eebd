/*
 * Keeps the list of always-allowed origins in a JSON file and reads it only when the file and its
 * directory belong to this user alone. load opens without following a final symbolic link, checks
 * owner, mode and size on the open descriptor, then reads and validates the JSON. contains, add
 * and remove each call load afresh, so every answer reflects the file as it is now and nothing is
 * cached between calls. add and remove write through save, which builds the whole file in a
 * temporary beside it.
 */
#include "grants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jsonguard.h"
#include "policy.h"

namespace {

const QLatin1String kOriginsKey("origins");

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A private directory for the file: created 0700 when missing, refused when
// another user owns it or others may write in it.
bool ensurePrivateDir(const QString &dir, QString *problem) {
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Only a missing path is created: the parents come from mkpath with the usual permissions,
        // the last level from mkdir with 0700. EEXIST is accepted so that a directory made by
        // another process in between still goes on to the checks below.
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(dir).path()) ||
            (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) ||
            ::stat(native.constData(), &st) != 0) {
            *problem = QStringLiteral("cannot create %1: %2").arg(dir, errnoText());
            return false;
        }
    }
    // Applies to a directory found as well as one just made, so an existing shared or foreign
    // directory is refused rather than used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        *problem = QStringLiteral("%1 is not a private directory of this user").arg(dir);
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString defaultGrantsPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to the home directory's .config.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/cardsocket/grants.json");
}

GrantStore::GrantStore(const QString &path) : file(path) {}

bool GrantStore::load(QStringList *origins, QString *problem) const {
    origins->clear();
    const QByteArray native = QFile::encodeName(file);
    // O_NOFOLLOW makes a symbolic link at the file's own name fail to open instead of being
    // followed; O_NONBLOCK keeps a FIFO placed there from blocking the open.
    const int fd =
        ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *problem = QStringLiteral("%1: %2").arg(file, errnoText());
        return false;
    }
    struct stat st {};
    QByteArray content;
    QString fault;
    if (::fstat(fd, &st) != 0)
        fault = errnoText();
    else if (!S_ISREG(st.st_mode))
        fault = QStringLiteral("not a regular file");
    else if (st.st_uid != ::geteuid())
        fault = QStringLiteral("owned by another user (uid %1)").arg(st.st_uid);
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fault = QStringLiteral("writable by other users (mode %1)")
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_size > kMaxFileSize)
        fault = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
    if (fault.isEmpty()) {
        // One byte more than allowed is asked for, so a file that grew after fstat is still
        // caught: with the 64 KiB limit, reaching 65537 bytes ends the loop and the check below
        // refuses it.
        content.resize(static_cast<int>(kMaxFileSize) + 1);
        qint64 got = 0;
        for (;;) {
            const ssize_t n =
                ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fault = errnoText();
            if (n <= 0 || (got += n) == content.size())
                break;
        }
        content.truncate(static_cast<int>(got));
        if (got > kMaxFileSize)
            fault = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
    }
    ::close(fd);
    if (fault.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(content);
        const QJsonValue list = doc.object().value(kOriginsKey);
        // The whole file must be exactly one object with the single key origins holding an array;
        // jsonRepeatsKey runs on the raw bytes because a parsed object keeps only one value per
        // key.
        if (!doc.isObject() || jsonRepeatsKey(content) || doc.object().size() != 1 ||
            !list.isArray()) {
            fault = QStringLiteral("not a grants file ({\"origins\": [...]})");
        } else {
            for (const QJsonValue &v : list.toArray()) {
                // A non-string entry turns into an empty text, which normalizeOrigin refuses, so
                // it fails the file like any other bad entry.
                const QString normal = AccessPolicy::normalizeOrigin(v.toString());
                if (normal.isEmpty()) {
                    fault = QStringLiteral("not an origin: %1").arg(v.toString());
                    break;
                }
                if (!origins->contains(normal))
                    origins->append(normal);
            }
        }
    }
    if (fault.isEmpty())
        return true;
    // Cleared on any fault so that a caller never acts on part of a list.
    origins->clear();
    *problem = QStringLiteral("%1: %2").arg(file, fault);
    return false;
}

bool GrantStore::contains(const QString &origin) const {
    QStringList origins;
    QString problem;
    // Any load failure, a foreign-owned file included, answers false, so a file that cannot be
    // trusted grants nothing.
    return load(&origins, &problem) && origins.contains(AccessPolicy::normalizeOrigin(origin));
}

bool GrantStore::add(const QString &origin, QString *problem) {
    const QString normal = AccessPolicy::normalizeOrigin(origin);
    if (normal.isEmpty()) {
        *problem = QStringLiteral("not an origin: %1").arg(origin);
        return false;
    }
    QStringList origins;
    // A grants file that fails to load stops add, so it is reported rather than overwritten.
    if (!load(&origins, problem))
        return false;
    if (origins.contains(normal))
        return true;
    origins << normal;
    return save(origins, problem);
}

bool GrantStore::remove(const QString &origin, bool *found, QString *problem) {
    QStringList origins;
    *found = false;
    if (!load(&origins, problem))
        return false;
    const QString normal = AccessPolicy::normalizeOrigin(origin);
    *found = !normal.isEmpty() && origins.removeAll(normal) > 0;
    return !*found || save(origins, problem);
}

bool GrantStore::save(const QStringList &origins, QString *problem) const {
    const QString dir = QFileInfo(file).path();
    if (!ensurePrivateDir(dir, problem))
        return false;
    QJsonObject root;
    root.insert(kOriginsKey, QJsonArray::fromStringList(origins));
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // Written beside the file and renamed over it, so a reader sees the old
    // list or the new one, never half of one; mkstemp creates it 0600.
    QByteArray temp = QFile::encodeName(file) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *problem = QStringLiteral("cannot write %1: %2").arg(file, errnoText());
        return false;
    }
    // fchmod fixes the mode at 0600 whatever mkstemp gave, and fsync puts the bytes on disk before
    // rename makes them the file.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it; after a failed rename, errnoText reads the
    // rename's own errno instead.
    const QString writeFault = errnoText();
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(file).constData()) != 0) {
        *problem = QStringLiteral("cannot write %1: %2").arg(file, ok ? errnoText() : writeFault);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}
