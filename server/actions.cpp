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
    {"card15693Find", &P::notBuilt},
    {"card15693Read", &P::notBuilt},
    {"card15693Write", &P::notBuilt},
    {"card15693WriteAFI", &P::notBuilt},
    {"card15693LockAFI", &P::notBuilt},
    {"card15693WriteDSFID", &P::notBuilt},
    {"card15693LockDSFID", &P::notBuilt},
    {"card15693Lock", &P::notBuilt},
    {"card15693Info", &P::notBuilt},

    {"closeAnt", &P::onCloseAnt},
    {"openAnt", &P::onOpenAnt},

    {"readIDCardUID", &P::onReadIDCardUID},
    {"readIDCard", &P::onReadIDCard},
    {"readIDCardEX", &P::onReadIDCardEX},

    {"readBankNO", &P::onReadBankNo},

    {"readSci", &P::onReadSci},

    {"card44PowerOn", &P::notBuilt},
    {"card44PowerOff", &P::notBuilt},
    {"card44Read", &P::notBuilt},
    {"card44Write", &P::notBuilt},
    {"card44AuthPIN", &P::notBuilt},
    {"card44EditPIN", &P::notBuilt},
    {"card44AuthNum", &P::notBuilt},
    {"card44ReadePro", &P::notBuilt},
    {"card44WritePro", &P::notBuilt},
    {"cardm1Find", &P::notBuilt},
    {"cardm1Auth", &P::notBuilt},
    {"cardm1Read", &P::notBuilt},
    {"cardm1Write", &P::notBuilt},
    {"cardm1NumInit", &P::notBuilt},
    {"cardm1NumAdd", &P::notBuilt},
    {"cardm1NumDe", &P::notBuilt},
    {"cardm1NumRead", &P::notBuilt},
    {"scardSet", &P::notBuilt},
    {"scardGet", &P::notBuilt},
    {"scardRead", &P::notBuilt},
};

const size_t P::kActionCount = sizeof(P::kActions) / sizeof(P::kActions[0]);
static_assert(sizeof(P::kActions) / sizeof(P::kActions[0]) == 47, "the protocol has 47 actions");
