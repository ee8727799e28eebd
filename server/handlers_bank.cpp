// The account number of a chip bank card.
#include "capacities.h"
#include "processor.h"

namespace {

// Track 2 separates the account number from the rest with the digit D.
constexpr char kFieldSeparator = 'D';

} // namespace

void CTextMessageProcessor::onReadBankNo(const Request &rq) {
    run(rq, {"获取银行卡号失败", "获取银行卡号成功"}, [&](QString &data) {
        char track2[capacity::kTrack2Hex] = {};
        const long rc = card.morvek_USB_GetBankCardNo(track2, sizeof track2);
        const QString text = QString::fromLatin1(track2);
        const int separator = text.indexOf(QLatin1Char(kFieldSeparator));
        data = separator < 0 ? text : text.left(separator);
        return rc;
    });
}
