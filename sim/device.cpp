// The virtual reader's USB side: strict checks of every control transfer,
// reassembly of chunked request frames, and the queue of reply reports.
#include <libusb.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "family.h"
#include "port_family.h"
#include "sim_internal.h"

namespace sim {

namespace {

constexpr uint8_t kSetType = 0x21, kSetReport = 0x09;
constexpr uint8_t kGetType = 0xA1, kGetReport = 0x01;
constexpr uint16_t kSetValue = 0x0000, kGetValue = 0x3000;
constexpr unsigned kTimeout = 1000;

std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

using Clock = std::chrono::steady_clock;

// The command families of the timing model, as the deck names them.  While
// a command of a family with `busyStatus` works, the reader answers its
// status as busy; for the others it holds the reply's transfer until the
// reply is ready, as their replies are read once, without polling.
struct TimedFamily {
    const char *name;
    std::vector<uint8_t> codes;
    bool busyStatus;
};

const std::vector<TimedFamily> &timedFamilies() {
    static const std::vector<TimedFamily> families = {
        {"port", {0x10, 0xB2}, false},
        {"contactApdu", {0x72}, true},
        {"contactPower", {0x73, 0x74, 0x75}, false},
        {"typeA", {0x41, 0x42, 0x43, 0x4E, 0x85, 0x87}, false},
        {"contactlessApdu", {0x86}, true},
        {"m1", {0x44, 0x46, 0x47, 0x48, 0x49}, false},
        {"iso15693", {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96}, false},
        {"memoryCard",
         {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65,
          0x66, 0x67, 0x68},
         false},
        {"magstripe", {0x30, 0x3E, 0x3F, 0xB3}, false},
        {"idcardUid", {0x12}, false},
        {"idcardFind", {0xB0, 0xB1}, false},
        {"idcardRead", {0xB4, 0xB5}, true},
    };
    return families;
}

// A held transfer still ends at the host's time limit; a busy status can be
// read again for as long as a card may work.
constexpr int kMaxHeldMs = 1000;
constexpr int kMaxBusyMs = 60000;
constexpr int kMaxReportMs = 100;

} // namespace

// A deck entry and when its card is in the reader.  Entries without timing
// keys are there all the time.
// What the reader answers while its card works.
Report busyReport() {
    Report busy{};
    busy[0] = 0x02;
    busy[1] = 0x02;
    busy[2] = kStatusBusy;
    return busy;
}

struct DeckCard {
    QJsonObject entry;
    std::string id;               // "id", else the kind: what the control file names
    long long arrivesAfterMs = 0; // after the deck is loaded
    long long leavesAfterMs = -1; // after it arrived; -1: stays
    long long periodMs = 0;       // 0: once
    int manual = -1;              // the control file's word: -1 none, 0 out, 1 in

    bool inReader(long long sinceLoadMs) const {
        if (manual >= 0)
            return manual == 1;
        const long long t = periodMs > 0 ? sinceLoadMs % periodMs : sinceLoadMs;
        return t >= arrivesAfterMs && (leavesAfterMs < 0 || t - arrivesAfterMs < leavesAfterMs);
    }
};

struct Device::State {
    bool present = true;
    bool plugged = true;
    // Handles opened before the reader was pulled out: a reader that comes
    // back is a new device, reached only through a new open.
    std::set<const void *> stale;
    int claimResult = 0;
    bool kernelDriverActive = false;
    int busyReads = 0;
    // The control file's "slow CODE MS": every reply to command CODE comes
    // after MS milliseconds of busy answers, a card that takes its time.
    std::map<uint8_t, int> slowCommands;
    std::map<Fault, int> faults;
    std::optional<Reports> scripted;
    std::deque<Report> pending;
    Frame assembling;
    bool isAssembling = false;
    std::vector<Transfer> log;
    std::vector<std::string> violations;
    std::set<const void *> handles;
    std::set<const void *> contexts;
    const void *claimedBy = nullptr;
    Firmware firmware;
    bool hotplug = false;
    // The timing model: off unless the deck asks for it.
    struct Timing {
        bool on = false;
        int reportMs = 1;
        std::map<uint8_t, int> deviceMs; // by command code
        std::set<uint8_t> busyStatus;
    } timing;
    Clock::time_point replyReadyAt;
    // A command the control file makes slow answers busy until then.
    Clock::time_point slowUntil;
    bool replyBusy = false;
    long long floorUs = 0;
    bool loadTiming(const QJsonValue &json, std::string *error);
    bool loud = false;  // print violations (preloaded into the service)
    bool trace = false; // print every transfer

