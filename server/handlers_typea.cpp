// Contactless Type A actions.
#include "processor.h"

// Recognised, but powers nothing down and sends no reply, open or not.
void CTextMessageProcessor::onMcardPowerOff(const Request &) {}
