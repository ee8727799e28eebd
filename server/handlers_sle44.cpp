// SLE4442 and SLE4428 actions: "type" chooses the card type, and with it the
// reader commands and the reply texts.
#include "capacities.h"
#include "processor.h"

using namespace morvek;

namespace {

// Failure and success texts of one action, SLE4442 first.
struct TypeMessages {
    // Chosen by of(): the SLE4428 texts when its argument is true, the SLE4442 texts otherwise.
    CTextMessageProcessor::Messages sle4442;
    CTextMessageProcessor::Messages sle4428;
    const CTextMessageProcessor::Messages &of(bool is4428) const {
        return is4428 ? sle4428 : sle4442;
    }
};

// One table per action; read and protection-read share kRead, write and protection-write share
// kWrite.
const TypeMessages kPowerOn{{"4442卡上电失败", "4442卡上电成功"},
                            {"4428卡上电失败", "4428卡上电成功"}};
const TypeMessages kPowerOff{{"4442卡下电失败", "4442卡下电成功"},
                             {"4428卡下电失败", "4428卡下电成功"}};
const TypeMessages kRead{{"4442卡读卡失败", "4442卡读卡成功"},
                         {"4428卡读卡失败", "4428卡读卡成功"}};
const TypeMessages kWrite{{"4442卡写卡失败", "4442卡写卡成功"},
                          {"4428卡写卡失败", "4428卡写卡成功"}};
const TypeMessages kAuthPin{{"4442卡认证PIN卡失败", "4442卡认证PIN成功"},
                            {"4428卡认证PIN失败", "4428卡认证PIN成功"}};
const TypeMessages kEditPin{{"4442卡修改PIN卡失败", "4442卡修改PIN成功"},
                            {"4428卡修改PIN失败", "4428卡修改PIN成功"}};
const TypeMessages kAuthNum{{"4442卡获取PIN剩余认证数次失败", "4442卡获取PIN剩余认证数次成功"},
                            {"4428卡获取PIN剩余认证数次失败", "4428卡获取PIN剩余认证数次成功"}};

using Empty = CTextMessageProcessor::Request::Empty;
// A write's offset, size or data left empty is refused: written at the
// default, it would land at byte 0, or answer success having written nothing.
constexpr auto kWritten = Empty::Refused;

// Offset and size of a range inside a memory of `limit` bytes (or flags),
// each 0 when missing; the reader routines check how the two combine.
bool rangeOf(const CTextMessageProcessor::Request &rq, int limit, int *offset, int *size,
             Empty empty = Empty::Default) {
    // Read as long long and narrowed only after intParam has held both to [0, limit], so the int
    // casts cannot wrap; e.g. offset "10" and size "5" give 10 and 5, while text such as "abc" or
    // a value above limit makes the range false.
    long long o = 0, n = 0;
    if (!rq.intParam("offset", 0, limit, 0, &o, empty) ||
        !rq.intParam("size", 0, limit, 0, &n, empty))
        return false;
    *offset = int(o);
    *size = int(n);
    return true;
}

// The byte count of the chosen card's main memory, used as the upper bound for read and write
// ranges.
int memorySize(bool is4428) {
    return is4428 ? morvekCard::k4428Size : morvekCard::k4442Size;
}

} // namespace

bool CTextMessageProcessor::sle44Type(const Request &rq, bool *is4428) {
    // The open check comes first, so with the reader closed any type, even a wrong one, gets the
    // not-open reply.
    if (!gate(rq))
        return false;
    // Only the exact texts "4442" and "4428" are accepted; a missing type reads as empty text and
    // gets the bad-type reply like any other.
    if (rq.type == QLatin1String("4442") || rq.type == QLatin1String("4428")) {
        *is4428 = rq.type == QLatin1String("4428");
        return true;
    }
    replyFixed(rq, results::Id::BadCardType);
    return false;
}

void CTextMessageProcessor::onCard44PowerOn(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    // Zero-filled so the answer text ends at a NUL even when the driver writes nothing;
    // replyResult puts it in the reply only on success.
    char atr[capacity::kShortReplyHex] = {};
    const long rc = is4428 ? card.morvek_USB_4428_PowerOn(atr, sizeof atr)
                           : card.morvek_USB_4442_PowerOn(atr, sizeof atr);
    replyResult(rq, rc, kPowerOn.of(is4428), QString::fromLatin1(atr));
}

void CTextMessageProcessor::onCard44PowerOff(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    const long rc = is4428 ? card.morvek_USB_4428_PowerOff() : card.morvek_USB_4442_PowerOff();
    replyResult(rq, rc, kPowerOff.of(is4428));
}

