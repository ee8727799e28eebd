// ISO 15693 tags: the reader runs the air commands; each operation is one
// short command.
#pragma once

#include <cstddef>

namespace morvek {

class ReaderLink;

namespace iso15693 {

long find(ReaderLink &link, char *uidHex, size_t capacity);
long read(ReaderLink &link, unsigned char block, char *dataHex, size_t capacity);
long write(ReaderLink &link, unsigned char block, const char *dataHex);
long writeAfi(ReaderLink &link, unsigned char afi, char *outHex, size_t capacity);
long lockAfi(ReaderLink &link, char *outHex, size_t capacity);
long writeDsfid(ReaderLink &link, unsigned char dsfid, char *outHex, size_t capacity);
long lockDsfid(ReaderLink &link, char *outHex, size_t capacity);
long lockBlock(ReaderLink &link, unsigned char block, char *outHex, size_t capacity);
long info(ReaderLink &link, char *infoHex, size_t capacity);

} // namespace iso15693
} // namespace morvek
