// The status words a card ends its APDU responses with, as numbers, and
// what they mean: one table for every path that looks at them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvek {

struct StatusWord {
    uint16_t value;
    const char *meaning;
};

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwNotFound = 0x6A82;

constexpr StatusWord kStatusWords[] = {
    {kSwOk, "success"},
    {0x6283, "selected file deactivated"},
    {0x6700, "wrong length"},
    {0x6982, "security status not satisfied"},
    {0x6983, "authentication method blocked"},
    {0x6985, "conditions of use not satisfied"},
    {0x6A81, "function not supported"},
    {kSwNotFound, "file or application not found"},
    {0x6A83, "record not found"},
    {0x6A86, "incorrect parameters P1-P2"},
    {0x6D00, "instruction not supported"},
    {0x6E00, "class not supported"},
};

// The status word that ends an APDU response given as hex text: true with
// *sw set, false when the text holds less than two bytes.
bool statusWordOf(const char *responseHex, uint16_t *sw);
// True when the response ends with `sw`.
bool endsWithStatus(const char *responseHex, uint16_t sw);
// The meaning of a status word; null when it is not in the table.
const char *statusWordMeaning(uint16_t sw);

} // namespace morvek