void CTextMessageProcessor::onCard44Read(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    // A bad range is answered with MORVEK_PARAM and the read failure text, without a driver call.
    if (!rangeOf(rq, memorySize(is4428), &offset, &size)) {
        replyResult(rq, MORVEK_PARAM, kRead.of(is4428));
        return;
    }
    char hex[capacity::kMemoryHex] = {};
    const long rc = is4428 ? card.morvek_USB_4428_Read(offset, size, hex, sizeof hex)
                           : card.morvek_USB_4442_Read(offset, size, hex, sizeof hex);
    replyResult(rq, rc, kRead.of(is4428), rc == 0 ? QString::fromLatin1(hex) : QString());
}

void CTextMessageProcessor::onCard44Write(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    QByteArray data;
    // Both the range and the data must be present here; any refusal answers MORVEK_PARAM with the
    // write failure text before the driver is called.
    if (!rangeOf(rq, memorySize(is4428), &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        replyResult(rq, MORVEK_PARAM, kWrite.of(is4428));
        return;
    }
    const long rc = is4428 ? card.morvek_USB_4428_Write(offset, size, data.constData())
                           : card.morvek_USB_442_Write(offset, size, data.constData());
    replyResult(rq, rc, kWrite.of(is4428));
}

void CTextMessageProcessor::onCard44AuthPIN(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    QByteArray pin;
    // Here "key" is read without kWritten, so an empty key gets the default handling rather than
    // being refused the way EditPIN refuses one.
    if (!rq.hexParam("key", &pin)) {
        replyResult(rq, MORVEK_PARAM, kAuthPin.of(is4428));
        return;
    }
    const long rc = is4428 ? card.morvek_USB_4428_Verify(pin.constData())
                           : card.morvek_USB_4442_Verify(pin.constData());
    replyResult(rq, rc, kAuthPin.of(is4428));
}

void CTextMessageProcessor::onCard44EditPIN(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    QByteArray pin;
    if (!rq.hexParam("key", &pin, kWritten)) {
        replyResult(rq, MORVEK_PARAM, kEditPin.of(is4428));
        return;
    }
    const long rc = is4428 ? card.morvek_USB_4428_Change(pin.constData())
                           : card.morvek_USB_4442_Change(pin.constData());
    replyResult(rq, rc, kEditPin.of(is4428));
}

void CTextMessageProcessor::onCard44AuthNum(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    // Starts at 0; the count goes into data only when the driver returns 0, since replyResult
    // drops data on failure.
    int count = 0;
    const long rc =
        is4428 ? card.morvek_USB_4428_ReadCount(&count) : card.morvek_USB_4442_ReadCount(&count);
    replyResult(rq, rc, kAuthNum.of(is4428), QString::number(count));
}

void CTextMessageProcessor::onCard44ReadePro(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    // The bound here is kProtectFlags rather than the memory size, and the reply reuses the plain
    // read texts.
    if (!rangeOf(rq, morvekCard::kProtectFlags, &offset, &size)) {
        replyResult(rq, MORVEK_PARAM, kRead.of(is4428));
        return;
    }
    // Zeroed buffer for the flag text the driver writes; the reply reads it up to its first NUL.
    char flags[capacity::kProtectFlagsText] = {};
    const long rc = is4428 ? card.morvek_USB_4428_ReadProtect(offset, size, flags, sizeof flags)
                           : card.morvek_USB_4442_ReadProtect(offset, size, flags, sizeof flags);
    replyResult(rq, rc, kRead.of(is4428), QString::fromLatin1(flags));
}

// A protection write whose answer carries data bytes is a failure with that
// count as its status.
void CTextMessageProcessor::onCard44WritePro(const Request &rq) {
    bool is4428 = false;
    if (!sle44Type(rq, &is4428))
        return;
    int offset = 0, size = 0;
    QByteArray data;
    // Same checks as onCard44Write, with the range bounded by kProtectFlags; failures reuse the
    // write texts.
    if (!rangeOf(rq, morvekCard::kProtectFlags, &offset, &size, kWritten) ||
        !rq.hexParam("data", &data, kWritten)) {
        replyResult(rq, MORVEK_PARAM, kWrite.of(is4428));
        return;
    }
    const long rc = is4428 ? card.morvek_USB_4428_WriteProtect(offset, size, data.constData())
                           : card.morvek_USB_4442_WriteProtect(offset, size, data.constData());
    replyResult(rq, rc, kWrite.of(is4428));
}
