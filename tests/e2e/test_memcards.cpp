// A page's session with each memory card family through the running service.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

// Each test starts its own service on the memcards.json deck and connects one page that opens the
// reader. Each test is then one ordered session, so every step depends on the card state left by
// the steps before it.
class MemCards : public ::testing::Test {
  protected:
    void SetUp() override {
        service = std::make_unique<Service>(testsupport::deckPath("memcards.json"));
        // ASSERT in SetUp skips the test body if the service failed to start, and prints its
        // standard error.
        ASSERT_TRUE(service->started()) << service->standardError().toStdString();
        ASSERT_TRUE(page.connectTo());
        ASSERT_EQ(call(R"({"_act":"open"})").value("success").toInt(), 0);
    }
    void TearDown() override {
        // A short spin lets late output reach standard error before it is checked.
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
        // A missing "data" key reads as an empty string, so only this check tells an absent key
        // from a present but empty one.
        EXPECT_EQ(r.contains("data"), !data.isEmpty()) << request.toStdString();
    }
    // Members are destroyed in reverse order, so the page disconnects before the service is torn
    // down.
    std::unique_ptr<Service> service;
    Client page;
};

TEST_F(MemCards, MifareClassicSession) {
    // A read before any card has been found fails with -21.
    expect(R"({"_act":"cardm1Read","addr":4})", -21, "M1卡读卡失败");
    expect(R"({"_act":"cardm1Find"})", 0, "M1卡寻卡成功", "A1B2C3D4");
    // A lowercase keyType is refused as a bad parameter (-1); the uppercase "A" and "B" are
    // accepted below.
    expect(R"({"_act":"cardm1Auth","addr":7,"key":"FFFFFFFFFFFF","keyType":"a"})", -1,
           "keyType入参不对");
    // Block 256 is refused with -14.
    expect(R"({"_act":"cardm1Auth","addr":256,"key":"FFFFFFFFFFFF","keyType":"A"})", -14,
           "M1卡PIN认证失败");
    // A block number given as the string "7" is accepted just like a number.
    expect(R"({"_act":"cardm1Auth","addr":"7","key":"B0B1B2B3B4B5","keyType":"B"})", 0,
           "M1卡PIN认证成功");
    // A block number past 255 is refused, not wrapped onto block 4.
    expect(R"({"_act":"cardm1Write","addr":260,"data":"00112233445566778899AABBCCDDEEFF"})", -14,
           "M1卡写卡失败");
    // Data with spaces in it, and only eight bytes, is refused.
    expect(R"({"_act":"cardm1Write","addr":4,"data":"11 22 33 44 55 66 77 88"})", -14,
           "M1卡写卡失败");
    // Block 4 starts as all zeros in this deck.
    expect(R"({"_act":"cardm1Read","addr":4})", 0, "M1卡读卡成功",
           "00000000000000000000000000000000");
    expect(R"({"_act":"cardm1Write","addr":4,"data":"00112233445566778899AABBCCDDEEFF"})", 0,
           "M1卡写卡成功");
    expect(R"({"_act":"cardm1Read","addr":4})", 0, "M1卡读卡成功",
           "00112233445566778899AABBCCDDEEFF");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "100");
    // numInit accepts the string "4294967295", which is 2^32 - 1, and the next read returns it
    // unchanged.
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"4294967295"})", 0, "M1卡初始化值成功");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "4294967295");
    // Adding 1 to 4294967295 would pass 32 bits, so the add fails with -21.
    expect(R"({"_act":"cardm1NumAdd","addr":5,"numValue":1})", -21, "M1卡增值失败");
    // Negative values and a 20-digit value are both refused.
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"-1"})", -14, "M1卡初始化值失败");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":"99999999999999999999"})", -14,
           "M1卡初始化值失败");
    expect(R"({"_act":"cardm1NumInit","addr":5,"numInit":100})", 0, "M1卡初始化值成功");
    // 100 - 95 leaves 5; the next step, 5 - 6, would go below zero and is refused.
    expect(R"({"_act":"cardm1NumDe","addr":5,"numValue":95})", 0, "M1卡减值成功");
    expect(R"({"_act":"cardm1NumDe","addr":5,"numValue":6})", -14, "M1卡减值失败");
    // 5 + 2147483648 (2^31) = 2147483653. The sum is above the signed 32-bit range but still
    // accepted.
    expect(R"({"_act":"cardm1NumAdd","addr":5,"numValue":2147483648})", 0, "M1卡增值成功");
    expect(R"({"_act":"cardm1NumRead","addr":5})", 0, "M1卡读值成功", "2147483653");
    // A value read on block 4, which was written as plain data above, fails with -14.
    expect(R"({"_act":"cardm1NumRead","addr":4})", -14, "M1卡读值失败");

    // The UID goes into the reply only.
    testsupport::spin(100);
    EXPECT_FALSE(service->standardOutput().contains("A1B2C3D4"));
}

