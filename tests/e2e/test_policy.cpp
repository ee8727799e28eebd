// The access policy as a page and an administrator meet it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

class PolicyTest : public ::testing::Test {
  protected:
    // Starts the service under a policy file with `content` (none when null).
    void start(const char *content) {
        QString path = dir.filePath("policy.json");
        if (content != nullptr) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        service = std::make_unique<Service>(testsupport::deckPath("empty.json"),
                                            QStringList{"CARDSOCKET_POLICY=" + path});
        ASSERT_TRUE(service->started());
    }
    static bool answers(Client &c) {
        return c.request("{\"_act\":\"beep\"}").value("functionName").toString() == "beep";
    }
    QTemporaryDir dir;
    std::unique_ptr<Service> service;
};

TEST_F(PolicyTest, NoFileListensEverywhereForEveryOrigin) {
    start(nullptr);
    Client v4("https://anywhere.example"), v6;
    ASSERT_TRUE(v4.connectTo());
    EXPECT_TRUE(answers(v4));
    ASSERT_TRUE(v6.connectTo(5000, "::1")) << "all interfaces, IPv6 too";
    EXPECT_TRUE(answers(v6));
}

TEST_F(PolicyTest, LoopbackOnly) {
    start(R"({"listen":"loopback"})");
    Client v4, v6;
    ASSERT_TRUE(v4.connectTo());
    EXPECT_TRUE(answers(v4));
    EXPECT_FALSE(v6.connectTo(2000, "::1")) << "only 127.0.0.1 listens";
}

TEST_F(PolicyTest, OriginList) {
    start(R"({"origins":["http://localhost:8080"]})");
    Client allowed("http://localhost:8080"), other("https://evil.example"), none;
    ASSERT_TRUE(allowed.connectTo());
    EXPECT_TRUE(answers(allowed));
    EXPECT_FALSE(other.connectTo(2000)) << "refused in the handshake";
    ASSERT_TRUE(none.connectTo()) << "no Origin header: a local program, not a page";
    EXPECT_TRUE(answers(none));
}

TEST_F(PolicyTest, MalformedFileIsReportedAndIgnored) {
    start(R"({"origins": "not a list"})");
    Client page("https://anywhere.example");
    ASSERT_TRUE(page.connectTo());
    EXPECT_TRUE(answers(page));
    testsupport::spin(100);
    EXPECT_TRUE(service->standardError().contains("cardsocket: ignoring malformed policy"));
}

} // namespace
