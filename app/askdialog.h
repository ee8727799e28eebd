// The question put to the person at the desktop when a page from an origin
// not yet allowed wants the reader.
#pragma once

#include "accessgate.h"

// A non-blocking dialog (Allow once / Always allow / Deny) naming the origin
// in full; null when there is no display to show it on.
QObject *askAtDesktop(const QString &origin, AccessGate::AnswerFn answer);