    // Cards that come and go: the deck's entries, which of them are in the
    // reader now, and the control file a person or a test writes.
    std::vector<DeckCard> deck;
    std::vector<bool> inReader;
    std::string version;
    bool hasVersion = false;
    std::chrono::steady_clock::time_point loadedAt = std::chrono::steady_clock::now();
    std::string controlPath;
    qint64 controlStamp = -1;
    qint64 controlSize = -1;
    // Families with room for one card of a kind (the identity card, the
    // stripe, each memory card) hold the last one placed: the deck entry
    // each such kind holds now, so that a card of the kind that leaves
    // empties the slot only if it is the one in it.
    std::map<QString, size_t> slotHolder;
    bool loadCards(std::string *error);
    bool loadCard(size_t index, std::string *error);
    void takeOut(size_t index);
    void readControlFile();
    void refreshCards();

    void violation(const std::string &what) {
        // Preloaded into the service, errors are printed, not kept: the list
        // would grow for as long as the service runs.
        if (!loud)
            violations.push_back(what);
        if (loud)
            std::fprintf(stderr, "cardsocket-sim: host error: %s\n", what.c_str());
    }
    bool takeFault(Fault f) {
        auto it = faults.find(f);
        if (it == faults.end() || it->second <= 0)
            return false;
        if (--it->second == 0)
            faults.erase(it);
        return true;
    }
    void received(const Report &report);
    void frameComplete(const Frame &frame);
    int control(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                uint16_t index, unsigned char *data, uint16_t length, unsigned timeout);
};

void Device::State::received(const Report &report) {
    const uint8_t flag = report[0];
    if (flag != 0x82 && flag != 0x02) {
        violation("request report flag " + hex(&report[0], 1) + " is neither 02 nor 82");
        isAssembling = false;
        pending.clear();
        for (const Report &r : generalReply(kStatusFail))
            pending.push_back(r);
        return;
    }
    if (!isAssembling) {
        assembling = Frame();
        assembling.bytes.assign(report.begin(), report.end());
        assembling.reports = 1;
    } else {
        assembling.bytes.insert(assembling.bytes.end(), report.begin() + 1, report.end());
        ++assembling.reports;
    }
    isAssembling = (flag == 0x82);
    if (!isAssembling)
        frameComplete(assembling);
}

void Device::State::frameComplete(const Frame &frame) {
    // A new command drops whatever the host left unread of the last reply.
    pending.clear();
    Reports reply;
    const size_t n = frame.lengthField();
    const size_t wanted = n + 6;
    auto reportsFor = [](size_t bytes) {
        return bytes <= 32 ? 1 : 1 + int((bytes - 32 + 30) / 31);
    };
    // Bytes after the frame's announced end carry no meaning, and a host may
    // send one spare byte after the check byte: a frame that ends on a
    // report boundary then takes one report more.  Anything beyond that is a
    // host that lost count of its frame.
    const int reportsWanted = reportsFor(wanted);
    const bool spareReport = frame.reports == reportsFor(wanted + 1);
    if (frame.bytes[1] != 0x08 || frame.bytes[2] != 0x00) {
        violation("request frame header " + hex(frame.bytes.data(), 5));
        reply = generalReply(kStatusFail);
    } else if (frame.reports > 1 && frame.reports != reportsWanted && !spareReport) {
        violation("frame of length field " + std::to_string(n) + " came in " +
                  std::to_string(frame.reports) + " reports, expected " +
                  std::to_string(reportsWanted));
        reply = generalReply(kStatusFail);
    } else if (scripted) {
        reply = *scripted;
        scripted.reset();
    } else {
        reply = firmware.answer(frame);
    }
    if (timing.on) {
        // The command starts to work once the report that completed it has
        // been moved.
        const auto it = timing.deviceMs.find(frame.code());
        const int ms = it == timing.deviceMs.end() ? 0 : it->second;
        replyReadyAt = Clock::now() + std::chrono::milliseconds(timing.reportMs + ms);
        replyBusy = timing.busyStatus.count(frame.code()) != 0;
        floorUs += 1000LL * ms;
    }
    const auto slow =
        frame.bytes.size() > 5 ? slowCommands.find(frame.bytes[5]) : slowCommands.end();
    slowUntil = slow == slowCommands.end() ? Clock::time_point()
                                           : Clock::now() + std::chrono::milliseconds(slow->second);
    for (; busyReads > 0; --busyReads)
        pending.push_back(busyReport());
    for (const Report &r : reply)
        pending.push_back(r);
}

int Device::State::control(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                           uint16_t index, unsigned char *data, uint16_t length, unsigned timeout) {
    Transfer t{};
    t.toDevice = (type & 0x80) == 0;
    t.requestType = type;
    t.request = request;
    t.value = value;
    t.index = index;
    t.length = length;
    t.timeout = timeout;
    // Every report takes at least this long on the bus.
    Clock::time_point transferEnd =
        Clock::now() + std::chrono::milliseconds(timing.on ? timing.reportMs : 0);
    auto finish = [&](int rc) {
        if (timing.on)
            std::this_thread::sleep_until(transferEnd);
        t.result = rc;
        // Only in-process tests read the log; inside a long-running service
        // it would grow with every transfer.
        if (!loud)
            log.push_back(t);
        if (trace)
            std::fprintf(stderr, "cardsocket-sim: %s %s -> %d\n", t.toDevice ? "SET" : "GET",
                         hex(t.data.data(), t.data.size()).c_str(), rc);
        return rc;
    };

    if (handles.count(h) == 0) {
        violation("control transfer on a handle that is not open");
        return finish(LIBUSB_ERROR_NO_DEVICE);
    }
    if (!plugged || stale.count(h) != 0)
        return finish(LIBUSB_ERROR_NO_DEVICE);
    if (claimedBy != h)
        violation("control transfer before interface 0 was claimed");
    if (data != nullptr && t.toDevice)
        std::memcpy(t.data.data(), data, std::min<size_t>(length, 32));

    const bool setup = t.toDevice
                           ? (type == kSetType && request == kSetReport && value == kSetValue)
                           : (type == kGetType && request == kGetReport && value == kGetValue);
    if (!setup || index != 0 || length != 32 || data == nullptr) {
        violation("setup " + hex(&type, 1) + " " + hex(&request, 1) + " value " +
                  std::to_string(value) + " index " + std::to_string(index) + " length " +
                  std::to_string(length));
        return finish(LIBUSB_ERROR_PIPE);
    }
    if (timeout != kTimeout)
        violation("timeout " + std::to_string(timeout) + " ms instead of 1000");

    for (Fault f : {Fault::TransferError, Fault::ZeroBytes}) {
        if (takeFault(f))
            return finish(f == Fault::TransferError ? LIBUSB_ERROR_IO : 0);
    }

    if (t.toDevice) {
        floorUs += 1000LL * (timing.on ? timing.reportMs : 0);
        received(t.data);
        return finish(32);
    }
    if (hostileActive()) {
        const int rc = hostileAnswer(data);
        if (rc > 0)
            std::memcpy(t.data.data(), data, 32);
        return finish(rc);
    }
    if (pending.empty()) {
        Reports offered;
        if (!firmware.unsolicited(offered) || offered.empty()) {
            violation("GET_REPORT with no reply pending");
            return finish(LIBUSB_ERROR_TIMEOUT);
        }
        pending.assign(offered.begin(), offered.end());
    }
    if (Clock::now() < slowUntil) {
        t.data = busyReport();
        std::memcpy(data, t.data.data(), 32);
        return finish(32);
    }
    if (timing.on && Clock::now() < replyReadyAt) {
        if (replyBusy) {
            t.data = busyReport();
            std::memcpy(data, t.data.data(), 32);
            return finish(32);
        }
        // The reply's report moves once the reply is ready.
        transferEnd = replyReadyAt + std::chrono::milliseconds(timing.reportMs);
    }
    floorUs += 1000LL * (timing.on ? timing.reportMs : 0);
    Report r = pending.front();
    pending.pop_front();
    if (takeFault(Fault::WrongFlag))
        r[0] = 0x00;
    if (takeFault(Fault::WrongMarker))
        r[1] = 0x00;
    if (takeFault(Fault::FailureStatus))
        r[2] = 0x6F;
    if (takeFault(Fault::HugeCount)) {
        r[3] = 0xFF;
        r[4] = 0xFF;
    }
    std::memcpy(data, r.data(), 32);
    t.data = r;
    return finish(32);
}

namespace {

// A person or a test program pulls the preloaded reader out with SIGUSR1 and
// puts it back with SIGUSR2; the request is taken up at the next library call.
// The handler may run between any two instructions of a library call, so the
// request is set and taken in one atomic step each: one arriving while an
// earlier one is taken up is never lost.
std::atomic<int> plugRequest{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onPlugSignal(int sig) {
    plugRequest.store(sig == SIGUSR1 ? 1 : 2);
}

void installPlugSignals() {
    struct sigaction sa {};
    sa.sa_handler = onPlugSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
}

} // namespace

void applyPlugRequest() {
    const int request = plugRequest.exchange(0);
    if (request == 0)
        return;
    if (request == 1) {
        device().unplug();
        std::fprintf(stderr, "cardsocket-sim: reader unplugged\n");
    } else {
        device().plug();
        std::fprintf(stderr, "cardsocket-sim: reader plugged in\n");
    }
}

Device::Device() : d(std::make_unique<State>()) {
    const char *deck = std::getenv("CARDSOCKET_SIM_DECK");
    const char *trace = std::getenv("CARDSOCKET_SIM_TRACE");
    const char *control = std::getenv("CARDSOCKET_SIM_CONTROL");
    const char *hotplug = std::getenv("CARDSOCKET_SIM_HOTPLUG");
    d->hotplug = hotplug != nullptr && std::strcmp(hotplug, "1") == 0;
    if (control != nullptr)
        d->controlPath = control;
    d->trace = trace != nullptr && *trace != '\0' && std::strcmp(trace, "0") != 0;
    if (deck != nullptr && *deck != '\0') {
        d->loud = true;
        installPlugSignals();
        std::string error;
        if (!loadDeckFile(deck, &error))
            std::fprintf(stderr, "cardsocket-sim: deck %s: %s\n", deck, error.c_str());
        else
            std::fprintf(stderr, "cardsocket-sim: virtual reader with deck %s\n", deck);
    }
}

Device::~Device() = default;

void Device::reset() {
    const bool loud = d->loud, trace = d->trace;
    const std::string control = d->controlPath;
    const bool hotplug = d->hotplug;
    d = std::make_unique<State>();
    hostileReset();
    d->loud = loud;
    d->trace = trace;
    d->controlPath = control;
    d->hotplug = hotplug;
}

void Device::setPresent(bool present) {
    d->present = present;
}
bool Device::present() const {
    return d->present && d->plugged;
}
void Device::setHotplug(bool on) {
    d->hotplug = on;
}
bool Device::hotplug() const {
    return d->hotplug;
}
void Device::setClaimResult(int libusbCode) {
    d->claimResult = libusbCode;
}
void Device::setKernelDriverActive(bool active) {
    d->kernelDriverActive = active;
}
void Device::setVersion(const std::string &text) {
    family<PortFamily>().version = text;
}
void Device::setBusy(int reads) {
    d->busyReads = reads;
}
void Device::injectFault(Fault fault, int count) {
    d->faults[fault] += count;
}
void Device::scriptReply(const Reports &reports) {
    d->scripted = reports;
}
void Device::unplug() {
    d->plugged = false;
    d->stale.insert(d->handles.begin(), d->handles.end());
}
void Device::plug() {
    d->plugged = true;
}
const std::vector<Transfer> &Device::log() const {
    return d->log;
}
void Device::clearLog() {
    d->log.clear();
}
const std::vector<std::string> &Device::violations() const {
    return d->violations;
}
void Device::clearViolations() {
    d->violations.clear();
}
int Device::openHandles() const {
    return int(d->handles.size());
}
int Device::liveContexts() const {
    return int(d->contexts.size());
}
Firmware &Device::firmware() {
    return d->firmware;
}
Device::State &Device::state() {
    return *d;
}

long long Device::floorUs() const {
    return d->floorUs;
}
void Device::clearFloor() {
    d->floorUs = 0;
}

std::vector<Report> Device::sentReports() const {
    std::vector<Report> out;
    for (const Transfer &t : d->log)
        if (t.toDevice && t.result > 0)
            out.push_back(t.data);
    return out;
}

bool Device::loadDeck(const std::string &json, std::string *error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!doc.isObject())
        return fail("not a JSON object: " + parseError.errorString().toStdString());
    const QJsonObject root = doc.object();
    const QJsonObject reader = root.value("reader").toObject();
    d->present = reader.value("present").toBool(true);
    d->hasVersion = reader.contains("version");
    d->version = reader.value("version").toString().toStdString();
    d->kernelDriverActive = reader.value("kernelDriverActive").toBool(false);
    if (!d->loadTiming(reader.value("timing"), error))
        return false;
    d->deck.clear();
    for (const QJsonValue &v : root.value("cards").toArray()) {
        DeckCard card;
        card.entry = v.toObject();
        card.id =
            card.entry.value("id").toString(card.entry.value("kind").toString()).toStdString();
        card.arrivesAfterMs = card.entry.value("arrivesAfterMs").toVariant().toLongLong();
        if (card.entry.contains("leavesAfterMs"))
            card.leavesAfterMs = card.entry.value("leavesAfterMs").toVariant().toLongLong();
        card.periodMs = card.entry.value("periodMs").toVariant().toLongLong();
        if (card.arrivesAfterMs < 0 || card.periodMs < 0 || card.leavesAfterMs < -1)
            return fail("card \"" + card.id + "\": negative time");
        d->deck.push_back(card);
    }
    // Every entry is checked now, alone, not only once its card arrives.
    for (size_t i = 0; i < d->deck.size(); ++i) {
        d->firmware.reset();
        if (!d->loadCard(i, error))
            return false;
    }
    d->loadedAt = std::chrono::steady_clock::now();
    d->inReader.assign(d->deck.size(), false);
    for (size_t i = 0; i < d->deck.size(); ++i)
        d->inReader[i] = d->deck[i].inReader(0);
    return d->loadCards(error);
}

/*
 * "timing": {"reportMs": 1, "deviceMs": {"contactApdu": 30, "idcardRead": 800}}
 * turns the timing model on: each report takes reportMs, and each command of
 * a named family its device time.  Without it, everything answers at once.
 */
bool Device::State::loadTiming(const QJsonValue &json, std::string *error) {
    timing = Timing();
    floorUs = 0;
    if (json.isUndefined())
        return true;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "timing: " + why;
        return false;
    };
    if (!json.isObject())
        return fail("not an object");
    const QJsonObject o = json.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.key() != QLatin1String("reportMs") && it.key() != QLatin1String("deviceMs"))
            return fail("unknown key \"" + it.key().toStdString() + "\"");
    const QJsonValue report = o.value("reportMs");
    if (!report.isUndefined() &&
        (!report.isDouble() || report.toInt(-1) < 0 || report.toInt() > kMaxReportMs))
        return fail("reportMs is not 0 to " + std::to_string(kMaxReportMs));
    timing.reportMs = report.toInt(1);
    const QJsonObject times = o.value("deviceMs").toObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
        const std::string name = it.key().toStdString();
        const TimedFamily *family = nullptr;
        for (const TimedFamily &f : timedFamilies())
            if (name == f.name)
                family = &f;
        if (family == nullptr)
            return fail("no command family \"" + name + "\"");
        const int limit = family->busyStatus ? kMaxBusyMs : kMaxHeldMs;
        const int ms = it.value().toInt(-1);
        if (!it.value().isDouble() || ms < 0 || ms > limit)
            return fail(name + " is not 0 to " + std::to_string(limit) + " ms");
        for (uint8_t code : family->codes) {
            timing.deviceMs[code] = ms;
            if (family->busyStatus)
                timing.busyStatus.insert(code);
        }
    }
    timing.on = true;
    return true;
}

