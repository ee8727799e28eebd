// A page's session with each memory card family through the running service.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

class MemCards : public ::testing::Test {
  protected:
    void SetUp() override {
        service = std::make_unique<Service>(testsupport::deckPath("memcards.json"));
        ASSERT_TRUE(service->started()) << service->standardError().toStdString();
        ASSERT_TRUE(page.connectTo());
        ASSERT_EQ(call(R"({"_act":"open"})").value("success").toInt(), 0);
    }
    void TearDown() override {
        testsupport::spin(100);
        const QByteArray err = service->standardError();
        EXPECT_FALSE(err.contains("host error")) << err.toStdString();
    }
    QJsonObject call(const QString &request, int timeoutMs = 5000) {
        return page.request(request, timeoutMs);
    }
    // Checks status, message and data (absent when `data` is empty).
    void expect(const QString &request, int success, const char *msg, const QString &data = {}) {
        const QJsonObject r = call(request);
        EXPECT_EQ(r.value("success").toInt(), success) << request.toStdString();
        EXPECT_EQ(r.value("msg").toString(), QString::fromUtf8(msg)) << request.toStdString();
        EXPECT_EQ(r.value("data").toString(), data) << request.toStdString();
        EXPECT_EQ(r.contains("data"), !data.isEmpty()) << request.toStdString();
    }
    std::unique_ptr<Service> service;
    Client page;
};

TEST_F(MemCards, MifareClassicSession) {
    expect(R"({"_act":"cardm1Read","addr":4})", -21, "M1卡读卡失败");
    expect(R"({"_act":"cardm1Find"})", 0, "M1卡寻卡成功", "A1B2C3D4");
    expect(R"({"_act":"cardm1Auth","addr":7,"key":"FFFFFFFFFFFF","keyType":"a"})", -1,
           "keyType入参不对");
    expect(R"({"_act":"cardm1Auth","addr":256,"key":"FFFFFFFFFFFF","keyType":"A"})", -14,
           "M1卡PIN认证失败");
    expect(R"({"_act":"cardm1Auth","addr":"7","key":"B0B1B2B3B4B5","keyType":"B"})", 0,
           "M1卡PIN认证成功");
    expect(R"({"_act":"cardm1Write","addr":260,"data":"00112233445566778899AABBCCDDEEFF"})", 0,
           "M1卡写卡成功");
    expect(R"({"_act":"cardm1Read","addr":4})", 0, "M1卡读卡成功",
           "00112233445566778899AABBCCDDEEFF");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "100");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"4294967295"})", 0, "M1卡初始化值成功");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "4294967295");
    expect(R"({"_act":"cardm1NumAdd","addr":5,"numValue":1})", -21, "M1卡增值失败");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"-1"})", -14, "M1卡初始化值失败");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"99999999999999999999"})", -14,
           "M1卡初始化值失败");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":100})", 0, "M1卡初始化值成功");
    expect(R"({"_act":"cardm1NumDe","addr":5,"numValue":95})", 0, "M1卡减值成功");
    expect(R"({"_act":"cardm1NumDe","addr":5,"numValue":6})", -14, "M1卡减值失败");
    expect(R"({"_act":"cardm1NumAdd","addr":5,"numValue":2147483648})", 0, "M1卡增值成功");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "2147483653");
    expect(R"({"_act":"cardm1NumRead","addr":4})", -14, "M1卡读值失败");

    testsupport::spin(100);
    EXPECT_TRUE(service->standardOutput().contains("M1 卡 获取UID成功,UID:A1B2C3D4\n"));
}

} // namespace
