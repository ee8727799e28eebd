// A trace of every report that goes to the reader and comes back, for
// support: one line each, with the time in milliseconds and the request it
// belongs to.  Personal bytes (kPersonalBytes in protocol.h) are shown only
// as their length unless the full trace was asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace morvek {

class ReportTrace {
  public:
    enum class Mode { Off, Redacted, Full };

    // What the service traces, chosen once at start.
    static void setMode(Mode mode);
    static Mode mode();
    // The line a trace starts with: it says whether personal data follow.
    static const char *firstLine(Mode mode);

    // Lines go to `sink`; by default to standard error, one write each.
    explicit ReportTrace(Mode mode, std::function<void(const std::string &)> sink = {});

    // The request the next reports belong to; an empty `act` for none.
    void setRequest(const std::string &act, const std::string &tflag);
    // A report sent (SET_REPORT) or received (GET_REPORT); `rc` is what the
    // transfer returned.
    void sent(const uint8_t *report, int rc);
    void received(const uint8_t *report, int rc);

  private:
    void writeLine(char direction, const uint8_t *report, int rc, const bool *hidden);

    Mode traceMode;
    std::function<void(const std::string &)> out;
    std::string context;
    // The command the reports in flight belong to.
    uint8_t code = 0;
    bool requestContinues = false;
    bool replyContinues = false;
    // Data bytes of the reply announced, and seen so far.
    size_t replyTotal = 0;
    size_t replySeen = 0;
};

} // namespace morvek
