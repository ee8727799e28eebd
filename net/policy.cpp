/*
 * Turns the administrator's policy file into an AccessPolicy and answers, for each connection,
 * whether its Origin is admitted, refused or to be asked about, and whether its Host header names
 * this machine. load opens and checks the file; parse validates the whole object and fills a fresh
 * policy that reaches the caller only when every key passed, so a bad file changes nothing already
 * held. normalizeOrigin gives the one form in which origins are stored and compared, both for the
 * policy's own list and for every origin checked against it.
 */
#include "policy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jsonguard.h"

namespace {

const QLatin1String kListenKey("listen");
const QLatin1String kOriginsKey("origins");
const QLatin1String kAsk("ask");

QString jsonText(const QJsonValue &v) {
    // A lone scalar cannot be a QJsonDocument, so the value is serialized inside an array and the
    // brackets are cut off; a string comes out with its quotes.
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

bool parseListen(const QJsonValue &value, QHostAddress *address, bool *loopback, QString *problem) {
    const QString text = value.toString();
    if (!value.isString()) {
        *problem = QStringLiteral("\"listen\" must be a text, not %1").arg(jsonText(value));
        return false;
    }
    if (text == QLatin1String("any")) {
        *address = QHostAddress(QHostAddress::Any);
        return true;
    }
    if (text == QLatin1String("loopback")) {
        *address = QHostAddress(QHostAddress::LocalHost);
        *loopback = true;
        return true;
    }
    // Only the plain written forms: Qt also reads "1" or "127.1", which an
    // administrator would not mean as an address to listen on.
    QHostAddress parsed;
    // Three dots or a colon is required before Qt parses the text, and a scope id is refused, so
    // an IPv6 address with an interface suffix cannot be listened on.
    const bool plain = text.count(QLatin1Char('.')) == 3 || text.contains(QLatin1Char(':'));
    if (!plain || !parsed.setAddress(text) || !parsed.scopeId().isEmpty()) {
        *problem =
            QStringLiteral("\"listen\" must be \"any\", \"loopback\" or an IP address, not %1")
                .arg(jsonText(value));
        return false;
    }
    *address = parsed;
    return true;
}

bool parseOrigins(const QJsonValue &value, AccessPolicy *p, QString *problem) {
    // Only the exact text ask turns on asking; any other string fails the array check below.
    if (value.isString() && value.toString() == kAsk) {
        p->originRule = AccessPolicy::OriginRule::Ask;
        return true;
    }
    if (!value.isArray()) {
        *problem = QStringLiteral("\"origins\" must be a list of origins or \"ask\", not %1")
                       .arg(jsonText(value));
        return false;
    }
    // An empty array is still a list: no browser origin matches it, which describe reports as no
    // browser page.
    p->originRule = AccessPolicy::OriginRule::Listed;
    for (const QJsonValue &v : value.toArray()) {
        const QString normal =
            v.isString() ? AccessPolicy::normalizeOrigin(v.toString()) : QString();
        if (normal.isEmpty()) {
            *problem = QStringLiteral("not an origin (http[s]://host[:port]): %1").arg(jsonText(v));
            return false;
        }
        if (!p->origins.contains(normal))
            p->origins << normal;
    }
    return true;
}

// "host" or "[v6]" with an optional ":port"; false for anything else.
bool splitHost(const QString &header, QString *host, QString *port) {
    // host and port are only written, never cleared, so the caller passes empty ones; for example
    // [::1]:8080 gives host ::1 and port 8080, while [::1]x is refused.
    if (header.startsWith(QLatin1Char('['))) {
        const int close = header.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        *host = header.mid(1, close - 1);
        const QString rest = header.mid(close + 1);
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(QLatin1Char(':')))
            return false;
        *port = rest.mid(1);
        return true;
    }
    const int colon = header.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        *host = header;
        return true;
    }
    if (header.indexOf(QLatin1Char(':'), colon + 1) >= 0)
        return false; // an IPv6 address must be bracketed
    *host = header.left(colon);
    *port = header.mid(colon + 1);
    return true;
}

} // namespace

QString defaultPolicyPath() {
    const QString path = qEnvironmentVariable("CARDSOCKET_POLICY");
    return path.isEmpty() ? QStringLiteral("/etc/cardsocket/policy.json") : path;
}

QString AccessPolicy::normalizeOrigin(const QString &origin) {
    // Strict parsing after trimming; any path (even a lone slash), query, fragment or user info
    // means the text is not a bare origin, and it gives an empty string.
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return QString();
    int port = url.port();
    if (port < 0) {
        if (scheme == QLatin1String("http"))
            port = 80;
        else if (scheme == QLatin1String("https"))
            port = 443;
        else
            return QString();
    } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return QString();
    }
    // Punycode as the browser sends it: decoded, a look-alike letter of
    // another script would pass for a Latin one wherever the origin is shown.
    QString host = url.host(QUrl::EncodeUnicode).toLower();
    // QUrl returns an IPv6 host without brackets, so they are put back to keep the port separable.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port);
}

AccessPolicy::Admission AccessPolicy::admission(const QString &origin) const {
    // Browsers always send an Origin; a client without one is a local
    // program, which could reach the reader without the service anyway.
    if (originRule == OriginRule::Any || origin.isEmpty())
        return Admission::Admit;
    const QString normal = normalizeOrigin(origin);
    // An origin that does not normalize is refused even under ask, so the person is never asked
    // about it.
    if (normal.isEmpty())
        return Admission::Refuse;
    if (originRule == OriginRule::Ask)
        return Admission::Ask;
    // Listed compares normalized forms, so letter case and a default port written out make no
    // difference.
    return origins.contains(normal) ? Admission::Admit : Admission::Refuse;
}