// The firmware holds the cards in the reader when the deck is loaded.
bool Device::State::loadCards(std::string *error) {
    firmware.reset();
    slotHolder.clear();
    if (hasVersion)
        firmware.find<PortFamily>()->version = version;
    for (size_t i = 0; i < deck.size(); ++i) {
        if (inReader[i] && !loadCard(i, error))
            return false;
    }
    return true;
}

namespace {
bool singleSlot(const QString &kind) {
    return kind == QLatin1String("idcard") || kind == QLatin1String("magstripe") ||
           kind == QLatin1String("sle4442") || kind == QLatin1String("sle4428");
}
} // namespace

bool Device::State::loadCard(size_t index, std::string *error) {
    const DeckCard &card = deck[index];
    std::string why;
    if (firmware.loadCard(card.entry, &why)) {
        const QString kind = card.entry.value("kind").toString();
        if (singleSlot(kind))
            slotHolder[kind] = index;
        return true;
    }
    if (error)
        *error = why.empty() ? "unknown card kind \"" +
                                   card.entry.value("kind").toString().toStdString() + "\""
                             : why;
    return false;
}

// A card of a one-slot kind that is not the one in the slot leaves nothing
// behind; the one in it leaves the slot to another card of its kind still
// in the reader, as a person who lays two cards down and takes the top one
// away finds the other.
void Device::State::takeOut(size_t index) {
    const QString kind = deck[index].entry.value("kind").toString();
    if (!singleSlot(kind)) {
        firmware.removeCard(deck[index].entry);
        return;
    }
    const auto held = slotHolder.find(kind);
    if (held == slotHolder.end() || held->second != index)
        return;
    slotHolder.erase(held);
    firmware.removeCard(deck[index].entry);
    for (size_t i = deck.size(); i-- > 0;)
        if (i != index && inReader[i] && deck[i].entry.value("kind").toString() == kind) {
            loadCard(i, nullptr);
            return;
        }
}

