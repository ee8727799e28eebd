// Hostile replies: a reader whose every answer is whatever the test says,
// so the driver can be fed wrong markers, endless busy reports, counts far
// beyond its buffers and chunk sequences that stop half way.
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim_internal.h"
#include "simreader.h"

namespace sim {

namespace {

struct HostileReplies {
    bool active = false;
    std::vector<uint8_t> bytes;
    size_t next = 0;
};

HostileReplies &hostile() {
    static HostileReplies instance;
    return instance;
}

} // namespace

bool hostileActive() {
    return hostile().active;
}

int hostileAnswer(unsigned char *report) {
    HostileReplies &h = hostile();
    // Once the bytes are used up every read fails the same way, so a driver
    // that keeps reading ends instead of spinning on invented data.
    if (h.next >= h.bytes.size())
        return LIBUSB_ERROR_IO;
    const size_t n = std::min<size_t>(h.bytes.size() - h.next, 32);
    std::memset(report, 0, 32);
    std::memcpy(report, h.bytes.data() + h.next, n);
    h.next += n;
    return 32;
}

void hostileReset() {
    hostile() = HostileReplies();
}

void Device::setHostileReplies(const uint8_t *data, size_t size) {
    HostileReplies &h = hostile();
    h.active = true;
    h.bytes.assign(data, data + (data != nullptr ? size : 0));
    h.next = 0;
}

void Device::clearHostileReplies() {
    hostileReset();
}

size_t Device::hostileBytesLeft() const {
    const HostileReplies &h = hostile();
    return h.bytes.size() - std::min(h.next, h.bytes.size());
}

} // namespace sim
