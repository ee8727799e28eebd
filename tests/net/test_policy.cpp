// The administrator's access policy: what a policy file may say, which files
// are refused, origin matching and the Host check; and the grants the person
// at the desktop keeps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "grants.h"
#include "policy.h"

namespace {

using Rule = AccessPolicy::OriginRule;

// A normalized origin has a lowercased host and an explicit port, with 443 added for https and 80
// for http. An explicit port is kept. Only http and https with a bare host and optional port pass.
// "null", paths, user info, other schemes (even with a port) and empty input all normalize to an
// empty string.
TEST(Policy, NormalizesOrigins) {
    struct Case {
        const char *origin;
        const char *normal;
    } cases[] = {
        {"https://Counter.Example.org", "https://counter.example.org:443"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1", "http://127.0.0.1:80"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"https://a.example:444", "https://a.example:444"},
        {"null", ""},
        {"file://", ""},
        {"a.example", ""},
        {"https://a.example/path", ""},
        {"https://user@a.example", ""},
        {"ftp://a.example", ""},
        {"ftp://a.example:21", ""},
        {"", ""},
    };
    // The origin itself labels a failing case.
    for (const Case &c : cases)
        EXPECT_EQ(AccessPolicy::normalizeOrigin(QLatin1String(c.origin)).toStdString(), c.normal)
            << c.origin;
}

// parse() either fills the policy and returns true, or returns false with a non-empty problem.
// "{}" gives listen any and rule Any. An origins array gives Listed, with entries normalized and
// duplicates collapsed: the two spellings of a.example become one. "ask" gives Ask. Trailing
// commas, wrong types, unknown or differently-cased keys, unknown listen words, duplicate keys,
// trailing data, a non-object top level and empty or whitespace-only input are all refused.
TEST(Policy, ParsesOrRefuses) {
    const QHostAddress any(QHostAddress::Any), loopback(QHostAddress::LocalHost);
    struct Case {
        const char *json;
        bool ok;
        QHostAddress listen;
        Rule rule;
        QStringList origins;
    } cases[] = {
        {"{}", true, any, Rule::Any, {}},
        {R"({"listen":"any"})", true, any, Rule::Any, {}},
        {R"({"listen":"loopback"})", true, loopback, Rule::Any, {}},
        {R"({"listen":"::1"})", true, QHostAddress(QStringLiteral("::1")), Rule::Any, {}},
        {R"({"listen":"192.168.1.5"})",
         true,
         QHostAddress(QStringLiteral("192.168.1.5")),
         Rule::Any,
         {}},
        {R"({"origins":["https://a.example","https://A.example:443"]})",
         true,
         any,
         Rule::Listed,
         {"https://a.example:443"}},
        {R"({"origins":[]})", true, any, Rule::Listed, {}},
        {R"({"listen":"loopback","origins":"ask"})", true, loopback, Rule::Ask, {}},
        // Every one of these once re-opened the reader to every page.
        {R"({"listen":"loopback",})", false, {}, {}, {}},
        {R"({"origins":"https://a.example"})", false, {}, {}, {}},
        {R"({"origins":["a.example"]})", false, {}, {}, {}},
        {R"({"origins":["https://a.example/x"]})", false, {}, {}, {}},
        {R"({"origins":[7]})", false, {}, {}, {}},
        {R"({"origins":null})", false, {}, {}, {}},
        {R"({"origin":["https://a.example"]})", false, {}, {}, {}},
        {R"({"Origins":["https://a.example"]})", false, {}, {}, {}},
        {R"({"listen":"everywhere"})", false, {}, {}, {}},
        {R"({"listen":"1"})", false, {}, {}, {}},
        {R"({"listen":true})", false, {}, {}, {}},
        {R"({"listen":"any","listen":"loopback"})", false, {}, {}, {}},
        {R"({"listen":"loopback"} {})", false, {}, {}, {}},
        {R"([1])", false, {}, {}, {}},
        {R"({"listen":)", false, {}, {}, {}},
        {"", false, {}, {}, {}},
        {" \n", false, {}, {}, {}},
    };
    for (const Case &c : cases) {
        AccessPolicy p;
        QString problem;
        // ASSERT ends the whole test at the first wrong result, so fields are never compared for a
        // case that failed to parse.
        ASSERT_EQ(AccessPolicy::parse(c.json, &p, &problem), c.ok) << c.json;
        // For a refused file only the problem text is checked; the policy's contents are left
        // unexamined.
        if (!c.ok) {
            EXPECT_FALSE(problem.isEmpty()) << c.json;
            continue;
        }
        EXPECT_EQ(p.listenAddress, c.listen) << c.json;
        EXPECT_EQ(p.originRule, c.rule) << c.json;
        EXPECT_EQ(p.origins, c.origins) << c.json;
    }
}

// admission() compares the normalized origin, so letter case and an explicit default port do not
// matter. Scheme, host and port must match exactly, with no subdomain match. "null" is refused
// under both Listed and Ask. An empty Origin is admitted under every rule. A default-constructed
// policy admits anything.
TEST(Policy, AdmitsOriginsByRule) {
    using A = AccessPolicy::Admission;
    AccessPolicy listed, none, ask;
    // `none` is Listed with an empty list: every browser origin is refused, but clients without an
    // Origin still get in.
    listed.originRule = none.originRule = Rule::Listed;
    listed.origins = QStringList{"https://a.example:443", "http://localhost:8080"};
    ask.originRule = Rule::Ask;
    struct Case {
        const AccessPolicy &policy;
        const char *origin;
        A expected;
    } cases[] = {
        {listed, "https://a.example", A::Admit},
        {listed, "https://A.EXAMPLE:443", A::Admit},
        {listed, "http://localhost:8080", A::Admit},
        {listed, "http://a.example", A::Refuse},       // other scheme
        {listed, "https://a.example:8443", A::Refuse}, // other port
        {listed, "https://b.a.example", A::Refuse},    // other host
        {listed, "null", A::Refuse},                   // pages from files
        {listed, "", A::Admit},                        // no Origin: a program
        {none, "https://a.example", A::Refuse},
        {none, "", A::Admit},
        {ask, "https://a.example", A::Ask},
        {ask, "null", A::Refuse},
        {ask, "", A::Admit},
        {AccessPolicy(), "https://anything.example", A::Admit},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.policy.admission(QLatin1String(c.origin)), c.expected) << c.origin;
}

TEST(Policy, HostMustNameThisServiceWhenRestricted) {
    AccessPolicy loopback, lan, open;
    loopback.listenAddress = QHostAddress(QHostAddress::LocalHost);
    // `lan` restricts only origins, with its listen address left at the default. That is enough to
    // turn on the Host check.
    lan.originRule = Rule::Listed;
    lan.origins = QStringList{"https://a.example:443"};
    const QHostAddress v4(QHostAddress::LocalHost), mapped(QStringLiteral("::ffff:127.0.0.1")),
        lanAddress(QStringLiteral("192.168.1.5"));
    struct Case {
        const AccessPolicy &policy;
        const char *host;
        const QHostAddress &local;
        bool allowed;
    } cases[] = {
        {loopback, "127.0.0.1:17797", v4, true},
        {loopback, "127.0.0.1", v4, true},
        {loopback, "localhost:17797", v4, true},
        {loopback, "LocalHost", v4, true},
        {loopback, "[::1]:17797", v4, true},
        {loopback, "[::1]", v4, true},
        {loopback, "rebound.example:17797", v4, false},
        {loopback, "rebound.example", v4, false},
        {loopback, "localhost.rebound.example", v4, false},
        {loopback, "127.0.0.1.rebound.example", v4, false},
        {loopback, "127.0.0.1:80", v4, false},
        {loopback, "localhost:17797x", v4, false},
        {loopback, "::1", v4, false},
        {loopback, "[::1", v4, false},
        {loopback, "", v4, false},
        {lan, "192.168.1.5:17797", lanAddress, true},
        {lan, "192.168.1.5:17797", mapped, false},
        {lan, "127.0.0.1:17797", mapped, true},
        {lan, "counter-pc.local:17797", lanAddress, false},
        {open, "rebound.example:17797", v4, true},
        {open, "", v4, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.policy.hostAllowed(QLatin1String(c.host), c.local, 17797), c.allowed) << c.host;
}

class PolicyFile : public ::testing::Test {
  protected:
    // The mode is set with chmod after writing, so the umask cannot change it. The path is
    // returned for use in the case tables.
    QString write(const char *name, const QByteArray &content, int mode = 0644) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
        return path;
    }
    QTemporaryDir dir;
};

// load() returns NoFile only when nothing exists at the path. Every other failure is Refused with
// a problem naming the cause. A path through a regular file fails with the system's "Not a
// directory". Mode 0666 is refused as writable by other users. A file one byte over kMaxFileSize
// is refused.
TEST_F(PolicyFile, OnlyAMissingFileMeansNoPolicy) {
    const QString good = write("good.json", R"({"listen":"loopback"})");
    QDir(dir.path()).mkdir("dir.json");
    ::mkfifo(QFile::encodeName(dir.filePath("fifo.json")).constData(), 0644);
    // QFile::link(target, linkName) creates dangling.json pointing at gone.json, which is never
    // created.
    QFile::link(dir.filePath("gone.json"), dir.filePath("dangling.json"));
    struct Case {
        QString path;
        AccessPolicy::LoadResult result;
        const char *problem;
    } cases[] = {
        {good, AccessPolicy::LoadResult::Loaded, ""},
        {dir.filePath("missing.json"), AccessPolicy::LoadResult::NoFile, ""},
        {write("empty.json", ""), AccessPolicy::LoadResult::Refused, "empty"},
        {write("comma.json", R"({"listen":"loopback",})"), AccessPolicy::LoadResult::Refused,
         "not JSON"},
        {dir.filePath("dir.json"), AccessPolicy::LoadResult::Refused, "directory"},
        {dir.filePath("fifo.json"), AccessPolicy::LoadResult::Refused, "not a regular file"},
        {dir.filePath("dangling.json"), AccessPolicy::LoadResult::Refused, "link to nothing"},
        {good + QStringLiteral("/below"), AccessPolicy::LoadResult::Refused, "Not a directory"},
        {write("shared.json", "{}", 0666), AccessPolicy::LoadResult::Refused, "writable by other"},
        {write("big.json", QByteArray(AccessPolicy::kMaxFileSize + 1, ' ')),
         AccessPolicy::LoadResult::Refused, "larger than"},
    };
    for (const Case &c : cases) {
        AccessPolicy p;
        // The policy starts as Ask, so the NoFile check shows load() resets it to the open policy
        // rather than leaving it as it was.
        p.originRule = Rule::Ask;
        QString problem;
        EXPECT_EQ(AccessPolicy::load(c.path, &p, &problem), c.result) << c.path.toStdString();
        // An empty expected string is contained in any problem, so for Loaded and NoFile only the
        // result is really checked.
        EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        if (c.result == AccessPolicy::LoadResult::NoFile) {
            EXPECT_FALSE(p.restricted()) << "no file is the open policy";
        }
    }
}

TEST_F(PolicyFile, RefusesAFileItCannotReadOrThatAnotherUserOwns) {
    const QString locked = write("locked.json", "{}", 0);
    const QString foreign = write("foreign.json", "{}");
    AccessPolicy p;
    QString problem;
    // Root ignores permission bits, so the mode-0 file is only unreadable to other users; there
    // open fails with "Permission denied". Giving a file to another user needs root, so non-root
    // runs skip the rest.
    if (::geteuid() != 0) {
        EXPECT_EQ(AccessPolicy::load(locked, &p, &problem), AccessPolicy::LoadResult::Refused);
        EXPECT_TRUE(problem.contains("Permission denied")) << problem.toStdString();
        GTEST_SKIP() << "only root can give a file to another user";
    }
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_EQ(AccessPolicy::load(foreign, &p, &problem), AccessPolicy::LoadResult::Refused);
    EXPECT_TRUE(problem.contains("owned by another user")) << problem.toStdString();
}

// The grants path is nested under directories that do not exist at first, so the store must create
// them.
class Grants : public PolicyFile {
  protected:
    QString path() const { return dir.filePath("config/cardsocket/grants.json"); }
};

TEST_F(Grants, AddRemoveAndKeepThemPrivate) {
    GrantStore store(path());
    QStringList origins;
    QString problem;
    // A missing grants file loads as success with no origins.
    ASSERT_TRUE(store.load(&origins, &problem)) << "no file yet: no grants";
    EXPECT_TRUE(origins.isEmpty());

    ASSERT_TRUE(store.add("https://A.example", &problem)) << problem.toStdString();
    ASSERT_TRUE(store.add("http://localhost:8080", &problem));
    ASSERT_TRUE(store.add("https://a.example:443", &problem)) << "already there";
    EXPECT_FALSE(store.add("not an origin", &problem));
    ASSERT_TRUE(store.load(&origins, &problem));
    EXPECT_EQ(origins, (QStringList{"https://a.example:443", "http://localhost:8080"}));
    // contains() normalizes its argument too.
    EXPECT_TRUE(store.contains("https://a.example"));

    // Masking with 07777 drops the file-type bits. The file must be 0600 and its directory 0700.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("config/cardsocket")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Only grants.json remains after the writes, so no temporary file is left next to it.
    EXPECT_EQ(QDir(dir.filePath("config/cardsocket")).entryList(QDir::Files),
              QStringList{"grants.json"})
        << "no temporary file left beside it";

    // remove() succeeds whether or not the origin was present, and reports which case it was
    // through `found`.
    bool found = false;
    ASSERT_TRUE(store.remove("https://a.example", &found, &problem));
    EXPECT_TRUE(found);
    ASSERT_TRUE(store.remove("https://a.example", &found, &problem));
    EXPECT_FALSE(found);
    ASSERT_TRUE(store.load(&origins, &problem));
    EXPECT_EQ(origins, QStringList{"http://localhost:8080"});
}

TEST_F(Grants, DistrustsAFileOthersCouldHaveWritten) {
    // The directory is made by hand because each case writes the file directly, without the store.
    QDir().mkpath(dir.filePath("config/cardsocket"));
    const QByteArray good = R"({"origins":["https://a.example"]})";
    struct Case {
        QByteArray content;
        int mode;
        const char *problem;
    } cases[] = {
        {good, 0600, nullptr},
        {good, 0620, "writable by other users"},
        {good, 0602, "writable by other users"},
        {R"({"origins":"https://a.example"})", 0600, "not a grants file"},
        {R"({"origins":["a.example"]})", 0600, "not an origin"},
        {R"({"origins":[],"more":1})", 0600, "not a grants file"},
        {"", 0600, "not a grants file"},
    };
    // Each case rewrites the file from scratch and sets its exact mode. Group-writable (0620) and
    // other-writable (0602) files are refused, as are a wrong type, a bad origin, an extra key and
    // empty content.
    for (const Case &c : cases) {
        QFile::remove(path());
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        ::chmod(QFile::encodeName(path()).constData(), static_cast<mode_t>(c.mode));
        GrantStore store(path());
        QStringList origins;
        QString problem;
        EXPECT_EQ(store.load(&origins, &problem), c.problem == nullptr) << c.content.constData();
        // On refusal, nothing from the file is visible through origins or contains(). add() also
        // fails, so a distrusted file is not written over.
        if (c.problem != nullptr) {
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
            EXPECT_TRUE(origins.isEmpty());
            EXPECT_FALSE(store.contains("https://a.example"));
            EXPECT_FALSE(store.add("https://b.example", &problem)) << "nor written over";
        }
    }
    QFile::remove(path());
    // Creates a symlink at the grants path whose target does not exist. It is refused rather than
    // read as no file.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.json"), path()));
    QString problem;
    QStringList origins;
    EXPECT_FALSE(GrantStore(path()).load(&origins, &problem)) << "a link planted in its place";
}

} // namespace
