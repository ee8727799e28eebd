// The administrator's access policy: parsing and origin matching.
#include <gtest/gtest.h>

#include "policy.h"

namespace {

// normalizeOrigin lowercases the host and writes the default port when none is given (443 for
// https, 80 for http), keeping an explicit one; "null", a path, user info, another scheme or an
// empty string all become empty.
TEST(Policy, NormalizesOrigins) {
    struct Case {
        const char *origin;
        const char *normal;
    } cases[] = {
        {"https://Counter.Example.org", "https://counter.example.org:443"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1", "http://127.0.0.1:80"},
        {"https://a.example:444", "https://a.example:444"},
        {"null", ""},
        {"file://", ""},
        {"https://a.example/path", ""},
        {"https://user@a.example", ""},
        {"ftp://a.example", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccessPolicy::normalizeOrigin(QLatin1String(c.origin)).toStdString(), c.normal)
            << c.origin;
}

// parse reports whether the JSON is accepted. "{}" means any address and no origin list,
// "loopback" the local host, and a literal address is taken as written. An origins string instead
// of an array, an origin that does not normalize, a top-level array and broken JSON are refused
// with a non-empty problem text.
TEST(Policy, ParsesOrRefuses) {
    struct Case {
        const char *json;
        bool ok;
        QHostAddress listen;
        QStringList origins;
    } cases[] = {
        {"{}", true, QHostAddress(QHostAddress::Any), {}},
        {R"({"listen":"loopback"})", true, QHostAddress(QHostAddress::LocalHost), {}},
        {R"({"listen":"::1"})", true, QHostAddress(QStringLiteral("::1")), {}},
        {R"({"origins":["https://a.example"]})",
         true,
         QHostAddress(QHostAddress::Any),
         {"https://a.example:443"}},
        {R"({"listen":"everywhere"})", false, {}, {}},
        {R"({"origins":"https://a.example"})", false, {}, {}},
        {R"({"origins":["https://a.example/x"]})", false, {}, {}},
        {R"([1])", false, {}, {}},
        {R"({"listen":)", false, {}, {}},
    };
    for (const Case &c : cases) {
        AccessPolicy p;
        QString problem;
        // ASSERT, since the fields checked below mean nothing when the result differs.
        ASSERT_EQ(AccessPolicy::parse(c.json, &p, &problem), c.ok) << c.json;
        if (!c.ok) {
            EXPECT_FALSE(problem.isEmpty()) << c.json;
            continue;
        }
        EXPECT_EQ(p.listenAddress, c.listen) << c.json;
        EXPECT_EQ(p.origins, c.origins) << c.json;
    }
}

TEST(Policy, MatchesOriginsExactly) {
    AccessPolicy p;
    p.origins = QStringList{"https://a.example:443", "http://localhost:8080"};
    EXPECT_TRUE(p.originAllowed("https://a.example"));
    EXPECT_TRUE(p.originAllowed("https://A.EXAMPLE:443"));
    EXPECT_TRUE(p.originAllowed("http://localhost:8080"));
    EXPECT_FALSE(p.originAllowed("http://a.example")) << "other scheme";
    EXPECT_FALSE(p.originAllowed("https://a.example:8443")) << "other port";
    EXPECT_FALSE(p.originAllowed("https://b.a.example")) << "other host";
    EXPECT_FALSE(p.originAllowed("null")) << "pages from files";
    EXPECT_TRUE(p.originAllowed("")) << "no Origin: not a browser page";
    EXPECT_TRUE(AccessPolicy().originAllowed("https://anything.example"));
}

// A missing file gives no problem text and the same open policy as "{}".
TEST(Policy, MissingFileIsTheOpenPolicy) {
    QString problem;
    const AccessPolicy p = AccessPolicy::load("/nonexistent/policy.json", &problem);
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_EQ(p.listenAddress, QHostAddress(QHostAddress::Any));
    EXPECT_TRUE(p.origins.isEmpty());
}

} // namespace
