// Between the libusb stand-in and the virtual reader.
#pragma once

#include <cstdint>
#include <mutex>

struct libusb_device_handle;

namespace sim {

int controlTransfer(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char *data, uint16_t length, unsigned timeout);
void addContext(const void *c);
void removeContext(const void *c);
bool openable(uint16_t vid, uint16_t pid);
void addHandle(const void *h);
void removeHandle(const void *h);
bool kernelDriverActive();
void detachKernelDriver();
void attachKernelDriver();
int claim(const void *h, int iface);
// The service calls the library from more than one thread (requests, the
// bus watch); the virtual reader takes one call at a time.
std::recursive_mutex &libraryLock();

// Hostile replies (hostile.cpp): while active, hostileAnswer fills a
// GET_REPORT answer and returns the libusb result for it.
bool hostileActive();
int hostileAnswer(unsigned char *report);
void hostileReset();

} // namespace sim
