// Finding out which cards are in the RF field without changing their state
// beyond what a request does.
#include "morvekcard.h"

#include "iso15693.h"

using namespace morvek;

long morvekCard::probeField(unsigned *found) {
    if (!readerLink.isOpen())
        return MORVEK_NOT_OPEN;
    unsigned kinds = 0;
    // The identity card's find answers failure, not silence, when no card
    // is there.
    uint8_t request[kReportSize];
    uint8_t reply[kReportSize] = {};
    buildFrame(request, sizeof request, kCmdIdFind, nullptr, 0);
    if (readerLink.exchangeReport(request, reply) != MORVEK_OK)
        return MORVEK_TRANSFER;
    if (reply[kOffMarker] == kReplyMarker && reply[kOffStatus] == kStatusOk)
        kinds |= kProbeIdCard;
    if (typea::request(readerLink) == MORVEK_OK)
        kinds |= kProbeTypeA;
    char uid[kShortHexCapacity];
    if (iso15693::find(readerLink, uid, sizeof uid) == MORVEK_OK)
        kinds |= kProbeIso15693;
    *found = kinds;
    return MORVEK_OK;
}
