// The identity-card read's failures through the handler: the driver tells
// the step that failed and its result, the reply's text comes from the
// table of results with that result filled in.
#include <gtest/gtest.h>

#include <functional>

#include "idcard_family.h"
#include "processor_fixture.h"

namespace {

class IdCardHandler : public ProcessorTest {
  protected:
    static sim::IdCardFamily &virtualCard() { return sim::device().family<sim::IdCardFamily>(); }
};

TEST_F(IdCardHandler, AFailedReadNamesTheStepAndItsResult) {
    struct Row {
        const char *what;
        std::function<void()> arrange;
        const char *msg;
    };
    const Row rows[] = {
        {"no card", [] { virtualCard().card.reset(); }, "身份证寻卡失败，返回值 t_nRe = -2"},
        {"select rejected", [] { virtualCard().selectStatus = 0x01; },
         "身份证选卡失败，返回值 t_nRe = -2"},
        {"read too short for the text block",
         [] { virtualCard().fingerprintReadData = sim::Bytes(100, 0x20); },
         "身份证读卡失败，返回值 t_nRe = 100"},
    };
    for (const Row &r : rows) {
        // Each row on a reader opened afresh.
        p.readerLeft();
        openWithDeck(R"({"reader":{},"cards":[{"kind":"idcard"}]})");
        r.arrange();
        const QJsonObject reply = ask(R"({"_act":"readIDCardEX","_tflag":"t"})");
        EXPECT_EQ(reply.value("success").toInt(), -23) << r.what;
        EXPECT_EQ(reply.value("msg").toString().toStdString(), r.msg) << r.what;
        EXPECT_EQ(reply.value("_tflag").toString(), "t") << r.what;
        EXPECT_FALSE(reply.contains("name")) << r.what;
    }
}

} // namespace
