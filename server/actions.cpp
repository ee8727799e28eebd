// The table of actions.  Requests are matched against it from the top, so
// the order is part of the protocol.
#include "processor.h"

using P = CTextMessageProcessor;

const P::Action P::kActions[] = {
    {"open", &P::onOpen},
    {"beep", &P::onBeep},
    {"close", &P::onClose},
    {"version", &P::onVersion},
    {"cardClodPowerOn", &P::onCardColdPowerOn},
    {"cardHotPowerOn", &P::onCardHotPowerOn},
    {"cardPowerOff", &P::onCardPowerOff},
    {"cardRun", &P::onCardRun},
    {"mcardPowerOn", &P::onMcardPowerOn},
    {"mcardPowerOff", &P::onMcardPowerOff},
    {"mcardRun", &P::onMcardRun},
    {"card15693Find", &P::onCard15693Find},
    {"card15693Read", &P::onCard15693Read},
    {"card15693Write", &P::onCard15693Write},
    {"card15693WriteAFI", &P::onCard15693WriteAFI},
    {"card15693LockAFI", &P::onCard15693LockAFI},
    {"card15693WriteDSFID", &P::onCard15693WriteDSFID},
    {"card15693LockDSFID", &P::onCard15693LockDSFID},
    {"card15693Lock", &P::onCard15693Lock},
    {"card15693Info", &P::onCard15693Info},

    {"closeAnt", &P::onCloseAnt},
    {"openAnt", &P::onOpenAnt},

    {"readIDCardUID", &P::onReadIDCardUID},
    {"readIDCard", &P::onReadIDCard},
    {"readIDCardEX", &P::onReadIDCardEX},

    {"readBankNO", &P::onReadBankNo},

    {"readSci", &P::onReadSci},

    {"card44PowerOn", &P::onCard44PowerOn},
    {"card44PowerOff", &P::onCard44PowerOff},
    {"card44Read", &P::onCard44Read},
    {"card44Write", &P::onCard44Write},
    {"card44AuthPIN", &P::onCard44AuthPIN},
    {"card44EditPIN", &P::onCard44EditPIN},
    {"card44AuthNum", &P::onCard44AuthNum},
    {"card44ReadePro", &P::onCard44ReadePro},
    {"card44WritePro", &P::onCard44WritePro},
    {"cardm1Find", &P::onCardm1Find},
    {"cardm1Auth", &P::onCardm1Auth},
    {"cardm1Read", &P::onCardm1Read},
    {"cardm1Write", &P::onCardm1Write},
    {"cardm1NumInit", &P::onCardm1NumInit},
    {"cardm1NumAdd", &P::onCardm1NumAdd},
    {"cardm1NumDe", &P::onCardm1NumDe},
    {"cardm1NumRead", &P::onCardm1NumRead},
    {"scardSet", &P::onScardSet},
    {"scardGet", &P::onScardGet},
    {"scardRead", &P::onScardRead},
};

const size_t P::kActionCount = sizeof(P::kActions) / sizeof(P::kActions[0]);
static_assert(sizeof(P::kActions) / sizeof(P::kActions[0]) == 47, "the protocol has 47 actions");