// Lines "place ID" and "remove ID"; the last line about a card wins over
// its deck timing.  "slow CODE MS" (CODE in hex) makes the reader answer
// busy for MS milliseconds before each reply to that command.  Read again whenever the
// file changes.
void Device::State::readControlFile() {
    if (controlPath.empty())
        return;
    const QFileInfo info(QString::fromStdString(controlPath));
    const qint64 stamp = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
    const qint64 size = info.exists() ? info.size() : -1;
    if (stamp == controlStamp && size == controlSize)
        return;
    controlStamp = stamp;
    controlSize = size;
    for (DeckCard &card : deck)
        card.manual = -1;
    slowCommands.clear();
    QFile file(info.filePath());
    // A control file is a few lines; more is not read.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        bool codeOk = false, countOk = false;
        if (words.size() == 3 && words[0] == "slow") {
            const uint code = words[1].toUInt(&codeOk, 16);
            const int count = words[2].toInt(&countOk);
            if (codeOk && countOk && code <= 0xFF && count >= 0 && count <= 60000)
                slowCommands[uint8_t(code)] = count;
            continue;
        }
        if (words.size() != 2 || (words[0] != "place" && words[0] != "remove"))
            continue;
        for (DeckCard &card : deck)
            if (card.id == words[1].toStdString())
                card.manual = words[0] == "place" ? 1 : 0;
    }
}

