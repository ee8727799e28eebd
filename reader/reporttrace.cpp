/*
 * Writes one line per HID report exchanged with the reader, hiding personal bytes unless the full
 * mode is set. sent() reads the command code from a frame's first report and decides which request
 * bytes to hide; received() uses that code's rule, the announced length and a running count of
 * data bytes to hide reply data while keeping an APDU status word visible. writeLine() prints the
 * bytes and folds each hidden run into its length. The process-wide mode is stored apart from each
 * instance's own mode.
 */
#include "reporttrace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "protocol.h"

namespace morvek {

namespace {

std::atomic<int> chosenMode{int(ReportTrace::Mode::Off)};

// A page's tag is its own text: it is cut and its control characters
// escaped before it reaches a log line.
constexpr size_t kMaxTagBytes = 64;

// Linear search of the table; an unlisted code gets kAllPersonal, which hides every request
// parameter and every reply byte from byte 3 on.
const PersonalBytes &personalRule(uint8_t code) {
    for (const PersonalBytes &rule : kPersonalBytes)
        if (rule.code == code)
            return rule;
    return kAllPersonal;
}

void hideFrom(bool *hidden, size_t from) {
    for (size_t i = from; i < size_t(kReportSize); ++i)
        hidden[i] = true;
}

// The tag is cut to 64 bytes and stepped back so it does not split a UTF-8 character; control
// bytes, DEL, quote and backslash then become \xHH so the quoted tag cannot break its line, and a
// cut tag ends in three dots.
std::string escaped(const std::string &text) {
    size_t n = text.size() < kMaxTagBytes ? text.size() : kMaxTagBytes;
    // Not in the middle of a UTF-8 sequence.
    while (n > 0 && n < text.size() && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    if (n < text.size())
        out += "...";
    return out;
}

std::string timeOfDay() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Milliseconds within the current second, taken from the epoch count because time_t drops
    // them.
    const long ms = long(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, ms);
    return buf;
}

} // namespace

void ReportTrace::setMode(Mode mode) {
    chosenMode.store(int(mode));
}

ReportTrace::Mode ReportTrace::mode() {
    return Mode(chosenMode.load());
}

const char *ReportTrace::firstLine(Mode mode) {
    return mode == Mode::Full
               ? "cardsocket trace: FULL trace of the reader's reports: personal data (names, "
                 "numbers, photos, track data, UIDs, keys, PINs) are written in clear"
               : "cardsocket trace: the reader's reports, personal data shown only as their "
                 "length";
}

ReportTrace::ReportTrace(Mode mode, std::function<void(const std::string &)> sink)
    : traceMode(mode), out(std::move(sink)) {
    if (!out)
        out = [](const std::string &line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        };
    setRequest(std::string(), std::string());
}

void ReportTrace::setRequest(const std::string &act, const std::string &tflag) {
    context = act.empty() ? std::string("-") : escaped(act) + " _tflag=\"" + escaped(tflag) + '"';
}

void ReportTrace::sent(const uint8_t *report, int rc) {
    bool hidden[kReportSize] = {};
    if (!requestContinues) {
        // The first report of a frame names its command; what comes back
        // until the next frame is that command's reply.
        code = report[kOffCode];
        replyContinues = false;
        const PersonalBytes &rule = personalRule(code);
        if (rule.requestFrom != kNothingPersonal)
            hideFrom(hidden, kOffParams + rule.requestFrom);
    } else if (personalRule(code).requestFrom != kNothingPersonal) {
        // Continuation reports of a command with any personal parameter are hidden whole after the
        // flag byte.
        hideFrom(hidden, kOffFlag + 1);
    }
    // A failed send ends the frame, so the next report sent is read as a new command.
    requestContinues = rc > 0 && report[kOffFlag] == kFlagMore;
    writeLine('>', report, rc, hidden);
}

void ReportTrace::received(const uint8_t *report, int rc) {
    if (rc <= 0) {
        replyContinues = false;
        writeLine('<', nullptr, rc, nullptr);
        return;
    }
    bool hidden[kReportSize] = {};
    const PersonalBytes &rule = personalRule(code);
    const bool personal = rule.replyFrom != kNothingPersonal;
    // Where this report's data begin, and which data byte that is.
    size_t dataAt = 0;
    if (!replyContinues) {
        // A reply with nothing personal gets dataAt 32, so nothing is hidden and nothing is
        // counted.
        dataAt = personal ? rule.replyFrom : size_t(kReportSize);
        size_t total = readLe16(report + kOffLength);
        // A last report announcing more than fits is read as a short reply: with dataAt 5, a
        // length of 0x0105 exceeds 27, so total becomes byte 3 alone, which is 5.
        if (report[kOffFlag] == kFlagLast && total > kReportSize - dataAt)
            total = report[kOffLength];
        replyTotal = total;
        replySeen = 0;
        // A busy or failing status ends the reply after this report, even when more reports are
        // flagged.
        replyContinues = report[kOffFlag] == kFlagMore && report[kOffStatus] == kStatusOk;
    } else {
        dataAt = kOffFlag + 1;
    }
    if (personal) {
        hideFrom(hidden, dataAt);
        // The status word sits at a fixed distance from the end of the
        // data, wherever that falls.
        const size_t fromEnd = rule.statusWordFromEnd;
        for (size_t i = dataAt; fromEnd > 0 && i < size_t(kReportSize); ++i) {
            // index is the data byte's place in the whole reply; with replyTotal 10 and
            // statusWordFromEnd 4, indices 6 and 7 stay shown while the CRC at 8 and 9 stays
            // hidden.
            const size_t index = replySeen + (i - dataAt);
            if (index + fromEnd >= replyTotal && index + fromEnd < replyTotal + 2)
                hidden[i] = false;
        }
    }
    // Counts every position the report holds for data, not only the ones in use.
    replySeen += kReportSize - dataAt;
    writeLine('<', report, rc, hidden);
}

void ReportTrace::writeLine(char direction, const uint8_t *report, int rc, const bool *hidden) {
    std::string line = "cardsocket trace " + timeOfDay() + ' ' + context + ' ' + direction;
    if (report != nullptr) {
        char buf[24];
        for (size_t i = 0; i < size_t(kReportSize);) {
            // Off and Redacted both fold hidden runs; only Full shows every byte.
            if (traceMode != Mode::Full && hidden != nullptr && hidden[i]) {
                size_t n = 0;
                while (i < size_t(kReportSize) && hidden[i]) {
                    ++n;
                    ++i;
                }
                std::snprintf(buf, sizeof buf, " [%zu bytes]", n);
            } else {
                std::snprintf(buf, sizeof buf, " %02X", report[i]);
                ++i;
            }
            line += buf;
        }
    }
    if (rc <= 0)
        line += " (transfer failed: " + std::to_string(rc) + ')';
    line += '\n';
    out(line);
}

} // namespace morvek
