/*
 * Simulates the magnetic-stripe head. A swipe read either answers at once with track data or opens
 * a wait. While the wait is open, unsolicited() answers each unasked report read with "not swiped"
 * until the deck's delay has passed, and then with the data. loadCard takes the tracks, delay and
 * settings from a deck entry. Settings bytes 2 and 3 shape what swipeData returns, and reset and
 * removeCard take the card away.
 */
#include "magstripe_family.h"

namespace sim {

namespace {

constexpr uint8_t kCmdSwipeRead = 0x30;
constexpr uint8_t kCmdReadSettings = 0x3E;
constexpr uint8_t kCmdSetSettings = 0x3F;
constexpr uint8_t kCmdEndWait = 0xB3;

constexpr uint8_t kNotSwiped = 0x16;

// The head's "no card swiped yet" answer is a general reply whose status is neither ok nor fail. A
// swipe read that opens a wait returns it, and so does every poll before the swipe time.
Reports notSwiped() {
    return generalReply(kNotSwiped);
}

} // namespace

// Entries of another kind leave the card in place. The settings and the host counters survive
// removal, so a later card without its own settings keeps the current ones.
void MagstripeFamily::removeCard(const QJsonObject &json) {
    if (json.value("kind").toString() != QLatin1String("magstripe"))
        return;
    tracks.clear();
    cardPresent = false;
    swipeDelayMs = 0;
}

// Unlike removeCard, this also restores the default settings, zeroes the host counters and closes
// any open wait, so unsolicited() stops answering.
void MagstripeFamily::reset() {
    const uint8_t defaults[4] = {0xA5, 0x04, 0x00, 0x00};
    std::copy(std::begin(defaults), std::end(defaults), settings);
    tracks.clear();
    cardPresent = false;
    swipeDelayMs = 0;
    waits = polls = waitsEnded = 0;
    waiting = false;
    failNextPoll = false;
}

Bytes MagstripeFamily::swipeData(int selection) const {
    // A selection outside 1-4 leaves this empty, so the result is at most the carriage return. For
    // example, selection 4 with track 2 ";123?", no track 3, and settings bytes 2 and 3 nonzero
    // gives "123\r".
    std::vector<int> wanted;
    if (selection >= 1 && selection <= 3)
        wanted.push_back(selection);
    else if (selection == 4)
        wanted = {2, 3};
    Bytes out;
    for (int t : wanted) {
        const auto it = tracks.find(t);
        if (it == tracks.end())
            continue;
        std::string text = it->second;
        // Content 1 and 2 leave out the start and end sentinels.
        if (settings[2] != 0 && text.size() >= 2)
            text = text.substr(1, text.size() - 2);
        out.insert(out.end(), text.begin(), text.end());
    }
    // One carriage return follows all the tracks, not one per track.
    if (settings[3] != 0)
        out.push_back('\r');
    return out;
}

bool MagstripeFamily::unsolicited(Reports &reply) {
    // With no wait open this returns false and leaves reply as it was.
    if (!waiting)
        return false;
    ++polls;
    // The injected failure is used up, but the wait stays open, so the next poll goes on normally.
    if (failNextPoll) {
        failNextPoll = false;
        reply = generalReply(kStatusFail);
        return true;
    }
    // With no card the wait never ends on its own; only an end-of-wait command or reset closes it.
    if (!cardPresent || Clock::now() < swipeAt) {
        reply = notSwiped();
        return true;
    }
    // The wait closes when the data is delivered, so later report reads return false here.
    waiting = false;
    reply = generalReply(kStatusOk, swipeData(waitTracks));
    return true;
}

bool MagstripeFamily::handle(const Frame &frame, Reports &reply) {
    switch (frame.code()) {
    case kCmdSwipeRead:
        // Three body bytes under a length field of 2.
        if (frame.lengthField() != 2 ||
            frame.at(8) != uint8_t(frame.at(1) ^ frame.at(2) ^ frame.at(3) ^ frame.at(4) ^
                                   frame.at(5) ^ frame.at(6) ^ frame.at(7))) {
            violation("swipe read is not 02 08 00 02 00 30 tracks timeout check");
            reply = generalReply(kStatusFail);
            return true;
        }
        // Only well-formed swipe reads count. Byte 6 is the track selection that later polls pass
        // to swipeData.
        ++waits;
        waitTracks = frame.at(6);
        // A present card with no delay is read at once and opens no wait. Otherwise swipeAt is set
        // from now, so with swipeDelayMs 3000 the first poll at or after 3 s gets the data.
        if (cardPresent && swipeDelayMs == 0) {
            waiting = false;
            reply = generalReply(kStatusOk, swipeData(waitTracks));
            return true;
        }
        waiting = true;
        swipeAt = Clock::now() + std::chrono::milliseconds(swipeDelayMs);
        reply = notSwiped();
        return true;
    // A well-formed end-of-wait always closes the wait, but only a code byte of 2 at offset 6 is
    // counted. This command and its failure use the short reply form.
    case kCmdEndWait:
        if (frame.lengthField() != 2 || !frame.generalRuleHolds()) {
            violation("end of swipe wait with a bad length or check byte");
            reply = shortReply(kStatusFail);
            return true;
        }
        if (frame.at(6) == 2)
            ++waitsEnded;
        waiting = false;
        reply = shortReply(kStatusOk);
        return true;
    case kCmdReadSettings:
        if (frame.lengthField() != 1 || !frame.generalRuleHolds()) {
            violation("settings read is not 02 08 00 01 00 3E 37");
            reply = generalReply(kStatusFail);
            return true;
        }
        reply = generalReply(kStatusOk, Bytes(std::begin(settings), std::end(settings)));
        return true;
    case kCmdSetSettings:
        if (frame.lengthField() != 5 || !frame.generalRuleHolds()) {
            violation("settings write with a bad length or check byte");
            reply = generalReply(kStatusFail);
            return true;
        }
        // Bytes 6-9 become the settings exactly as sent.
        for (size_t i = 0; i < 4; ++i)
            settings[i] = frame.at(6 + i);
        reply = generalReply(kStatusOk);
        return true;
    default:
        return false;
    }
}

/*
 * Deck entry:
 *   {"kind": "magstripe", "swipeDelayMs": 3000, "settings": "A5040000",
 *    "tracks": {"1": "%B6222...^NAME^...?", "2": ";6222...=...?", "3": ";...?"}}
 */
bool MagstripeFamily::loadCard(const QJsonObject &json, std::string *error) {
    // Entries of another kind return false with error untouched.
    if (json.value("kind").toString() != QLatin1String("magstripe"))
        return false;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "magstripe card: " + why;
        return false;
    };
    const int delay = json.value("swipeDelayMs").toInt(0);
    if (delay < 0)
        return fail("swipeDelayMs is negative");
    // The settings are copied before the track keys are checked, so an entry rejected for a track
    // key still leaves its settings applied.
    if (json.contains("settings")) {
        const QByteArray s = QByteArray::fromHex(json.value("settings").toString().toLatin1());
        if (s.size() != 4)
            return fail("settings are not 4 bytes");
        std::copy(s.begin(), s.end(), settings);
    }
    const QJsonObject t = json.value("tracks").toObject();
    for (auto it = t.begin(); it != t.end(); ++it) {
        // Keys are track numbers as text. A key that is not a number converts to 0 and is
        // rejected.
        const int n = it.key().toInt();
        if (n < 1 || n > 3)
            return fail("no track " + it.key().toStdString());
        tracks[n] = it.value().toString().toStdString();
    }
    // The delay and presence take effect only after every check has passed.
    swipeDelayMs = delay;
    cardPresent = true;
    return true;
}

} // namespace sim