TEST_F(MemCards, Iso15693Session) {
    expect(R"({"_act":"card15693Find"})", 0, "15693卡寻卡成功", "E004015012345678");
    // Block 259 is refused with -14.
    expect(R"({"_act":"card15693Read","addr":259})", -14, "15693读卡失败");
    expect(R"({"_act":"card15693Read","addr":3})", 0, "1593读卡成功", "A1A2A3A4");
    // A string block number works, and the two-byte "CAFE" fills the four-byte block with zeros,
    // so it reads back as "CAFE0000".
    expect(R"({"_act":"card15693Write","addr":"4","data":"CAFE"})", 0, "1593写卡成功");
    expect(R"({"_act":"card15693Read","addr":4})", 0, "1593读卡成功", "CAFE0000");
    expect(R"({"_act":"card15693Lock","addr":4})", 0, "15693锁定块成功");
    // Once block 4 is locked, both writing it and locking it again fail with -21.
    expect(R"({"_act":"card15693Write","addr":4,"data":"00000000"})", -21, "1593写卡失败");
    expect(R"({"_act":"card15693Lock","addr":4})", -21, "15693锁定块失败");
    // AFI can be written and then locked; after that, writing it again fails. DSFID follows the
    // same pattern with a second lock.
    expect(R"({"_act":"card15693WriteAFI","afidsiddata":16})", 0, "1593写AFI成功");
    expect(R"({"_act":"card15693LockAFI"})", 0, "15693锁AFI成功");
    expect(R"({"_act":"card15693WriteAFI","afidsiddata":17})", -21, "1593写AFI失败");
    expect(R"({"_act":"card15693WriteDSFID","afidsiddata":"2"})", 0, "1593写DSFID成功");
    expect(R"({"_act":"card15693LockDSFID"})", 0, "15693锁DSFID成功");
    expect(R"({"_act":"card15693LockDSFID"})", -21, "15693锁DSFID失败");
    expect(R"({"_act":"card15693Info"})", 0, "获取15693卡信息成功", "0F78563412500104E002101B0301");
    expect(R"({"_act":"card15693Read","addr":28})", -21, "15693读卡失败");
}

TEST_F(MemCards, Sle4442AndSle4428Session) {
    // The type must be "4442" or "4428"; "4443" and a missing type both get -1.
    expect(R"({"_act":"card44PowerOn","type":"4443"})", -1, "4442 4428 卡类型入参错误");
    expect(R"({"_act":"card44PowerOn"})", -1, "4442 4428 卡类型入参错误");
    // Power-on returns the same four bytes that a read of offset 0, size 4 returns below.
    expect(R"({"_act":"card44PowerOn","type":"4442"})", 0, "4442卡上电成功", "A2131091");
    // Offset 200 plus size 100 runs to byte 300, and the read is refused with -14.
    expect(R"({"_act":"card44Read","type":"4442","offset":200,"size":100})", -14, "4442卡读卡失败");
    expect(R"({"_act":"card44Read","type":"4442","offset":0,"size":4})", 0, "4442卡读卡成功",
           "A2131091");
    // Writing before the PIN has been verified fails with -20.
    expect(R"({"_act":"card44Write","type":"4442","offset":64,"size":2,"data":"CAFE"})", -20,
           "4442卡写卡失败");
    // A wrong PIN fails with -21 and lowers the remaining count to "2"; the correct PIN brings it
    // back to "3".
    expect(R"({"_act":"card44AuthPIN","type":"4442","key":"000000"})", -21, "4442卡认证PIN卡失败");
    expect(R"({"_act":"card44AuthNum","type":"4442"})", 0, "4442卡获取PIN剩余认证数次成功", "2");
    expect(R"({"_act":"card44AuthPIN","type":"4442","key":"FFFFFF"})", 0, "4442卡认证PIN成功");
    expect(R"({"_act":"card44AuthNum","type":"4442"})", 0, "4442卡获取PIN剩余认证数次成功", "3");
    expect(R"({"_act":"card44Write","type":"4442","offset":64,"size":2,"data":"CAFE"})", 0,
           "4442卡写卡成功");
    // Reading 3 bytes at offset 64 gives the two bytes just written, CAFE, followed by the
    // untouched FF.
    expect(R"({"_act":"card44Read","type":"4442","offset":64,"size":3})", 0, "4442卡读卡成功",
           "CAFEFF");
    expect(R"({"_act":"card44ReadePro","type":"4442","offset":0,"size":4})", 0, "4442卡读卡成功",
           "00010101");
    // card44ReadePro at offset 30, size 3 is refused, while offset 0, size 4 succeeds.
    expect(R"({"_act":"card44ReadePro","type":"4442","offset":30,"size":3})", -14,
           "4442卡读卡失败");
    expect(R"({"_act":"card44WritePro","type":"4442","offset":1,"size":1,"data":"13"})", 0,
           "4442卡写卡成功");
    // After card44WritePro with "13" at offset 1, the entry for byte 1 reads 00 instead of 01.
    expect(R"({"_act":"card44ReadePro","type":"4442","offset":0,"size":3})", 0, "4442卡读卡成功",
           "000001");
    expect(R"({"_act":"card44EditPIN","type":"4442","key":"123456"})", 0, "4442卡修改PIN成功");
    expect(R"({"_act":"card44PowerOff","type":"4442"})", 0, "4442卡下电成功");

    expect(R"({"_act":"card44PowerOn","type":"4428"})", 0, "4428卡上电成功", "92231091");
    // On the 4428, changing the PIN before verifying it fails with -21.
    expect(R"({"_act":"card44EditPIN","type":"4428","key":"1234"})", -21, "4428卡修改PIN失败");
    expect(R"({"_act":"card44AuthPIN","type":"4428","key":"FFFF"})", 0, "4428卡认证PIN成功");
    // A size given as the string "2" is accepted; offset 1000 is valid on this card.
    expect(R"({"_act":"card44Write","type":"4428","offset":1000,"size":"2","data":"0102"})", 0,
           "4428卡写卡成功");
    expect(R"({"_act":"card44Read","type":"4428","offset":1000,"size":2})", 0, "4428卡读卡成功",
           "0102");
    // 1000 + 25 is refused with -14, while 1000 + 2 passed above.
    expect(R"({"_act":"card44Read","type":"4428","offset":1000,"size":25})", -14, "4428卡读卡失败");
    // After the successful PIN check, the 4428 reports "8" tries left.
    expect(R"({"_act":"card44AuthNum","type":"4428"})", 0, "4428卡获取PIN剩余认证数次成功", "8");
    expect(R"({"_act":"card44PowerOff","type":"4428"})", 0, "4428卡下电成功");
}

