// What the card-family driver tests share: an open reader on a fresh virtual
// reader, and the sent frames as hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "family.h"
#include "morvekcard.h"
#include "simreader.h"

namespace cardtest {

// The first `n` bytes of a report as upper-case hex text.
inline std::string hexOf(const sim::Report &r, size_t n = 32) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n && i < r.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", r[i]);
        s += buf;
    }
    return s;
}

// A whole report: the frame's bytes as hex, zero bytes after them.
inline std::string padded(const std::string &frameHex) {
    return frameHex + std::string(64 - frameHex.size(), '0');
}

class CardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::device().reset();
        ASSERT_EQ(card.morvek_USB_Open("USB"), 0);
        card.setBusyWaitMs(1);
        sim::device().clearLog();
    }
    void TearDown() override {
        std::string s;
        for (const auto &v : sim::device().violations())
            s += v + "\n";
        EXPECT_TRUE(s.empty()) << s;
    }
    void loadDeck(const std::string &json) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(json, &error)) << error;
        sim::device().clearLog();
    }
    static size_t sentCount() { return sim::device().sentReports().size(); }
    static std::string lastSent(size_t n = 32) {
        const auto sent = sim::device().sentReports();
        return sent.empty() ? std::string() : hexOf(sent.back(), n);
    }
    morvekCard card;
};

} // namespace cardtest
