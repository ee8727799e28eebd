// The table of actions.  Requests are matched against it from the top, so
// the order is part of the protocol.
#include "processor.h"

using P = CTextMessageProcessor;
using U = CTextMessageProcessor::CardUse;

// Each row gives the action name a page sends, the handler it runs and its CardUse. The name is
// the wire text, so a row's string must stay exactly as pages send it, for example
// "cardClodPowerOn" is what reaches onCardColdPowerOn, while a handler can be renamed freely. The
// contactless rows (mcard, 15693, cardm1) are marked Session, and mcardPowerOff is the one row
// marked EndsSession; the contact, identity, bank, social-security and 4442/4428 rows are Single.
// The reader, antenna and stripe-setting rows are None.
const P::Action P::kActions[] = {
    {"open", &P::onOpen, U::None},
    {"beep", &P::onBeep, U::None},
    {"close", &P::onClose, U::None},
    {"version", &P::onVersion, U::None},
    {"cardClodPowerOn", &P::onCardColdPowerOn, U::Single},
    {"cardHotPowerOn", &P::onCardHotPowerOn, U::Single},
    {"cardPowerOff", &P::onCardPowerOff, U::Single},
    {"cardRun", &P::onCardRun, U::Single},
    {"mcardPowerOn", &P::onMcardPowerOn, U::Session},
    {"mcardPowerOff", &P::onMcardPowerOff, U::EndsSession},
    {"mcardRun", &P::onMcardRun, U::Session},
    {"card15693Find", &P::onCard15693Find, U::Session},
    {"card15693Read", &P::onCard15693Read, U::Session},
    {"card15693Write", &P::onCard15693Write, U::Session},
    {"card15693WriteAFI", &P::onCard15693WriteAFI, U::Session},
    {"card15693LockAFI", &P::onCard15693LockAFI, U::Session},
    {"card15693WriteDSFID", &P::onCard15693WriteDSFID, U::Session},
    {"card15693LockDSFID", &P::onCard15693LockDSFID, U::Session},
    {"card15693Lock", &P::onCard15693Lock, U::Session},
    {"card15693Info", &P::onCard15693Info, U::Session},

    {"closeAnt", &P::onCloseAnt, U::None},
    {"openAnt", &P::onOpenAnt, U::None},

    {"readIDCardUID", &P::onReadIDCardUID, U::Single},
    {"readIDCard", &P::onReadIDCard, U::Single},
    {"readIDCardEX", &P::onReadIDCardEX, U::Single},

    {"readBankNO", &P::onReadBankNo, U::Single},

    {"readSci", &P::onReadSci, U::Single},

    {"card44PowerOn", &P::onCard44PowerOn, U::Single},
    {"card44PowerOff", &P::onCard44PowerOff, U::Single},
    {"card44Read", &P::onCard44Read, U::Single},
    {"card44Write", &P::onCard44Write, U::Single},
    {"card44AuthPIN", &P::onCard44AuthPIN, U::Single},
    {"card44EditPIN", &P::onCard44EditPIN, U::Single},
    {"card44AuthNum", &P::onCard44AuthNum, U::Single},
    {"card44ReadePro", &P::onCard44ReadePro, U::Single},
    {"card44WritePro", &P::onCard44WritePro, U::Single},
    {"cardm1Find", &P::onCardm1Find, U::Session},
    {"cardm1Auth", &P::onCardm1Auth, U::Session},
    {"cardm1Read", &P::onCardm1Read, U::Session},
    {"cardm1Write", &P::onCardm1Write, U::Session},
    {"cardm1NumInit", &P::onCardm1NumInit, U::Session},
    {"cardm1NumAdd", &P::onCardm1NumAdd, U::Session},
    {"cardm1NumDe", &P::onCardm1NumDe, U::Session},
    {"cardm1NumRead", &P::onCardm1NumRead, U::Session},
    {"scardSet", &P::onScardSet, U::None},
    {"scardGet", &P::onScardGet, U::None},
    {"scardRead", &P::onScardRead, U::Single},
};

// Derived from the array itself, so it follows the rows without being kept by hand: 47 rows of one
// Action each give 47.
const size_t P::kActionCount = sizeof(P::kActions) / sizeof(P::kActions[0]);
// Adding or removing a row stops the build until this number is changed with it, so any change to
// the set of actions has to be made on purpose.
static_assert(sizeof(P::kActions) / sizeof(P::kActions[0]) == 47, "the protocol has 47 actions");
