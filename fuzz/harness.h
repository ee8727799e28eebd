// What the service harnesses share: a headless Qt application, a request
// processor with the virtual reader open, and the checks every run makes.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

class CTextMessageProcessor;

namespace fuzzing {

// Starts Qt without a display, quiets the driver's diagnostics, loads the
// demo deck and opens the reader through an "open" request.
CTextMessageProcessor &processor();
// Puts the virtual cards back as the deck describes them, so one input's
// writes do not change what the next one sees.
void reloadDeck();
// Opens the reader again if an input closed it.
void ensureOpen();
// The one action that is recognised but answers nothing.
bool answersNothing(const QString &act);
// Runs one request and stops the run (a finding) unless it got the replies
// its action owes (one, or none for answersNothing) and the reader saw no
// malformed transfer.
void processChecked(const QString &act, const QString &text);

} // namespace fuzzing
