// Whether the card reader is plugged in, watched without opening it.
#pragma once

struct libusb_context;

class ReaderPresence {
  public:
    ReaderPresence();
    ~ReaderPresence();
    ReaderPresence(const ReaderPresence &) = delete;
    ReaderPresence &operator=(const ReaderPresence &) = delete;

    // False when the USB library cannot be started; nothing is watched then.
    bool start();
    // With hot-plug notifications the caller polls often and cheaply;
    // without them every poll enumerates the bus.
    bool usesHotplug() const { return hotplug; }
    // Takes up what happened since the last poll, without blocking.
    bool poll();
    bool present() const { return attached; }

  private:
    bool enumerate();

    libusb_context *context = nullptr;
    bool hotplug = false;
    bool attached = false;
    int callback = 0;
};
