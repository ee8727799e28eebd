// Identity-card blocks from the fuzzer: the 256-byte text block and the
// 1024-byte photo record behind it, as the card delivers them. Short inputs
// are padded with zeros; the block is a heap copy of exactly 1280 bytes so
// that a read past it is seen.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "idinfo.h"

namespace {
constexpr size_t kTextBytes = 256;
constexpr size_t kPhotoBytes = 1024;
constexpr size_t kBlockBytes = kTextBytes + kPhotoBytes;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string photoPath =
        "/tmp/cardsocket-fuzz-idcard-" + std::to_string(getpid()) + ".bmp";
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockBytes]());
    std::memcpy(block.get(), data, size < kBlockBytes ? size : kBlockBytes);
    std::unique_ptr<IDINFO> info(new IDINFO());
    std::string path = photoPath; // writable copy for either signature
    Analysis(&path[0], info.get(), block.get());
    std::remove(photoPath.c_str());
    return 0;
}
