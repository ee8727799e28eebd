// The table of actions.  Requests are matched against it from the top, so
// the order is part of the protocol.
#include "processor.h"

using P = CTextMessageProcessor;

const P::Action P::kActions[] = {
    {"open", &P::onOpen},
    {"beep", &P::onBeep},
    {"close", &P::onClose},
    {"version", &P::onVersion},
    {"cardClodPowerOn", &P::notBuilt},
    {"cardHotPowerOn", &P::notBuilt},
    {"cardPowerOff", &P::notBuilt},
    {"cardRun", &P::notBuilt},
    {"mcardPowerOn", &P::notBuilt},
    {"mcardPowerOff", &P::onMcardPowerOff},
    {"mcardRun", &P::notBuilt},
    {"card15693Find", &P::notBuilt},
    {"card15693Read", &P::notBuilt},
    {"card15693Write", &P::notBuilt},
    {"card15693WriteAFI", &P::notBuilt},
    {"card15693LockAFI", &P::notBuilt},
    {"card15693WriteDSFID", &P::notBuilt},
    {"card15693LockDSFID", &P::notBuilt},
    {"card15693Lock", &P::notBuilt},
    {"card15693Info", &P::notBuilt},

    {"closeAnt", &P::notBuilt},
    {"openAnt", &P::notBuilt},

    {"readIDCardUID", &P::notBuilt},
    {"readIDCard", &P::notBuilt},
    {"readIDCardEX", &P::notBuilt},

    {"readBankNO", &P::notBuilt},

    {"readSci", &P::notBuilt},

    {"card44PowerOn", &P::notBuilt},
    {"card44PowerOff", &P::notBuilt},
    {"card44Read", &P::notBuilt},
    {"card44Write", &P::notBuilt},
    {"card44AuthPIN", &P::notBuilt},
    {"card44EditPIN", &P::notBuilt},
    {"card44AuthNum", &P::notBuilt},
    {"card44ReadePro", &P::notBuilt},
    {"card44WritePro", &P::notBuilt},
    {"cardm1Find", &P::onCardm1Find},
    {"cardm1Auth", &P::onCardm1Auth},
    {"cardm1Read", &P::onCardm1Read},
    {"cardm1Write", &P::onCardm1Write},
    {"cardm1NumInit", &P::onCardm1NumInit},
    {"cardm1NumAdd", &P::onCardm1NumAdd},
    {"cardm1NumDe", &P::onCardm1NumDe},
    {"cardm1NumRead", &P::onCardm1NumRead},
    {"scardSet", &P::notBuilt},
    {"scardGet", &P::notBuilt},
    {"scardRead", &P::notBuilt},
};

const size_t P::kActionCount = sizeof(P::kActions) / sizeof(P::kActions[0]);
static_assert(sizeof(P::kActions) / sizeof(P::kActions[0]) == 47, "the protocol has 47 actions");
