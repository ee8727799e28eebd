// The reader actions: one handler each, one file per card family, all
// registered in the one table of actions (actions.cpp).
#pragma once

#include <QString>

#include <cstddef>

#include "idinfo.h"
#include "request.h"

namespace requests {

// What a request does with the cards, which decides when the field may be
// probed for cards coming and going without breaking a page's work.
enum class CardUse {
    None,        // the reader itself and its settings: no card
    Single,      // a whole card dialogue within the one request
    Session,     // a step of a contactless dialogue over several requests
    EndsSession, // leaves the contactless card alone again
};

using Handler = void (*)(Request &);
struct Action {
    const char *name;
    Handler handler;
    CardUse use;
};
// Every action in the order requests are matched against them.
extern const Action kActions[];
extern const size_t kActionCount;

// The action named `act`; null for a text that names none.
const Action *findAction(const QString &act);
inline bool isReaderAction(const QString &act) {
    return findAction(act) != nullptr;
}
// The action's use of the cards; None for a text that names no action.
inline CardUse cardUse(const QString &act) {
    const Action *action = findAction(act);
    return action != nullptr ? action->use : CardUse::None;
}

// Runs one request completely; its replies go to `sink`.  A text that names
// no action is sent back as it came.
void run(Reader &reader, const ReplySink &sink, quint64 page, const Keys &keys,
         const QJsonObject &object);
// A page that left gives up its hold on the reader.
void releasePage(Reader &reader, quint64 page);

/* the reader thread's own calls, between requests (handlers_port.cpp) */
// Makes the reader's waits give up once `cancel` is set, and starts the
// trace of its reports when the service was asked for one.
void startReader(Reader &reader, const std::atomic<bool> *cancel);
// Releases the interface and closes the reader, if open.
void closeReader(Reader &reader);
// The card kinds the field probe tells apart, in the order their changes
// are told.
constexpr size_t kCardKindCount = 3;
extern const char *const kCardKinds[kCardKindCount];
// Probes the field: bit i of `found` for kCardKinds[i].  False when the
// reader did not answer.
bool probeCards(Reader &reader, unsigned *found);

namespace handlers {

/* port commands (handlers_port.cpp) */
void onOpen(Request &rq);
void onBeep(Request &rq);
void onClose(Request &rq);
void onVersion(Request &rq);

/* contact CPU card (handlers_cpu.cpp) */
void onCardColdPowerOn(Request &rq);
void onCardHotPowerOn(Request &rq);
void onCardPowerOff(Request &rq);
void onCardRun(Request &rq);

/* contactless Type A (handlers_typea.cpp) */
void onMcardPowerOff(Request &rq);
void onMcardPowerOn(Request &rq);
void onMcardRun(Request &rq);
void onOpenAnt(Request &rq);
void onCloseAnt(Request &rq);

/* ISO 15693 (handlers_15693.cpp) */
void onCard15693Find(Request &rq);
void onCard15693Read(Request &rq);
void onCard15693Write(Request &rq);
void onCard15693WriteAFI(Request &rq);
void onCard15693LockAFI(Request &rq);
void onCard15693WriteDSFID(Request &rq);
void onCard15693LockDSFID(Request &rq);
void onCard15693Lock(Request &rq);
void onCard15693Info(Request &rq);

/* identity card (handlers_idcard.cpp) */
void onReadIDCardUID(Request &rq);
void onReadIDCard(Request &rq);
void onReadIDCardEX(Request &rq);
// The identity-card reply: the envelope's members, the card's fields, its
// photo (Base64 JPEG) and the extras a request asked for.
QJsonObject idCardReply(const QJsonObject &envelope, const IDINFO &info, const QString &photoBase64,
                        const QJsonObject &extras = QJsonObject());

/* bank card number (handlers_bank.cpp) */
void onReadBankNo(Request &rq);

/* social-security card (handlers_sci.cpp) */
void onReadSci(Request &rq);
// The reply envelope with the card's fields added.
QJsonObject sciReply(const QJsonObject &envelope, const SSCard_IDINFO &info);

/* SLE4442 / SLE4428 (handlers_sle44.cpp) */
void onCard44PowerOn(Request &rq);
void onCard44PowerOff(Request &rq);
void onCard44Read(Request &rq);
void onCard44Write(Request &rq);
void onCard44AuthPIN(Request &rq);
void onCard44EditPIN(Request &rq);
void onCard44AuthNum(Request &rq);
void onCard44ReadePro(Request &rq);
void onCard44WritePro(Request &rq);

/* Mifare Classic (handlers_m1.cpp) */
void onCardm1Find(Request &rq);
void onCardm1Auth(Request &rq);
void onCardm1Read(Request &rq);
void onCardm1Write(Request &rq);
void onCardm1NumInit(Request &rq);
void onCardm1NumAdd(Request &rq);
void onCardm1NumDe(Request &rq);
void onCardm1NumRead(Request &rq);

/* magnetic stripe (handlers_magstripe.cpp) */
void onScardSet(Request &rq);
void onScardGet(Request &rq);
void onScardRead(Request &rq);

} // namespace handlers
} // namespace requests
