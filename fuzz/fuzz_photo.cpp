// Photo records from the fuzzer. Each record gets a heap block of exactly
// its size so that AddressSanitizer sees a read one byte past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "photodecoder.h"

namespace {
constexpr int kImageBytes = 38862; // 102 x 126 BMP with its headers
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<unsigned char[]> record(new unsigned char[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy(record.get(), data, size);
    std::unique_ptr<unsigned char[]> image(new unsigned char[kImageBytes]);
    int imageLen = -1;
    PhotoDecoder decoder;
    const int rc = decoder.Unpack_Data(record.get(), int(size), image.get(), &imageLen);
    if (rc == photo::PhotoOk && imageLen != kImageBytes)
        __builtin_trap();
    if (rc != photo::PhotoOk && imageLen != -1)
        __builtin_trap(); // a failed decode must leave the length alone
    return 0;
}
