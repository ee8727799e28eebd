#include "jsonguard.h"

#include <QSet>
#include <QString>

#include <vector>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The character a one-letter escape stands for: \n is a line feed, so that
// "\n" and "\u000a" are seen as the same key.
char escaped(char e) {
    switch (e) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default: // \" \\ \/
        return e;
    }
}

// Reads the string whose opening quote is at `i`; leaves `i` after the
// closing quote.  False when the text ends inside the string.
bool readString(const QByteArray &s, int &i, QString *out) {
    QByteArray raw; // undecoded UTF-8 since the last escape
    ++i;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            out->append(QString::fromUtf8(raw));
            ++i;
            return true;
        }
        if (c != '\\') {
            raw.append(c);
            ++i;
            continue;
        }
        out->append(QString::fromUtf8(raw));
        raw.clear();
        if (i + 1 >= s.size())
            return false;
        const char e = s[i + 1];
        i += 2;
        if (e != 'u') {
            out->append(QLatin1Char(escaped(e)));
            continue;
        }
        int unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = i + k < s.size() ? hexValue(s[i + k]) : -1;
            if (v < 0)
                return false;
            unit = unit * 16 + v;
        }
        i += 4;
        out->append(QChar(ushort(unit)));
    }
    return false;
}

} // namespace

bool jsonRepeatsKey(const QByteArray &s) {
    struct Container {
        bool isObject;
        QSet<QString> keys;
    };
    std::vector<Container> open;
    int i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '{' || c == '[') {
            open.push_back({c == '{', {}});
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            ++i;
        } else if (c == '"') {
            QString text;
            if (!readString(s, i, &text))
                return false;
            int j = i;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r'))
                ++j;
            const bool isKey = j < s.size() && s[j] == ':' && !open.empty() && open.back().isObject;
            if (isKey) {
                QSet<QString> &keys = open.back().keys;
                if (keys.contains(text))
                    return true;
                keys.insert(text);
            }
        } else {
            ++i;
        }
    }
    return false;
}