void Device::State::refreshCards() {
    if (deck.empty())
        return;
    readControlFile();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - loadedAt)
                             .count();
    // Cards that leave go first, so that one arriving in the same place
    // finds it free; the cards that stay keep whatever was written to them.
    std::vector<size_t> arrived;
    for (size_t i = 0; i < deck.size(); ++i) {
        const bool now = deck[i].inReader(ms);
        if (now == inReader[i])
            continue;
        inReader[i] = now;
        if (loud)
            std::fprintf(stderr, "cardsocket-sim: card %s %s\n", deck[i].id.c_str(),
                         now ? "placed" : "removed");
        if (now)
            arrived.push_back(i);
        else
            takeOut(i);
    }
    for (size_t i : arrived)
        loadCard(i, nullptr);
}

bool Device::loadDeckFile(const std::string &path, std::string *error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = "cannot read the file";
        return false;
    }
    return loadDeck(file.readAll().toStdString(), error);
}

Device &device() {
    static Device instance;
    return instance;
}

std::recursive_mutex &libraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

int controlTransfer(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char *data, uint16_t length, unsigned timeout) {
    applyPlugRequest();
    device().state().refreshCards();
    return device().state().control(h, type, request, value, index, data, length, timeout);
}

/* ---- the library's objects ---- */

