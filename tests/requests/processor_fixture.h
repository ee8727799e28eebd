// The request processor on the simulated reader with a deck of the test's
// own, the reader opened and the transfer log cleared; every request must get
// exactly one reply, and the virtual reader must see nothing a real one
// would refuse.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "processor.h"
#include "simreader.h"

class ProcessorTest : public ::testing::Test {
  protected:
    void openWithDeck(const char *deck) {
        sim::device().reset();
        std::string error;
        ASSERT_TRUE(sim::device().loadDeck(deck, &error)) << error;
        ASSERT_EQ(ask(R"({"_act":"open"})").value("success").toInt(), 0);
        sim::device().clearLog();
    }
    void TearDown() override { EXPECT_TRUE(sim::device().violations().empty()); }
    QJsonObject ask(const QString &request) {
        QStringList replies;
        p.Process([&](const QString &r) { replies << r; }, request);
        EXPECT_EQ(replies.size(), 1) << request.toStdString();
        return replies.isEmpty() ? QJsonObject()
                                 : QJsonDocument::fromJson(replies[0].toUtf8()).object();
    }

    CTextMessageProcessor p;
};
