// The libusb-1.0 functions the driver calls, declared by the system's
// libusb.h so the compiler holds them to the real signatures, answered by
// the virtual reader.
#include <libusb.h>

#include <algorithm>
#include <vector>

#include "sim_internal.h"
#include "simreader.h"

// The opaque libusb types get one-field definitions so the shim can allocate them and compare
// their addresses; their contents are never read.
struct libusb_context {
    int unused;
};
struct libusb_device {
    int unused;
};
struct libusb_device_handle {
    int unused;
};

namespace {
// The one reader device. Device lists and hotplug callbacks hand out its address, and
// libusb_get_device_descriptor recognises the reader by that address.
libusb_device theReader{};
libusb_context *defaultContext = nullptr;
using Guard = std::lock_guard<std::recursive_mutex>;

// One registered hotplug callback. notifiedPresent is the reader presence this watcher last
// learned; libusb_handle_events_timeout_completed fires only when it differs from the current
// presence.
struct Watcher {
    libusb_context *ctx;
    int events;
    bool ours; // its filter matches the reader
    libusb_hotplug_callback_fn fn;
    void *user;
    int handle;
    bool notifiedPresent;
};
std::vector<Watcher> watchers;
// Callback handles start at 1 and only increase.
int nextWatcher = 1;
} // namespace

extern "C" {

// Every entry point holds the library's recursive lock. Callbacks run while it is held, and
// because the lock is recursive, a callback can call back into the shim on the same thread.
int LIBUSB_CALL libusb_init(libusb_context **ctx) {
    Guard guard(sim::libraryLock());
    auto *c = new libusb_context{};
    sim::addContext(c);
    if (ctx != nullptr)
        *ctx = c;
    else
        defaultContext = c;
    return LIBUSB_SUCCESS;
}

// A null context means the default one. Its watchers are erased before the context is deleted, so
// event handling never meets a watcher whose context is gone.
void LIBUSB_CALL libusb_exit(libusb_context *ctx) {
    Guard guard(sim::libraryLock());
    if (ctx == nullptr) {
        ctx = defaultContext;
        defaultContext = nullptr;
    }
    if (ctx == nullptr)
        return;
    sim::removeContext(ctx);
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                  [ctx](const Watcher &w) { return w.ctx == ctx; }),
                   watchers.end());
    delete ctx;
}

// Returns a two-slot, null-terminated array: the reader and a null when present, or a single null
// and a count of 0. libusb_free_device_list deletes the array; the reader itself is static.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list) {
    Guard guard(sim::libraryLock());
    const bool present = sim::openable(0x072F, 0x90D5);
    auto **devices = new libusb_device *[2] {};
    if (present)
        devices[0] = &theReader;
    *list = devices;
    return present ? 1 : 0;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int) {
    Guard guard(sim::libraryLock());
    delete[] list;
}

// The handle is recorded with sim::addHandle; libusb_close removes it again and deletes it. Other
// vendor and product pairs get a null handle.
libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id) {
    Guard guard(sim::libraryLock());
    if (!sim::openable(vendor_id, product_id))
        return nullptr;
    auto *h = new libusb_device_handle{};
    sim::addHandle(h);
    return h;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle) {
    Guard guard(sim::libraryLock());
    if (dev_handle == nullptr)
        return;
    sim::removeHandle(dev_handle);
    delete dev_handle;
}

// The kernel-driver state lives in sim. Detaching and attaching change it and always report
// success.
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *, int) {
    Guard guard(sim::libraryLock());
    return sim::kernelDriverActive() ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *, int) {
    Guard guard(sim::libraryLock());
    sim::detachKernelDriver();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *, int) {
    Guard guard(sim::libraryLock());
    sim::attachKernelDriver();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number) {
    Guard guard(sim::libraryLock());
    return sim::claim(dev_handle, interface_number);
}

// Releasing an interface does nothing and always succeeds.
int LIBUSB_CALL libusb_release_interface(libusb_device_handle *, int) {
    Guard guard(sim::libraryLock());
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength,
                                        unsigned int timeout) {
    Guard guard(sim::libraryLock());
    return sim::controlTransfer(dev_handle, request_type, bRequest, wValue, wIndex, data, wLength,
                                timeout);
}

