// Request dispatch without a network: parameter conversion, the reply
// envelope, the action table.
#include <gtest/gtest.h>

#include <QSet>

#include "jsonguard.h"
#include "processor.h"
#include "simreader.h"

namespace {

using P = CTextMessageProcessor;

// A null result marks a missing key or text that is not a JSON object. null, arrays and objects
// give an empty but non-null string. Numbers print every digit, so 123456789012345678901 shows the
// double's rounding as 123456789012345680000.
TEST(ParseJson, ConvertsValuesToText) {
    struct Case {
        const char *json;
        const char *key;
        QString text;
        bool isNull;
    } cases[] = {
        {R"({"a":"x"})", "a", "x", false},
        {R"({"a":11})", "a", "11", false},
        {R"({"a":11.0})", "a", "11", false},
        {R"({"a":-0.25})", "a", "-0.25", false},
        {R"({"a":4294967295})", "a", "4294967295", false},
        // Every digit, never an exponent: a number that turned into "1e+06"
        // would read as 1 or 0 wherever a decimal integer is expected.
        {R"({"a":1000000})", "a", "1000000", false},
        {R"({"a":4000000000})", "a", "4000000000", false},
        {R"({"a":1e21})", "a", "1000000000000000000000", false},
        {R"({"a":-2E6})", "a", "-2000000", false},
        {R"({"a":123456789012345678901})", "a", "123456789012345680000", false},
        {R"({"a":1e-7})", "a", "0.0000001", false},
        {R"({"a":0.1})", "a", "0.1", false},
        {R"({"a":12.5e1})", "a", "125", false},
        {R"({"a":-0})", "a", "0", false},
        {R"({"a":true})", "a", "true", false},
        {R"({"a":false})", "a", "false", false},
        {R"({"a":null})", "a", "", false},
        {R"({"a":[1]})", "a", "", false},
        {R"({"a":{"b":1}})", "a", "", false},
        {R"({"a":1})", "b", QString(), true},
        {R"([1,2])", "a", QString(), true},
        {R"(not json)", "a", QString(), true},
        {R"({"a":"x"} trailing)", "a", QString(), true},
    };
    // Both the text and its nullness are checked, since a null QString and an empty one compare
    // equal.
    for (const Case &c : cases) {
        const QString got = P::ParseJson(QString::fromUtf8(c.json), QLatin1String(c.key));
        EXPECT_EQ(got, c.text) << c.json;
        EXPECT_EQ(got.isNull(), c.isNull) << c.json;
    }
}

// Members come out sorted by key and compact. Empty data and Base64 are left out, but _tflag stays
// even when empty.
TEST(CreateCardson, CompactSortedAndWithoutEmptyMembers) {
    P p;
    EXPECT_EQ(p.CreateCardson("beep", -1, QStringLiteral("端口未打开"), "", "").toStdString(),
              R"({"_tflag":"","functionName":"beep","msg":"端口未打开","success":-1})");
    EXPECT_EQ(
        p.CreateCardson("x", 0, "m", "0A", "QQ==").toStdString(),
        R"({"Base64":"QQ==","_tflag":"","data":"0A","functionName":"x","msg":"m","success":0})");
}

// The table must hold 47 distinct names, with open at index 0 and scardRead at index 46.
TEST(Actions, FortySevenUniqueNamesWithOpenFirst) {
    ASSERT_EQ(P::kActionCount, 47u);
    QSet<QString> names;
    for (size_t i = 0; i < P::kActionCount; ++i)
        names.insert(QLatin1String(P::kActions[i].name));
    EXPECT_EQ(names.size(), 47);
    EXPECT_STREQ(P::kActions[0].name, "open");
    EXPECT_STREQ(P::kActions[46].name, "scardRead");
}

// Opening with a null client still sets the port open. A request with single quotes is then
// answered as if valid. A numeric _tflag is echoed as its full decimal digits, even for 1e308.
TEST(Process, NullClientGetsNothingAndStateStillMoves) {
    sim::device().reset();
    P p;
    p.Process(static_cast<QWebSocket *>(nullptr), R"({"_act":"open"})");
    EXPECT_TRUE(p.isPortOpen()) << "a request without a client is still carried out";

    QStringList replies;
    const P::ReplySink sink = [&](const QString &r) { replies << r; };
    p.Process(sink, R"({'_act':'beep','_tflag':'t'})");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].toStdString(),
              R"({"_tflag":"t","functionName":"beep","msg":"蜂鸣器调用成功","success":0})");
    p.Process(sink, R"({"_act":"beep"})");
    EXPECT_TRUE(replies[1].contains(R"("_tflag":"")")) << "the tag does not stick";
    p.Process(sink, R"({"_act":"beep","_tflag":1000000})");
    EXPECT_TRUE(replies[2].contains(R"("_tflag":"1000000")")) << replies[2].toStdString();
    p.Process(sink, R"({"_act":"beep","_tflag":1e308})");
    EXPECT_TRUE(replies[3].contains(QLatin1String("\"_tflag\":\"1") + QString(308, '0') + "\""));
}

} // namespace

namespace {

// Qt 5's parser loses the earlier value of a repeated key; such requests
// never reach it.
TEST(JsonGuard, FindsRepeatedKeysAtAnyDepth) {
    struct Case {
        const char *json;
        bool repeats;
    } cases[] = {
        {R"({"a":1,"b":2})", false},
        {R"({"a":1,"a":2})", true},
        {R"({"_act":{"_act":"1"},"_act":"1"})", true},
        {R"({"a":{"a":{"a":1}}})", false},  // same name, other objects
        {R"([{"a":1},{"a":1}])", false},    // sibling objects
        {R"({"x":[{"k":1,"k":2}]})", true}, // deep inside an array
        {R"({"a":1,"\u0061":2})", true},    // escaped spelling of the same key
        {R"({"é":1,"\u00e9":2})", true},
        {R"({"\n":{},"\u000a":2})", true}, // one-letter escapes decode too
        {R"({"\t":1,"t":2})", false},
        {R"({"a:b":1,"a":"a:b"})", false}, // values are not keys
        {R"({"a\"":1,"a":2})", false},     // an escaped quote is part of the key
        {R"({"a" : 1, "a" : 2})", true},   // white space before the colon
        {R"({"a":1,"a)", false},           // cut inside a string
        {"not json", false},
    };
    // The scan runs on raw bytes, so it compares keys after decoding escapes, ignores values and
    // stops without a repeat on text cut off mid-string.
    for (const Case &c : cases)
        EXPECT_EQ(jsonRepeatsKey(QByteArray(c.json)), c.repeats) << c.json;
}

// A request with a repeated key gets its own text back as the only reply, and ParseJson reports it
// as absent.
TEST(Process, RequestWithRepeatedKeyIsEchoed) {
    sim::device().reset();
    P p;
    QStringList replies;
    const QString text = R"({"_act":"beep","_act":"beep"})";
    p.Process([&](const QString &r) { replies << r; }, text);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], text);
    EXPECT_TRUE(P::ParseJson(text, "_act").isNull());
}

} // namespace
