/*
 * Watches, in a libusb context of its own, whether a device with the reader's vendor and product
 * IDs is on the bus. start creates the context and registers a hot-plug callback when the platform
 * offers one, otherwise it enumerates once. poll then either drains pending hot-plug events
 * without blocking, letting the callback update attached, or enumerates again. present returns the
 * last result, and poll answers false until start has succeeded.
 */
#include "presence.h"

#include <libusb.h>

#include "protocol.h"

namespace {

// user is &attached: an arrival sets it, a departure clears it, and returning 0 keeps the callback
// registered.
int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *, libusb_hotplug_event event,
                          void *user) {
    *static_cast<bool *>(user) = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    return 0;
}

} // namespace

ReaderPresence::ReaderPresence() = default;

// Nothing was created unless start succeeded; the callback is removed before its context goes
// away.
ReaderPresence::~ReaderPresence() {
    if (context == nullptr)
        return;
    if (hotplug)
        libusb_hotplug_deregister_callback(context, callback);
    libusb_exit(context);
}

bool ReaderPresence::start() {
    if (context != nullptr)
        return true;
    if (libusb_init(&context) < 0) {
        context = nullptr;
        return false;
    }
    // The reader's own open uses a context of its own, so watching never
    // gets in the way of a request.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        // ENUMERATE reports a reader already plugged in as an arrival.
        hotplug = libusb_hotplug_register_callback(
                      context,
                      libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                           LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                      LIBUSB_HOTPLUG_ENUMERATE, morvek::kVendorId, morvek::kProductId,
                      LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, &attached, &callback) == LIBUSB_SUCCESS;
    }
    if (!hotplug)
        attached = enumerate();
    return true;
}

bool ReaderPresence::poll() {
    if (context == nullptr)
        return false;
    if (!hotplug) {
        attached = enumerate();
        return attached;
    }
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(context, &zero, nullptr);
    return attached;
}

bool ReaderPresence::enumerate() {
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return attached;
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS)
            found = descriptor.idVendor == morvek::kVendorId &&
                    descriptor.idProduct == morvek::kProductId;
    }
    libusb_free_device_list(list, 1);
    return found;
}
