// An administrator's access policy: where the service listens and which page
// origins may connect.  Without a policy file the service listens on every
// interface and accepts every origin.  A policy file that exists but cannot
// be read or understood is never taken as "no policy": the service refuses
// to start, because falling back would open the reader to every page.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

struct AccessPolicy {
    enum class OriginRule {
        Any,    // every page may connect
        Listed, // only the pages in `origins` (none when the list is empty)
        Ask,    // the person at the desktop decides per origin
    };
    // What happens to one page's connection.
    enum class Admission { Admit, Refuse, Ask };
    enum class LoadResult { NoFile, Loaded, Refused };

    static constexpr qint64 kMaxFileSize = 64 * 1024;

    QHostAddress listenAddress{QHostAddress::Any};
    // "loopback": besides 127.0.0.1 (`listenAddress`) the service holds
    // [::1] too, so that no other local user can take it and answer the
    // pages that ask for "localhost".
    bool listenLoopback = false;
    OriginRule originRule = OriginRule::Any;
    // Allowed origins as "scheme://host:port" under OriginRule::Listed.
    QStringList origins;

    // The policy in `path`.  Only a path that does not exist at all gives
    // NoFile (and the open policy); anything wrong with a file that exists
    // gives Refused with the reason in `problem`.
    static LoadResult load(const QString &path, AccessPolicy *policy, QString *problem);
    // Parses policy JSON; false with a reason when it is not a valid policy.
    static bool parse(const QByteArray &json, AccessPolicy *policy, QString *problem);

    // Whether the policy narrows who may connect.  Only then is the Host of
    // each handshake checked, so the open service behaves as it always has.
    bool restricted() const {
        return originRule != OriginRule::Any || listenAddress != QHostAddress(QHostAddress::Any);
    }
    // The decision the Origin header alone allows.  A client without an
    // Origin is a local program, not a browser page, and is admitted.
    Admission admission(const QString &origin) const;
    bool originAllowed(const QString &origin) const {
        return admission(origin) == Admission::Admit;
    }
    // Whether a handshake's Host header names this service and not a name
    // that some page's site resolves to us (DNS rebinding).  `local` is the
    // address the connection arrived at, `port` the listening port.
    bool hostAllowed(const QString &host, const QHostAddress &local, quint16 port) const;

    // The effective policy, one "key: value" per line, for people.
    QString describe() const;

    // "scheme://host:port" with the scheme's default port filled in and an
    // international host in its punycode form, or an empty text for anything
    // that is not an http(s) origin.
    static QString normalizeOrigin(const QString &origin);
};

// Where administrators put the policy; CARDSOCKET_POLICY names another file.
QString defaultPolicyPath();
