// The simulated card reader: a stand-in for the libusb functions the driver
// calls, behind which a strict virtual reader answers with virtual cards.
//
// Tests link it in place of libusb and drive it through sim::device(); a
// person preloads libcardsocket-sim.so into the service with a deck file
// (CARDSOCKET_SIM_DECK) that describes the reader and its cards.
//
// The simulator writes down the reader's wire constants (USB ids, setup
// fields, frame offsets, command codes) again on purpose instead of taking
// them from reader/: a mistake in the driver's constants then shows as a
// disagreement with the virtual reader rather than being agreed to by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

using Report = std::array<uint8_t, 32>;
using Reports = std::vector<Report>;

// One control transfer as the virtual reader saw it.
struct Transfer {
    bool toDevice; // SET_REPORT direction
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    unsigned timeout;
    Report data; // what was sent, or what was answered
    int result;  // what libusb_control_transfer returned
};

// One-shot faults, applied to the next transfers.
enum class Fault {
    TransferError, // the transfer fails with LIBUSB_ERROR_IO, moving nothing
    ZeroBytes,     // the transfer "succeeds" but moves no bytes
    WrongFlag,     // reply byte 0 is 0x00
    WrongMarker,   // reply byte 1 is 0x00
    FailureStatus, // reply byte 2 is 0x6F
    HugeCount,     // reply bytes 3 and 4 announce 0xFFFF
};

class Family;
class Firmware;

class Device {
  public:
    Device();
    ~Device();

    // Back to a fresh reader: present, claimable, no cards, empty log.
    void reset();

    void setPresent(bool present);
    bool present() const;
    // Whether the library offers hot-plug notifications (it does not by
    // default; CARDSOCKET_SIM_HOTPLUG=1 turns them on when preloaded).
    void setHotplug(bool on);
    bool hotplug() const;
    void setClaimResult(int libusbCode);
    void setKernelDriverActive(bool active);
    void setVersion(const std::string &text);

    // The next reply is preceded by `reads` busy answers.
    void setBusy(int reads);
    // The next `count` transfers (faults on transfers) or reply reports
    // (faults on reply bytes) carry the fault.
    void injectFault(Fault fault, int count = 1);
    // The next command is answered with these exact reports instead of the
    // firmware's reply.
    void scriptReply(const Reports &reports);
    // Pulls the reader out (every transfer fails with NO_DEVICE) or puts it back.
    void unplug();
    void plug();
    // Hostile mode: every GET_REPORT is answered with the next 32 bytes of
    // `data` (the last answer zero-padded), whatever was asked; once the bytes
    // are used up every GET_REPORT fails with LIBUSB_ERROR_IO. SET_REPORTs are
    // still checked. The bytes are copied. reset() ends the mode too.
    void setHostileReplies(const uint8_t *data, size_t size);
    void clearHostileReplies();
    size_t hostileBytesLeft() const;

    // With the deck's timing model: the least time the commands since the
    // last clearFloor() could have taken, their device times and every
    // report moved but the busy answers.
    long long floorUs() const;
    void clearFloor();

    const std::vector<Transfer> &log() const;
    // Only the SET_REPORT payloads, in order.
    std::vector<Report> sentReports() const;
    void clearLog();
    // Protocol errors of the host: wrong setup fields, lengths, timeouts,
    // frames; a correct driver leaves this empty.
    const std::vector<std::string> &violations() const;
    void clearViolations();

    // Replaces the cards with those of a deck (JSON text or file).
    bool loadDeck(const std::string &json, std::string *error = nullptr);
    bool loadDeckFile(const std::string &path, std::string *error = nullptr);

    // Open handles and live contexts, to check that nothing leaks.
    int openHandles() const;
    int liveContexts() const;

    // The card families of the virtual reader, for their own test APIs.
    Firmware &firmware();
    template <typename F> F &family();

    struct State;
    State &state();

  private:
    std::unique_ptr<State> d;
};

// The one virtual reader of the process.
Device &device();

} // namespace sim
