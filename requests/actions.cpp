// The table of actions.  Requests are matched against it from the top, so
// the order is part of the protocol.
#include "handlers.h"

namespace requests {

using U = CardUse;
using namespace handlers;

// Each entry ties a request's `_act` text to its handler and to the card use that decides when the
// field may be probed; findAction stops at the first matching name, so a later entry under the
// same name would never run.
const Action kActions[] = {
    {"open", onOpen, U::None},
    {"beep", onBeep, U::None},
    {"close", onClose, U::None},
    {"version", onVersion, U::None},
    {"cardClodPowerOn", onCardColdPowerOn, U::Single},
    {"cardHotPowerOn", onCardHotPowerOn, U::Single},
    {"cardPowerOff", onCardPowerOff, U::Single},
    {"cardRun", onCardRun, U::Single},
    {"mcardPowerOn", onMcardPowerOn, U::Session},
    {"mcardPowerOff", onMcardPowerOff, U::EndsSession},
    {"mcardRun", onMcardRun, U::Session},
    {"card15693Find", onCard15693Find, U::Session},
    {"card15693Read", onCard15693Read, U::Session},
    {"card15693Write", onCard15693Write, U::Session},
    {"card15693WriteAFI", onCard15693WriteAFI, U::Session},
    {"card15693LockAFI", onCard15693LockAFI, U::Session},
    {"card15693WriteDSFID", onCard15693WriteDSFID, U::Session},
    {"card15693LockDSFID", onCard15693LockDSFID, U::Session},
    {"card15693Lock", onCard15693Lock, U::Session},
    {"card15693Info", onCard15693Info, U::Session},

    {"closeAnt", onCloseAnt, U::None},
    {"openAnt", onOpenAnt, U::None},

    {"readIDCardUID", onReadIDCardUID, U::Single},
    {"readIDCard", onReadIDCard, U::Single},
    {"readIDCardEX", onReadIDCardEX, U::Single},

    {"readBankNO", onReadBankNo, U::Single},

    {"readSci", onReadSci, U::Single},

    {"card44PowerOn", onCard44PowerOn, U::Single},
    {"card44PowerOff", onCard44PowerOff, U::Single},
    {"card44Read", onCard44Read, U::Single},
    {"card44Write", onCard44Write, U::Single},
    {"card44AuthPIN", onCard44AuthPIN, U::Single},
    {"card44EditPIN", onCard44EditPIN, U::Single},
    {"card44AuthNum", onCard44AuthNum, U::Single},
    {"card44ReadePro", onCard44ReadePro, U::Single},
    {"card44WritePro", onCard44WritePro, U::Single},
    {"cardm1Find", onCardm1Find, U::Session},
    {"cardm1Auth", onCardm1Auth, U::Session},
    {"cardm1Read", onCardm1Read, U::Session},
    {"cardm1Write", onCardm1Write, U::Session},
    {"cardm1NumInit", onCardm1NumInit, U::Session},
    {"cardm1NumAdd", onCardm1NumAdd, U::Session},
    {"cardm1NumDe", onCardm1NumDe, U::Session},
    {"cardm1NumRead", onCardm1NumRead, U::Session},
    {"scardSet", onScardSet, U::None},
    {"scardGet", onScardGet, U::None},
    {"scardRead", onScardRead, U::Single},
};

// Derived from the array itself, so findAction's loop follows any entry added or removed.
const size_t kActionCount = sizeof(kActions) / sizeof(kActions[0]);
// Adding or removing an action fails to build until this count is changed too.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == 47, "the protocol has 47 actions");

// Linear scan with an exact, case-sensitive comparison; a request that is no JSON object has a
// null act, which equals no entry's name.
const Action *findAction(const QString &act) {
    for (size_t i = 0; i < kActionCount; ++i)
        if (act == QLatin1String(kActions[i].name))
            return &kActions[i];
    return nullptr;
}

// `keys` comes from peek(); when it names no action, the request's text is echoed unchanged.
void run(Reader &reader, const ReplySink &sink, quint64 page, const Keys &keys,
         const QJsonObject &object) {
    // Built before the lookup, because the echo also goes out through the request.
    Request rq(reader, sink, page, keys, object);
    if (const Action *action = findAction(keys.act)) {
        // The trace is tagged with the action and `_tflag` only while the handler runs; the empty
        // strings afterwards clear that tag before the next request.
        if (reader.trace)
            reader.trace->setRequest(keys.act.toStdString(), keys.tflag.toStdString());
        action->handler(rq);
        if (reader.trace)
            reader.trace->setRequest(std::string(), std::string());
        return;
    }
    // A text that names no action goes back as it came.
    rq.echo(keys.text);
}

} // namespace requests