void addContext(const void *c) {
    device().state().contexts.insert(c);
}
void removeContext(const void *c) {
    device().state().contexts.erase(c);
}
bool openable(uint16_t vid, uint16_t pid) {
    applyPlugRequest();
    device().state().refreshCards();
    return device().present() && vid == 0x072F && pid == 0x90D5;
}
void addHandle(const void *h) {
    device().state().handles.insert(h);
}
void removeHandle(const void *h) {
    auto &s = device().state();
    s.handles.erase(h);
    s.stale.erase(h);
    if (s.claimedBy == h)
        s.claimedBy = nullptr;
}
bool kernelDriverActive() {
    return device().state().kernelDriverActive;
}
void detachKernelDriver() {
    device().state().kernelDriverActive = false;
}
void attachKernelDriver() {
    device().state().kernelDriverActive = true;
}
int claim(const void *h, int iface) {
    auto &s = device().state();
    if (iface != 0) {
        s.violation("claim of interface " + std::to_string(iface));
        return LIBUSB_ERROR_NOT_FOUND;
    }
    if (s.claimResult < 0)
        return s.claimResult;
    if (s.kernelDriverActive) {
        s.violation("claim while the kernel driver is bound");
        return LIBUSB_ERROR_BUSY;
    }
    s.claimedBy = h;
    return 0;
}

void Family::violation(const std::string &what) {
    // Under hostile replies the cards never answered what the host saw, so
    // their expectations of the host's next frame mean nothing; the checks
    // of the transfers themselves stay on.
    if (hostileActive())
        return;
    device().state().violation(what);
}

} // namespace sim