TEST_F(MemCards, MagneticStripeSession) {
    expect(R"({"_act":"scardSet","outType":0,"mgNum":2,"outInfo":0,"appendEnter":1})", 0,
           "设置磁条卡成功");
    // scardGet describes the settings as ';'-joined text. This text comes from outType 0, mgNum 2,
    // outInfo 0 and appendEnter 1.
    expect(R"({"_act":"scardGet"})", 0, "磁条卡读取设置成功", "主动输出;磁道2;全部输出;换行输出");
    // outType given as the string "9" is accepted and gives the same first part as outType 1
    // below; mgNum 0 leaves the track part out, so only three parts remain.
    expect(R"({"_act":"scardSet","outType":"9","mgNum":0,"outInfo":0,"appendEnter":0})", 0,
           "设置磁条卡成功");
    expect(R"({"_act":"scardGet"})", 0, "磁条卡读取设置成功", "被动输出;全部输出;不换行输出");
    expect(R"({"_act":"scardSet","outType":1,"mgNum":4,"outInfo":2,"appendEnter":0})", 0,
           "设置磁条卡成功");
    expect(R"({"_act":"scardGet"})", 0, "磁条卡读取设置成功",
           "被动输出;磁道2/3;只输出数据;不换行输出");

    // The card is swiped 1.5 s after each wait begins.
    expect(R"({"_act":"scardRead","outTime":0,"mgNum":2})", -4, "磁条卡刷卡失败");
    QElapsedTimer timer;
    timer.start();
    // Right after this step's call, a wait with outTime 0 fails at once with -4. With outTime 1
    // the read ends with -2 after about 1 s, before the swipe that comes at 1.5 s.
    expect(R"({"_act":"scardRead","outTime":1,"mgNum":2})", -2, "磁条卡刷卡失败");
    EXPECT_GE(timer.elapsed(), 900);
    // outType is set back to 0 before the read that actually waits for the swipe.
    expect(R"({"_act":"scardSet","outType":0,"mgNum":2,"outInfo":0,"appendEnter":0})", 0,
           "设置磁条卡成功");
    timer.restart();
    // outTime given as the string "5"; the 10 s reply timeout is longer than the 5 s wait.
    const QJsonObject r = call(R"({"_act":"scardRead","outTime":"5","mgNum":4})", 10000);
    EXPECT_EQ(r.value("success").toInt(), 0);
    EXPECT_EQ(r.value("msg").toString(), QStringLiteral("磁条卡刷卡成功"));
    EXPECT_EQ(r.value("data").toString(), QStringLiteral("3B3132333F3B3435363F"));
    // The reply cannot come before the swipe at 1.5 s; 1400 ms allows for timer jitter.
    EXPECT_GE(timer.elapsed(), 1400);
}

} // namespace
