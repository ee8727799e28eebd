// Text routines of the bank card number read.
#pragma once

// 1-based character position of the first `pattern` in `text`; 0 when it
// does not occur or `pattern` is empty.  A match may start at any character.
int strstrTemp(const char *text, const char *pattern);
// Value of a hex digit (either case); 1000 for any other character.
int chartoint2(char c);