bool AccessPolicy::hostAllowed(const QString &header, const QHostAddress &local,
                               quint16 port) const {
    if (!restricted())
        return true;
    QString host, portText;
    if (!splitHost(header.trimmed(), &host, &portText) || host.isEmpty())
        return false;
    // A port, when given, must be the one listened on; a header without a port passes this check.
    if (!portText.isEmpty() && portText != QString::number(port))
        return false;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // An address written out cannot be rebound to another site; a name can.
    const bool looksLikeAddress =
        host.contains(QLatin1Char(':')) || host.count(QLatin1Char('.')) == 3;
    QHostAddress address;
    if (!looksLikeAddress || !address.setAddress(host))
        return false;
    // TolerantConversion lets an IPv4-mapped IPv6 form match its IPv4 address, so the same address
    // written either way compares equal.
    return address.isLoopback() || address.isEqual(local, QHostAddress::TolerantConversion) ||
           address.isEqual(listenAddress, QHostAddress::TolerantConversion);
}

QString AccessPolicy::describe() const {
    QString listen = listenAddress == QHostAddress(QHostAddress::Any)
                         ? QStringLiteral("any (every interface)")
                     : listenLoopback ? QStringLiteral("127.0.0.1 and [::1] (loopback)")
                                      : listenAddress.toString();
    QString pages;
    switch (originRule) {
    case OriginRule::Any:
        pages = QStringLiteral("every page");
        break;
    case OriginRule::Ask:
        pages = QStringLiteral("ask (the person at the desktop decides per origin)");
        break;
    case OriginRule::Listed:
        pages = origins.isEmpty() ? QStringLiteral("none (no browser page)") : origins.join(' ');
        break;
    }
    return QStringLiteral("listen: %1\norigins: %2\nhost check: %3\n")
        .arg(listen, pages,
             restricted() ? QStringLiteral("on (loopback names or the address connected to)")
                          : QStringLiteral("off"));
}

bool AccessPolicy::parse(const QByteArray &json, AccessPolicy *policy, QString *problem) {
    // Whitespace-only input is named as an empty file here instead of giving a JSON parse error.
    if (json.trimmed().isEmpty()) {
        *problem = QStringLiteral("empty file");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull()) {
        *problem =
            QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
        return false;
    }
    if (!doc.isObject()) {
        *problem = QStringLiteral("not a JSON object");
        return false;
    }
    // Checked on the raw bytes, since the parsed object holds one value per key and a repeat would
    // otherwise go unseen.
    if (jsonRepeatsKey(json)) {
        *problem = QStringLiteral("a key is given twice");
        return false;
    }
    const QJsonObject root = doc.object();
    // Every key is checked before any value, so an unknown key is reported even when the known
    // ones are also wrong.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() != kListenKey && it.key() != kOriginsKey) {
            *problem =
                QStringLiteral("unknown key \"%1\" (known: \"listen\", \"origins\")").arg(it.key());
            return false;
        }
    }
    // Keys left out keep their AccessPolicy defaults; the caller's policy is written only after
    // both parts parsed.
    AccessPolicy p;
    const QJsonValue listen = root.value(kListenKey);
    if (!listen.isUndefined() && !parseListen(listen, &p.listenAddress, &p.listenLoopback, problem))
        return false;
    const QJsonValue origins = root.value(kOriginsKey);
    if (!origins.isUndefined() && !parseOrigins(origins, &p, problem))
        return false;
    *policy = p;
    return true;
}

AccessPolicy::LoadResult AccessPolicy::load(const QString &path, AccessPolicy *policy,
                                            QString *problem) {
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a FIFO planted at the path cannot hang the start.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        struct stat link {};
        // lstat tells a path with nothing at it, which yields the default policy, from a link
        // whose target is missing, which is refused.
        if (err == ENOENT && ::lstat(native.constData(), &link) != 0) {
            *policy = AccessPolicy();
            return LoadResult::NoFile;
        }
        *problem = err == ENOENT ? QStringLiteral("a symbolic link to nothing")
                                 : QString::fromLocal8Bit(std::strerror(err));
        return LoadResult::Refused;
    }
    struct stat st {};
    QByteArray content;
    QString fault;
    if (::fstat(fd, &st) != 0) {
        fault = QString::fromLocal8Bit(std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        fault = QStringLiteral("a directory, not a file");
    } else if (!S_ISREG(st.st_mode)) {
        fault = QStringLiteral("not a regular file");
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        // Whoever owns the file decides who may use the reader.
        fault = QStringLiteral("owned by another user (uid %1)").arg(st.st_uid);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = QStringLiteral("writable by other users (mode %1)")
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    } else if (st.st_size > kMaxFileSize) {
        fault = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
    } else {
        // Reads up to one byte past the limit, so growth after fstat is caught by the check below;
        // the loop retries on EINTR and stops at end of file, on an error or when the buffer is
        // full.
        content.resize(static_cast<int>(kMaxFileSize) + 1);
        qint64 got = 0;
        while (got < content.size()) {
            const ssize_t n =
                ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fault = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        content.truncate(static_cast<int>(got));
        if (fault.isEmpty() && got > kMaxFileSize)
            fault = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
    }
    ::close(fd);
    // parse runs only after a clean read and puts its own reason into fault when it fails; on any
    // refusal the caller's policy is left as it was.
    if (fault.isEmpty() && parse(content, policy, &fault))
        return LoadResult::Loaded;
    *problem = fault;
    return LoadResult::Refused;
}
