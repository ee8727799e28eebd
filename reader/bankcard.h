// The account number of a chip bank card, and the text routines of its read.
#pragma once

#include <cstddef>

// 1-based character position of the first `pattern` in `text`; 0 when it
// does not occur or `pattern` is empty.  A match may start at any character.
int strstrTemp(const char *text, const char *pattern);
// Value of a hex digit (either case); 1000 for any other character.
int chartoint2(char c);

namespace morvek {

class ReaderLink;

namespace bankcard {

// The value of tag 57 (Track 2 equivalent data) of a chip bank card, as
// hex text with a NUL, contactless first, then the contact slot.  0,
// MORVEK_CANCELLED when a wait was given up, a failure of the link itself,
// or MORVEK_BANK_FAILED for every other failure.
long readCardNumber(ReaderLink &link, char *pszBankCardNo, size_t capacity);

} // namespace bankcard
} // namespace morvek
