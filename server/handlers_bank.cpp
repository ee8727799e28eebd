// The account number of a chip bank card.
#include "processor.h"

namespace {

// The Track 2 equivalent data as hex text: at most 255 bytes, and a NUL.
constexpr size_t kTrack2HexSize = 2 * 255 + 1;
// Track 2 separates the account number from the rest with the digit D.
constexpr char kFieldSeparator = 'D';

} // namespace

void CTextMessageProcessor::onReadBankNo(const Request &rq) {
    run(rq, {"获取银行卡号失败", "获取银行卡号成功"}, [&](QString &data) {
        char track2[kTrack2HexSize] = {};
        const long rc = card.morvek_USB_GetBankCardNo(track2, sizeof track2);
        const QString text = QString::fromLatin1(track2);
        const int separator = text.indexOf(QLatin1Char(kFieldSeparator));
        data = separator < 0 ? text : text.left(separator);
        return rc;
    });
}
