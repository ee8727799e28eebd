// A test that starts the service and opens pages on it: what the
// end-to-end tests of shared and live pages have in common.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "service.h"

namespace testsupport {

inline QJsonObject parse(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class PagesTest : public ::testing::Test {
  protected:
    void startService(const char *deck, const QStringList &env) {
        service = std::make_unique<Service>(deckPath(deck), env);
        ASSERT_TRUE(service->started()) << service->standardError().toStdString();
    }
    static std::unique_ptr<Client> page() {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->connectTo());
        return c;
    }
    // The next message, parsed; an empty object on timeout.
    static QJsonObject reply(Client &c, int timeoutMs = 5000) {
        return parse(c.nextText(timeoutMs));
    }
    static int success(const QJsonObject &r) {
        return r.value(QStringLiteral("success")).toInt(-99);
    }
    static void openReader(Client &c) {
        ASSERT_EQ(success(c.request(QStringLiteral(R"({"_act":"open"})"))), 0);
    }

    std::unique_ptr<Service> service;
};

} // namespace testsupport
