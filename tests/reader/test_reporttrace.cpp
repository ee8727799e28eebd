// The report trace: which bytes of which command and reply it hides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol.h"
#include "reporttrace.h"

using morvek::ReportTrace;

namespace {

// Feeds hand-made reports to ReportTrace in Redacted and Full mode and checks the lines it writes
// to its sink. Redacted keeps report headers, command codes and status words and replaces the
// other bytes with a count, while Full prints every byte. Replies, including continuation reports
// and swipe polls, are masked by the rules of the command sent before them. Step describes one
// report, report builds its bytes from hex, and traced runs a sequence of steps and cuts each line
// down to what follows the request tag.
struct Step {
    char direction;  // '>' sent, '<' received
    const char *hex; // the report's first bytes; the rest are zero
    // The transfer result handed to the trace: 32 for a full report, a negative value for a failed
    // transfer.
    int rc = 32;
};

// Reads pairs of hex digits into a zero-filled report, skipping spaces; a lone trailing digit is
// ignored and anything past the report size is dropped.
std::vector<uint8_t> report(const char *hex) {
    std::vector<uint8_t> out(morvek::kReportSize, 0);
    size_t n = 0;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0' && n < out.size();) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out[n++] = uint8_t(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// The part of each line after the direction mark.
std::vector<std::string> traced(ReportTrace::Mode mode, const std::vector<Step> &steps) {
    std::vector<std::string> lines;
    ReportTrace trace(mode, [&lines](const std::string &line) { lines.push_back(line); });
    // Every line carries request act with tag 7 before its bytes; the cut below relies on that.
    trace.setRequest("act", "7");
    for (const Step &s : steps) {
        const std::vector<uint8_t> r = report(s.hex);
        if (s.direction == '>')
            trace.sent(r.data(), s.rc);
        else
            trace.received(r.data(), s.rc);
    }
    for (std::string &line : lines) {
        // 16 is the length of the searched text, so only the direction mark and what follows
        // remain.
        const size_t at = line.find(" act _tflag=\"7\" ");
        line = at == std::string::npos ? line : line.substr(at + 16);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
    }
    return lines;
}

TEST(ReportTrace, HidesPersonalBytesAndKeepsHeaders) {
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<const char *> redacted; // expected start of each line
    };
    // In the redacted lines, shown bytes plus the bracketed count make up the 32-byte report: the
    // M1 key line keeps 8 header bytes and hides 24.
    const Case cases[] = {
        {"M1 key",
         {{'>', "02 08 00 09 00 44 60 01 A1 B2 C3 D4 E5 F6 0B"}, {'<', "02 02 00 00"}},
         {"> 02 08 00 09 00 44 60 01 [24 bytes]", "< 02 02 00 00 00 00"}},
        {"contact APDU: data field and response data hidden, status word kept",
         {{'>', "02 08 00 0C 00 72 01 00 00 20 00 00 04 31 32 33 34 5D"},
          {'<', "02 02 00 06 00 DE AD BE EF 90 00"}},
         {"> 02 08 00 0C 00 72 01 00 00 20 00 00 04 [19 bytes]",
          "< 02 02 00 06 00 [4 bytes] 90 00 [21 bytes]"}},
        {"APDU reply over two reports: the status word in the second",
         {{'>', "02 08 00 08 00 72 01 00 00 B2 01 0C 00 C4"},
          {'<', "82 02 00 1E 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 "
                "17 18 19 1A 1B"},
          {'<', "02 1C 6A 82"}},
         // The check byte goes with the field it follows, present or not.
         {"> 02 08 00 08 00 72 01 00 00 B2 01 0C 00 [19 bytes]", "< 82 02 00 1E 00 [27 bytes]",
          "< 02 [1 bytes] 6A 82 [28 bytes]"}},
        {"contactless APDU: data from byte 7, the card's CRC after the status word",
         {{'>', "02 08 00 08 00 86 00 00 00 B0 00 00 02 3C"},
          {'<', "02 02 00 06 00 00 00 AB CD 90 00 5E 3F"}},
         {"> 02 08 00 08 00 86 00 00 00 B0 00 00 02 [19 bytes]",
          "< 02 02 00 06 00 00 00 [2 bytes] 90 00 [21 bytes]"}},
        {"contactless APDU reply over two reports",
         {{'>', "02 08 00 08 00 86 00 00 00 B2 01 0C 00 C4"},
          {'<', "82 02 00 1E 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 "
                "15 16 17 18 19"},
          {'<', "02 1A 90 00 5E 3F"}},
         {"> 02 08 00 08 00 86 00 00 00 B2 01 0C 00 [19 bytes]",
          "< 82 02 00 1E 00 00 00 [25 bytes]", "< 02 [1 bytes] 90 00 [28 bytes]"}},
        {"memory write over two reports",
         {{'>', "82 08 00 2D 00 63 00 00 28 00 11 22 33 44"},
          {'>', "02 55 66 77"},
          {'<', "02 02 00 00"}},
         {"> 82 08 00 2D 00 63 00 00 28 00 [22 bytes]", "> 02 [31 bytes]", "< 02 02 00 00 00"}},
        {"unknown command: everything after its code and the status",
         {{'>', "02 08 00 02 00 EE 55 B9"}, {'<', "02 02 00 01 7F"}},
         {"> 02 08 00 02 00 EE [26 bytes]", "< 02 02 00 [29 bytes]"}},
        {"version: nothing personal",
         {{'>', "02 08 00 01 00 10 19"}, {'<', "02 02 00 03 00 56 52 31"}},
         {"> 02 08 00 01 00 10 19", "< 02 02 00 03 00 56 52 31 00"}},
        {"swipe polls belong to the swipe read",
         {{'>', "02 08 00 02 00 30 02 05 3F"},
          {'<', "02 02 16 00"},
          {'<', "02 02 00 05 00 3B 31 32 33 3F"}},
         {"> 02 08 00 02 00 30 02 05 3F", "< 02 02 16 00 00 [27 bytes]",
          "< 02 02 00 05 00 [27 bytes]"}},
        {"identity-card read: every further report is data",
         {{'>', "02 08 00 01 00 B4 BD"}, {'<', "82 02 00 0F 05 4B 6D D5 8B"}, {'<', "82 4B 6D"}},
         {"> 02 08 00 01 00 B4 BD", "< 82 02 00 0F 05 [27 bytes]", "< 82 [31 bytes]"}},
        {"failed transfer",
         {{'>', "02 08 00 01 00 B0 B9"}, {'<', "", -4}},
         {"> 02 08 00 01 00 B0 B9", "< (transfer failed: -4)"}},
    };
    for (const Case &c : cases) {
        // Each case runs twice, once per mode, on a fresh trace.
        const std::vector<std::string> redacted = traced(ReportTrace::Mode::Redacted, c.steps);
        const std::vector<std::string> full = traced(ReportTrace::Mode::Full, c.steps);
        ASSERT_EQ(redacted.size(), c.redacted.size()) << c.what;
        ASSERT_EQ(full.size(), c.steps.size()) << c.what;
        for (size_t i = 0; i < redacted.size(); ++i) {
            // rfind from position 0 matches only at the start, so this is a prefix test and the
            // line may hold more.
            EXPECT_EQ(redacted[i].rfind(c.redacted[i], 0), 0u)
                << c.what << "\n  got      " << redacted[i] << "\n  expected " << c.redacted[i];
            // The full trace hides nothing: every byte given is there.
            const std::string given = c.steps[i].hex;
            // A failed transfer carries no bytes, so there is nothing to look for.
            if (!given.empty()) {
                // Trailing spaces are trimmed from the given hex before the search.
                EXPECT_NE(full[i].find(given.substr(0, given.find_last_not_of(' ') + 1)),
                          std::string::npos)
                    << c.what << ": " << full[i];
            }
            EXPECT_EQ(full[i].find("bytes]"), std::string::npos) << c.what << ": " << full[i];
        }
    }
}

TEST(ReportTrace, PageTagCannotForgeALine) {
    std::vector<std::string> lines;
    ReportTrace trace(ReportTrace::Mode::Redacted,
                      [&lines](const std::string &line) { lines.push_back(line); });
    // A tag with a newline, a quote, a backslash and 100 more characters.
    trace.setRequest("beep", "a\n\"b\\" + std::string(100, 'x'));
    const std::vector<uint8_t> r = report("02 08 00 02 00 B2 32 8A");
    trace.sent(r.data(), 32);
    ASSERT_EQ(lines.size(), 1u);
    // The three characters appear as \x escapes, and the tag is cut after 64 characters, the first
    // 5 plus 59 x, followed by "...".
    EXPECT_NE(lines[0].find(" beep _tflag=\"a\\x0A\\x22b\\x5C" + std::string(59, 'x') + "...\" > "),
              std::string::npos)
        << lines[0];
    // The only newline is the one that ends the line, so the tag cannot start a second line.
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
}

TEST(ReportTrace, EveryRowOfTheTableIsOneCode) {
    // Compares every pair of rows once by their code.
    for (size_t i = 0; i < std::size(morvek::kPersonalBytes); ++i)
        for (size_t j = i + 1; j < std::size(morvek::kPersonalBytes); ++j)
            EXPECT_NE(morvek::kPersonalBytes[i].code, morvek::kPersonalBytes[j].code)
                << i << " " << j;
}

} // namespace
