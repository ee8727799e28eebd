// An administrator's access policy: where the service listens and which page
// origins may connect.  Without a policy file the service listens on every
// interface and accepts every origin.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

struct AccessPolicy {
    QHostAddress listenAddress{QHostAddress::Any};
    // Allowed origins as "scheme://host:port"; empty means every origin.
    QStringList origins;

    // The policy in `path`.  A missing or unreadable file gives the open
    // policy silently; a malformed one gives the open policy and a reason in
    // `problem`.
    static AccessPolicy load(const QString &path, QString *problem);
    // Parses policy JSON; false with a reason when it is malformed.
    static bool parse(const QByteArray &json, AccessPolicy *policy, QString *problem);

    bool originAllowed(const QString &origin) const;
    // "scheme://host:port" with the scheme's default port filled in, or an
    // empty text for anything that is not an origin.
    static QString normalizeOrigin(const QString &origin);
};

// Where administrators put the policy; CARDSOCKET_POLICY names another file.
QString defaultPolicyPath();
