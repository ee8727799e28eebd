// The question put to the person at the desktop when a page from an origin
// not yet allowed wants the reader.
#pragma once

#include <QString>

#include "accessgate.h"

// A non-blocking dialog (Deny / Allow once / Always allow) naming the origin
// in full; null when there is no display to show it on.  Answering it, in
// any way, never ends the application.
QObject *askAtDesktop(const QString &origin, AccessGate::AnswerFn answer);

namespace askdialog {

// Keys and clicks this soon after the question appears are ignored, so that
// a page cannot time its question to land under the person's typing.
constexpr int kQuietMs = 1000;
// Characters of the host on one line of the dialog; longer hosts are
// wrapped after a dot (or, for a label this long, inside it).
constexpr int kLineChars = 40;

// The part of `host` that names who controls it: the last two labels, or
// the last three when the second-last is a short generic label under which
// anyone registers (co.uk, com.cn, org.au and the like).  An IP address or a
// single label is all of it.
QString registrableDomain(const QString &host);

// The origin as rich text for the dialog: the scheme, the whole host wrapped
// (never cut, never turned from punycode into other letters) with its
// registrable domain in bold, and the port.
QString originMarkup(const QString &origin);

} // namespace askdialog
