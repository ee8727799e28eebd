// The request parameters that carry numbers and byte strings: each is
// checked once here, so a text that is not what it claims never becomes
// some other number or other bytes on the way to the reader.
#include <cmath>

#include "request.h"

namespace requests {

namespace {

bool isDecimalInteger(const QString &text) {
    int i = (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    return true;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

} // namespace

bool Request::scalarParam(const char *key, Empty empty, QString *text) const {
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd()) {
        *text = QString();
        return true;
    }
    // An array, object, boolean or null stands for no number and no bytes;
    // read as empty text it would quietly become the default position.
    if (!it->isString() && !it->isDouble())
        return false;
    *text = jsonText(*it);
    return !(text->isEmpty() && empty == Empty::Refused);
}

bool Request::intParam(const char *key, long long min, long long max, long long fallback,
                       long long *out, Empty empty) const {
    // A JSON number is taken as the number it is: only a whole one in range.
    const auto it = object.constFind(QLatin1String(key));
    if (it != object.constEnd() && it->isDouble()) {
        const double number = it->toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < double(min) ||
            number > double(max))
            return false;
        *out = static_cast<long long>(number);
        return true;
    }
    QString text;
    if (!scalarParam(key, empty, &text))
        return false;
    if (text.isEmpty()) {
        *out = fallback;
        return true;
    }
    if (!isDecimalInteger(text))
        return false;
    // Digits beyond 64 bits are out of every range.
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

bool Request::byteParam(const char *key, uint8_t *out, Empty empty) const {
    long long value = 0;
    if (!intParam(key, 0, 0xFF, 0, &value, empty))
        return false;
    *out = uint8_t(value);
    return true;
}

bool Request::hexParam(const char *key, QByteArray *out, Empty empty) const {
    QString text;
    if (!scalarParam(key, empty, &text) || text.size() % 2 != 0)
        return false;
    for (const QChar c : text)
        if (!isHexDigit(c))
            return false;
    *out = text.toLatin1();
    return true;
}

} // namespace requests
