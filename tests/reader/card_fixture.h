// What the card-family driver tests share: a driver opened on a fresh
// virtual reader, and the sent frames as bytes or hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contact_family.h"
#include "family.h"
#include "morvekcard.h"
#include "simreader.h"
#include "typea_family.h"

namespace cardtest {

inline sim::Bytes bytes(std::initializer_list<int> list) {
    sim::Bytes v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

inline sim::Bytes hexBytes(const char *text) {
    sim::Bytes out;
    EXPECT_TRUE(sim::parseHex(QString::fromLatin1(text), &out)) << text;
    return out;
}

inline std::string toHex(const sim::Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b)
        s += digits[x >> 4], s += digits[x & 15];
    return s;
}

// The first `n` bytes of a sent report.
inline sim::Bytes head(const sim::Report &r, size_t n) {
    return sim::Bytes(r.begin(), r.begin() + long(n));
}

// The first `n` bytes of a report as upper-case hex text.
inline std::string hexOf(const sim::Report &r, size_t n = 32) {
    return toHex(head(r, std::min(n, r.size())));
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
    // A deck of these card entries (JSON objects, comma separated).
    void deck(const char *cardsJson) {
        loadDeck(std::string(R"({"reader":{},"cards":[)") + cardsJson + "]}");
    }
    void loadDeck(const std::string &json) {
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(json, &error)) << error;
        sim::device().clearLog();
    }
    static sim::ContactFamily &contact() { return sim::device().family<sim::ContactFamily>(); }
    static sim::TypeAFamily &typeA() { return sim::device().family<sim::TypeAFamily>(); }
    static std::vector<sim::Report> sent() { return sim::device().sentReports(); }
    static size_t sentCount() { return sim::device().sentReports().size(); }
    static std::string lastSent(size_t n = 32) {
        const auto s = sent();
        return s.empty() ? std::string() : hexOf(s.back(), n);
    }

    morvekCard card;
    // The family modules are tested through the link the driver opened.
    morvek::ReaderLink &link = card.link();
};

} // namespace cardtest
