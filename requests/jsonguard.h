// A guard in front of Qt's JSON parser.
#pragma once

#include <QByteArray>

// True when some object in the JSON text `utf8` names a key twice.  Qt 5's
// parser loses memory on such objects (the earlier value is never freed), so
// a page could exhaust the service with them; requests are checked first.
// Keys compare after their escapes are decoded ("a" and "\u0061" are one key).
bool jsonRepeatsKey(const QByteArray &utf8);
