// The account number of a chip bank rq.card.
#include "capacities.h"
#include "handlers.h"

namespace requests::handlers {

namespace {

// Track 2 separates the account number from the rest with the digit D.
constexpr char kFieldSeparator = 'D';

} // namespace

void onReadBankNo(Request &rq) {
    rq.run([&](QString &data) {
        char track2[capacity::kTrack2Hex] = {};
        const long rc = rq.card.morvek_USB_GetBankCardNo(track2, sizeof track2);
        const QString text = QString::fromLatin1(track2);
        const int separator = text.indexOf(QLatin1Char(kFieldSeparator));
        data = separator < 0 ? text : text.left(separator);
        return rc;
    });
}

} // namespace requests::handlers
