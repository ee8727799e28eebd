// One typical request per action, in the order of the action table; the
// reply fuzzer runs them against a hostile reader.
#pragma once

#include <cstddef>

namespace fuzzing {

// One action and its parameter text. Both are pointers to string literals, so the table below can
// be constexpr and nothing has to own or free them.
struct TypicalRequest {
    // The request's "_act" value. Each entry in the table has a different name.
    const char *act;
    // Every value in the table is a quoted string, numbers included, as in "outTime":"0" or
    // "addr":"4".
    const char *params; // JSON members after "_act", or empty
};

// scardRead waits up to "outTime" seconds for a swipe; 0 keeps a run from
// stalling on it.
constexpr TypicalRequest kTypicalRequests[] = {
    {"open", ""},
    {"beep", ""},
    {"close", ""},
    {"version", ""},
    {"cardClodPowerOn", R"("slotNo":"1")"},
    {"cardHotPowerOn", R"("slotNo":"1")"},
    {"cardPowerOff", R"("slotNo":"1")"},
    {"cardRun", R"("slotNo":"1","apdu":"0084000008")"},
    {"mcardPowerOn", ""},
    {"mcardPowerOff", ""},
    {"mcardRun", R"("apdu":"0084000008")"},
    {"card15693Find", ""},
    {"card15693Read", R"("addr":"1")"},
    {"card15693Write", R"("addr":"1","data":"01020304")"},
    {"card15693WriteAFI", R"("afidsiddata":"1")"},
    {"card15693LockAFI", ""},
    {"card15693WriteDSFID", R"("afidsiddata":"1")"},
    {"card15693LockDSFID", ""},
    {"card15693Lock", R"("addr":"1")"},
    {"card15693Info", ""},
    {"closeAnt", ""},
    {"openAnt", ""},
    {"readIDCardUID", ""},
    {"readIDCard", ""},
    {"readIDCardEX", ""},
    {"readBankNO", ""},
    {"readSci", R"("slotNo":"1")"},
    {"card44PowerOn", R"("type":"4442")"},
    {"card44PowerOff", R"("type":"4442")"},
    {"card44Read", R"("type":"4442","offset":"0","size":"32")"},
    {"card44Write", R"("type":"4442","offset":"32","size":"4","data":"01020304")"},
    {"card44AuthPIN", R"("type":"4442","key":"FFFFFF")"},
    {"card44EditPIN", R"("type":"4442","key":"FFFFFF")"},
    {"card44AuthNum", R"("type":"4442")"},
    {"card44ReadePro", R"("type":"4442","offset":"0","size":"32")"},
    {"card44WritePro", R"("type":"4442","offset":"0","size":"4","data":"01020304")"},
    {"cardm1Find", ""},
    {"cardm1Auth", R"("addr":"4","key":"FFFFFFFFFFFF","keyType":"A")"},
    {"cardm1Read", R"("addr":"4")"},
    {"cardm1Write", R"("addr":"4","data":"000102030405060708090A0B0C0D0E0F")"},
    {"cardm1NumInit", R"("addr":"5","numInit":"100")"},
    {"cardm1NumAdd", R"("addr":"5","numValue":"10")"},
    {"cardm1NumDe", R"("addr":"5","numValue":"10")"},
    {"cardm1NumRead", R"("addr":"5")"},
    {"scardSet", R"("outType":"1","mgNum":"2","outInfo":"0","appendEnter":"0")"},
    {"scardGet", ""},
    {"scardRead", R"("outTime":"0","mgNum":"2")"},
};
// Derived from the array's byte size, so it follows the table as entries are added or removed.
// With the table as shown it is 47, one per action.
constexpr size_t kTypicalRequestCount = sizeof kTypicalRequests / sizeof kTypicalRequests[0];

} // namespace fuzzing
