// `cardsocket --diagnose`: what an administrator runs when the card reader
// does not work.  It looks and changes nothing.
#pragma once

#include <QString>
#include <QtGlobal>

// One line per check on standard output, with a remedy where something is
// wrong.  0 when the reader answered its version, 1 otherwise.
int diagnose(int argc, char *argv[], quint16 port, const QString &policyPath);