// The descriptor is zeroed before the reader's vendor, product and single configuration are filled
// in. Any other device pointer, or a null descriptor, yields LIBUSB_ERROR_INVALID_PARAM.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev,
                                             struct libusb_device_descriptor *desc) {
    Guard guard(sim::libraryLock());
    if (dev != &theReader || desc == nullptr)
        return LIBUSB_ERROR_INVALID_PARAM;
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = 0x072F;
    desc->idProduct = 0x90D5;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

// The virtual reader sits on no kernel bus: bus 0 and address 0, which no
// real device has.
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *) {
    return 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *) {
    return 0;
}

// Hot-plug notifications, when the virtual bus is told to have them
// (Device::setHotplug, CARDSOCKET_SIM_HOTPLUG=1); without them watchers
// enumerate the bus, as the service does on systems without them.
int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    Guard guard(sim::libraryLock());
    if (capability == LIBUSB_CAP_HAS_HOTPLUG)
        return sim::device().hotplug() ? 1 : 0;
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

// Registration fails with LIBUSB_ERROR_NOT_SUPPORTED while hotplug is off. A watcher counts as
// ours when vendor and product each match exactly or are LIBUSB_HOTPLUG_MATCH_ANY.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context *ctx, int events, int flags,
                                                 int vendor_id, int product_id, int,
                                                 libusb_hotplug_callback_fn cb_fn, void *user_data,
                                                 libusb_hotplug_callback_handle *callback_handle) {
    Guard guard(sim::libraryLock());
    if (!sim::device().hotplug())
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (cb_fn == nullptr)
        return LIBUSB_ERROR_INVALID_PARAM;
    const bool ours = (vendor_id == LIBUSB_HOTPLUG_MATCH_ANY || vendor_id == 0x072F) &&
                      (product_id == LIBUSB_HOTPLUG_MATCH_ANY || product_id == 0x90D5);
    // present is false for a watcher whose filter misses the reader. Such a watcher never differs
    // from the false default in event handling, so it is never notified.
    const bool present = ours && sim::openable(0x072F, 0x90D5);
    Watcher w{ctx, events, ours, cb_fn, user_data, nextWatcher++, false};
    // Without LIBUSB_HOTPLUG_ENUMERATE, the watcher starts out knowing the current presence, so a
    // reader that is already plugged in triggers no arrival event.
    if ((flags & LIBUSB_HOTPLUG_ENUMERATE) == 0)
        w.notifiedPresent = present;
    watchers.push_back(w);
    if (callback_handle != nullptr)
        *callback_handle = w.handle;
    // The arrival event is sent only after the watcher is stored and its handle returned, so the
    // callback can deregister itself by that handle.
    if (present && (flags & LIBUSB_HOTPLUG_ENUMERATE) != 0) {
        watchers.back().notifiedPresent = true;
        if ((events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) != 0)
            cb_fn(ctx, &theReader, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data);
    }
    return LIBUSB_SUCCESS;
}

// An unknown handle erases nothing.
void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context *,
                                                    libusb_hotplug_callback_handle handle) {
    Guard guard(sim::libraryLock());
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                  [handle](const Watcher &w) { return w.handle == handle; }),
                   watchers.end());
}

// Tells the context's watchers of a plug change since they last heard.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *ctx, struct timeval *,
                                                       int *) {
    // Only watchers registered with this same context fire, so a watcher registered with a null
    // context fires only for calls that pass null. The timeout and completed arguments are
    // ignored, and the call returns at once.
    Guard guard(sim::libraryLock());
    const bool present = sim::openable(0x072F, 0x90D5);
    // A callback may deregister itself, so the list is walked by handle.
    std::vector<int> handles;
    for (const Watcher &w : watchers)
        if (w.ctx == ctx && w.ours && w.notifiedPresent != present)
            handles.push_back(w.handle);
    for (int handle : handles) {
        auto it = std::find_if(watchers.begin(), watchers.end(),
                               [handle](const Watcher &w) { return w.handle == handle; });
        if (it == watchers.end())
            continue;
        // The state is recorded even when the event mask skips this event. A watcher that wants
        // only arrivals learns silently that the reader left, and hears the next arrival.
        it->notifiedPresent = present;
        const auto event =
            present ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        if ((it->events & event) != 0)
            it->fn(ctx, &theReader, event, it->user);
    }
    return LIBUSB_SUCCESS;
}

// Codes not listed map to the generic error name.
const char *LIBUSB_CALL libusb_error_name(int errcode) {
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    default:
        return "LIBUSB_ERROR_OTHER";
    }
}

} // extern "C"
