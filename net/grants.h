// Origins the person at the desktop chose to "always allow", kept in the
// user's configuration directory as {"origins": ["scheme://host:port", ...]}.
// The file decides who may read the cards in the reader, so a file another
// user could have written is never trusted.
#pragma once

#include <QString>
#include <QStringList>

class GrantStore {
  public:
    explicit GrantStore(const QString &path);
    const QString &path() const { return file; }

    // The granted origins; none when the file does not exist.  False with a
    // reason when the file exists but is not the user's own private file or
    // is not a grants file.
    bool load(QStringList *origins, QString *problem) const;
    bool contains(const QString &origin) const;
    // Adds or removes one origin (normalized first), replacing the file
    // atomically with a private one.  `remove` sets `found` to whether the
    // origin was granted.
    bool add(const QString &origin, QString *problem);
    bool remove(const QString &origin, bool *found, QString *problem);

    static constexpr qint64 kMaxFileSize = 64 * 1024;

  private:
    bool save(const QStringList &origins, QString *problem) const;
    QString file;
};

// $XDG_CONFIG_HOME/cardsocket/grants.json (by default ~/.config/cardsocket/).
QString defaultGrantsPath();
