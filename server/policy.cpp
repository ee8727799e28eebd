#include "policy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

// An empty CARDSOCKET_POLICY counts as unset and gives the fixed default path.
QString defaultPolicyPath() {
    const QString path = qEnvironmentVariable("CARDSOCKET_POLICY");
    return path.isEmpty() ? QStringLiteral("/etc/cardsocket/policy.json") : path;
}

QString AccessPolicy::normalizeOrigin(const QString &origin) {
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
    }
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}

bool AccessPolicy::originAllowed(const QString &origin) const {
    if (origins.isEmpty())
        return true;
    // Browsers always send an Origin; a client without one is a local
    // program, which could reach the reader without the service anyway.
    if (origin.isEmpty())
        return true;
    const QString normal = normalizeOrigin(origin);
    // Once a list exists, an origin that does not normalise is refused.
    return !normal.isEmpty() && origins.contains(normal);
}

bool AccessPolicy::parse(const QByteArray &json, AccessPolicy *policy, QString *problem) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (!doc.isObject()) {
        *problem = doc.isNull() ? error.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject root = doc.object();
    AccessPolicy p;
    const QJsonValue listen = root.value(QLatin1String("listen"));
    // When absent, QHostAddress::Any is kept; a non-string value reads as empty text, which
    // setAddress rejects.
    if (!listen.isUndefined()) {
        const QString text = listen.toString();
        if (text == QLatin1String("any"))
            p.listenAddress = QHostAddress::Any;
        else if (text == QLatin1String("loopback"))
            p.listenAddress = QHostAddress::LocalHost;
        else if (!p.listenAddress.setAddress(text)) {
            *problem = QStringLiteral("\"listen\" must be \"any\", \"loopback\" or an IP address");
            return false;
        }
    }
    const QJsonValue origins = root.value(QLatin1String("origins"));
    if (!origins.isUndefined()) {
        if (!origins.isArray()) {
            *problem = QStringLiteral("\"origins\" must be a list");
            return false;
        }
        // Each entry must normalise, and a non-string entry reads as empty text and fails; an
        // empty list leaves origins empty, which allows every origin.
        for (const QJsonValue &v : origins.toArray()) {
            const QString normal = normalizeOrigin(v.toString());
            if (normal.isEmpty()) {
                *problem =
                    QStringLiteral("not an origin (scheme://host[:port]): ") +
                    QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
                return false;
            }
            p.origins << normal;
        }
    }
    *policy = p;
    return true;
}

AccessPolicy AccessPolicy::load(const QString &path, QString *problem) {
    AccessPolicy policy;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return policy;
    AccessPolicy parsed;
    if (parse(file.readAll(), &parsed, problem))
        policy = parsed;
    return policy;
}
