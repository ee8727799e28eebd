// What pages can take from the service: a page that sends without reading
// is braked by TCP and still gets every reply, a page that never drains is
// closed, pages past the connection limit are told to try again later,
// pages that together hold too much are braked and the largest closed, and
// handshakes that never finish make room for those that do.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "service.h"

using testsupport::Client;
using testsupport::Service;

namespace {

// A page on a bare socket, so the test decides when (and whether) it reads.
class RawPage {
  public:
    // `early`: bytes sent in the same write as the handshake.
    explicit RawPage(const std::string &early = std::string()) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small kernel buffers, so the service's own buffer is what fills.
        const int small = 16 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(17797);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        const std::string hello = "GET / HTTP/1.1\r\nHost: 127.0.0.1:17797\r\n"
                                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n" +
                                  early;
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        std::string response;
        char c;
        while (response.find("\r\n\r\n") == std::string::npos && waitFor(POLLIN, 3000) &&
               ::recv(fd, &c, 1, 0) == 1)
            response += c;
        upgraded = response.compare(0, 12, "HTTP/1.1 101") == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawPage() { ::close(fd); }
    bool ok() const { return upgraded; }

    // Queues a masked frame (zero mask) to go out.
    void queue(unsigned opcode, const std::string &payload) { out += frame(opcode, payload); }
    void queueBytes(const std::string &bytes) { out += bytes; }
    static std::string frame(unsigned opcode, const std::string &payload) {
        std::string f(1, char(0x80 | opcode));
        const size_t n = payload.size();
        if (n < 126) {
            f += char(0x80 | n);
        } else if (n <= 0xffff) {
            f += char(0x80 | 126);
            f += char(n >> 8);
            f += char(n & 0xff);
        } else {
            f += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                f += char((n >> shift) & 0xff);
        }
        f.append(4, '\0');
        return f + payload;
    }
    // Sends what is queued until the kernel takes no more for `stallMs`;
    // false if everything went out (nothing pushed back).
    bool sendUntilStalled(int stallMs) {
        while (sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            if (!waitFor(POLLOUT, stallMs))
                return true;
        }
        return false;
    }
    // Reads, sending the rest of what is queued, until `frames` frames have
    // arrived, the connection ends, or the time is up.
    std::vector<std::pair<int, std::string>> readFrames(size_t frames, int timeoutMs) {
        std::vector<std::pair<int, std::string>> got;
        QElapsedTimer t;
        t.start();
        char buf[65536];
        while (got.size() < frames && t.elapsed() < timeoutMs) {
            if (sent < out.size()) {
                const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += size_t(n);
            }
            if (!waitFor(POLLIN, 10))
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            in.append(buf, size_t(n));
            takeFrames(got);
        }
        return got;
    }
    bool closedByService() const { return closed; }
    size_t bytesSent() const { return sent; }

  private:
    bool waitFor(short events, int ms) {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    static constexpr int kPing = 0x9;
    // Unmasked server frames out of the input.
    void takeFrames(std::vector<std::pair<int, std::string>> &got) {
        for (;;) {
            if (in.size() < 2)
                return;
            size_t len = uint8_t(in[1]) & 0x7f, head = 2;
            if (len == 126) {
                if (in.size() < 4)
                    return;
                len = (size_t(uint8_t(in[2])) << 8) | uint8_t(in[3]);
                head = 4;
            } else if (len == 127) {
                if (in.size() < 10)
                    return;
                len = 0;
                for (int i = 2; i < 10; ++i)
                    len = (len << 8) | uint8_t(in[size_t(i)]);
                head = 10;
            }
            if (in.size() < head + len)
                return;
            // The service pings a page it has stopped reading from, to learn
            // whether it left; a page's WebSocket library answers those by
            // itself, so they are not among what a page is sent.
            const int opcode = uint8_t(in[0]) & 0x0f;
            if (opcode != kPing)
                got.emplace_back(opcode, in.substr(head, len));
            in.erase(0, head + len);
        }
    }

    int fd = -1;
    bool upgraded = false, closed = false;
    std::string out, in;
    size_t sent = 0;
};

std::string binaryOf(int seq) {
    std::string b(32 * 1024, char('a' + seq % 26));
    b.replace(0, std::to_string(seq).size() + 1, std::to_string(seq) + ":");
    return b;
}

std::string versionRequest(int seq) {
    return R"({"_act":"version","_tflag":"v)" + std::to_string(seq) + R"("})";
}

// Far more than the kernel and the service's brake can hold together.
constexpr int kRequests = 2000;

TEST(Limits, PageThatDoesNotReadIsBrakedAndStillGetsEveryReplyInOrder) {
    // Under a budget of a fraction of what passes through the page: what it
    // holds at any time counts, never what it has sent before.
    Service service(testsupport::deckPath("memcards.json"),
                    {QStringLiteral("CARDSOCKET_MEMORY_BUDGET=%1").arg(8 * 1024 * 1024),
                     QStringLiteral("CARDSOCKET_BUDGET_EVICT_MS=3000")});
    ASSERT_TRUE(service.started());
    RawPage page;
    ASSERT_TRUE(page.ok());
    for (int i = 0; i < kRequests; ++i) {
        page.queue(0x2, binaryOf(i));
        page.queue(0x1, versionRequest(i));
    }
    // The service stops taking input long before all of it is sent.
    ASSERT_TRUE(page.sendUntilStalled(1000))
        << "the service read all " << page.bytesSent() << " bytes from a page that reads nothing";
    EXPECT_LT(page.bytesSent(), size_t(kRequests) * 32 * 1024);

    // Once the page reads, everything it asked for comes back, in order.
    const auto frames = page.readFrames(2 * kRequests, 60000);
    ASSERT_EQ(frames.size(), size_t(2 * kRequests));
    for (int i = 0; i < kRequests; ++i) {
        const auto &echo = frames[size_t(2 * i)];
        const auto &reply = frames[size_t(2 * i + 1)];
        ASSERT_EQ(echo.first, 0x2) << i;
        ASSERT_EQ(echo.second, binaryOf(i)) << i;
        ASSERT_EQ(reply.first, 0x1) << i;
        const QJsonObject r =
            QJsonDocument::fromJson(QByteArray::fromStdString(reply.second)).object();
        ASSERT_EQ(r.value(QLatin1String("_tflag")).toString().toStdString(),
                  "v" + std::to_string(i));
    }

    // Other pages were served all along.
    Client other;
    ASSERT_TRUE(other.connectTo());
    EXPECT_FALSE(other.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

TEST(Limits, PageThatNeverDrainsIsClosed) {
    Service service(testsupport::deckPath("memcards.json"));
    ASSERT_TRUE(service.started());
    RawPage page;
    ASSERT_TRUE(page.ok());
    for (int i = 0; i < kRequests; ++i)
        page.queue(0x2, binaryOf(i));
    ASSERT_TRUE(page.sendUntilStalled(1000));

    // The service gives up on it after half a minute; reading then finds the
    // end of the connection after what was already on its way.
    testsupport::spin(32000);
    page.readFrames(size_t(kRequests), 10000);
    EXPECT_TRUE(page.closedByService());

    Client other;
    ASSERT_TRUE(other.connectTo());
    EXPECT_FALSE(other.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

TEST(Limits, PagePastTheConnectionLimitIsToldToTryAgainLater) {
    Service service(testsupport::deckPath("memcards.json"));
    ASSERT_TRUE(service.started());
    constexpr int kLimit = 256;
    std::vector<std::unique_ptr<Client>> pages;
    for (int i = 0; i < kLimit; ++i) {
        pages.push_back(std::make_unique<Client>());
        ASSERT_TRUE(pages.back()->connectTo()) << i;
    }
    // Each of them is a full page.
    EXPECT_FALSE(pages.back()->request(QStringLiteral(R"({"_act":"version"})")).isEmpty());

    // Qt's own client takes 1013 for a protocol error; browsers know it, so
    // the bare socket reads the close frame as it is.
    RawPage extra;
    ASSERT_TRUE(extra.ok());
    const auto frames = extra.readFrames(1, 5000);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 0x8);
    ASSERT_GE(frames[0].second.size(), 2u);
    EXPECT_EQ((uint8_t(frames[0].second[0]) << 8) | uint8_t(frames[0].second[1]), 1013);
    // Nothing it asks is run.
    extra.queue(0x1, versionRequest(0));
    EXPECT_TRUE(extra.readFrames(1, 3000).empty());
    EXPECT_TRUE(extra.closedByService());

    // A place that frees up is taken by the next page.
    pages.front().reset();
    testsupport::spin(300);
    Client next;
    ASSERT_TRUE(next.connectTo());
    EXPECT_FALSE(next.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

// Places are counted per connection: however a page leaves, its place is
// free again, long past the number of places there are.
TEST(Limits, PagesThatLeaveFreeTheirPlaces) {
    Service service(testsupport::deckPath("memcards.json"));
    ASSERT_TRUE(service.started());
    for (int i = 0; i < 1200; ++i) {
        switch (i % 3) {
        case 0: { // a page that closes properly after a reply
            Client page;
            ASSERT_TRUE(page.connectTo()) << i;
            ASSERT_FALSE(page.request(QStringLiteral(R"({"_act":"version"})")).isEmpty()) << i;
            page.socket().close();
            testsupport::spin(5);
            break;
        }
        case 1: { // a page that drops the connection
            RawPage page;
            ASSERT_TRUE(page.ok()) << i;
            break;
        }
        default: { // a connection that never finishes its handshake
            QTcpSocket tcp;
            tcp.connectToHost(QStringLiteral("127.0.0.1"), 17797);
            ASSERT_TRUE(tcp.waitForConnected(3000)) << i;
            tcp.write("GET / HTTP/1.1\r\n");
            tcp.waitForBytesWritten(1000);
            break;
        }
        }
    }
    testsupport::spin(500);
    Client last;
    ASSERT_TRUE(last.connectTo());
    EXPECT_FALSE(last.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

// A page may send its first requests in the same packet as its handshake,
// as programs that do not wait for the answer do.
TEST(Limits, MessagesSentWithTheHandshakeAreAnswered) {
    Service service(testsupport::deckPath("memcards.json"));
    ASSERT_TRUE(service.started());
    struct Case {
        const char *name;
        std::string early;
        std::vector<int> opcodes;
    } cases[] = {
        {"a request", RawPage::frame(0x1, versionRequest(1)), {0x1}},
        {"a binary message", RawPage::frame(0x2, "abc"), {0x2}},
        {"a request and a binary message",
         RawPage::frame(0x1, versionRequest(2)) + RawPage::frame(0x2, "abc"),
         {0x1, 0x2}},
    };
    for (const Case &c : cases) {
        RawPage page(c.early);
        ASSERT_TRUE(page.ok()) << c.name;
        const auto frames = page.readFrames(c.opcodes.size(), 5000);
        ASSERT_EQ(frames.size(), c.opcodes.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].first, c.opcodes[i]) << c.name << " " << i;
    }
}

// A connection that has begun its handshake and not finished it.
class HalfOpen {
  public:
    HalfOpen() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(17797);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char start[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1:17797\r\n";
        ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
             ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL) == ssize_t(sizeof start - 1);
    }
    ~HalfOpen() { ::close(fd); }
    // Whether the service ended the connection within `ms`.
    bool droppedWithin(int ms) {
        pollfd p{fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, ms) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    }
    bool ok = false;

  private:
    int fd = -1;
};

TEST(Limits, HandshakesThatDoNotFinishAreDropped) {
    Service service(testsupport::deckPath("memcards.json"));
    ASSERT_TRUE(service.started());
    constexpr int kWaitingCap = 256;
    std::vector<std::unique_ptr<HalfOpen>> waiting;
    for (int i = 0; i < kWaitingCap; ++i) {
        waiting.push_back(std::make_unique<HalfOpen>());
        ASSERT_TRUE(waiting.back()->ok) << i;
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    // At the cap the oldest makes room, not the newest.
    EXPECT_FALSE(waiting.front()->droppedWithin(300));
    waiting.push_back(std::make_unique<HalfOpen>());
    EXPECT_TRUE(waiting.front()->droppedWithin(2000));
    EXPECT_FALSE(waiting[1]->droppedWithin(0));
    // A page still gets in, and is answered.
    Client fresh;
    ASSERT_TRUE(fresh.connectTo(2000));
    EXPECT_FALSE(fresh.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
    EXPECT_TRUE(waiting[1]->droppedWithin(1000));
    EXPECT_FALSE(waiting[2]->droppedWithin(0));

    // Unfinished, a handshake is dropped after five seconds, not before.
    const qint64 left = 4500 - sinceLast.elapsed();
    EXPECT_FALSE(waiting.back()->droppedWithin(int(std::max<qint64>(0, left))));
    EXPECT_TRUE(waiting.back()->droppedWithin(5000));
    EXPECT_EQ(fresh.socket().state(), QAbstractSocket::ConnectedState);
}

// All pages together may hold only so much; the service is started with a
// small budget and a short delay, so that a few pages reach it quickly.
TEST(Limits, PagesThatTogetherHoldTooMuchAreBrakedAndTheLargestClosed) {
    Service service(testsupport::deckPath("memcards.json"),
                    {QStringLiteral("CARDSOCKET_MEMORY_BUDGET=%1").arg(4 * 1024 * 1024),
                     QStringLiteral("CARDSOCKET_BUDGET_EVICT_MS=3000")});
    ASSERT_TRUE(service.started());
    // Each sends all of a 1 MiB frame but its last byte: the service holds
    // it, waiting for the rest.
    const std::string frame = RawPage::frame(0x2, std::string(1024 * 1024, 'p'));
    constexpr int kPages = 6;
    std::vector<std::unique_ptr<RawPage>> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(std::make_unique<RawPage>());
        ASSERT_TRUE(pages.back()->ok()) << i;
        pages.back()->queueBytes(frame.substr(0, frame.size() - 1));
        pages.back()->sendUntilStalled(300);
    }
    // Over the budget, a page that asks for little is still answered.
    Client fresh;
    ASSERT_TRUE(fresh.connectTo());
    EXPECT_FALSE(fresh.request(QStringLiteral(R"({"_act":"version"})"), 1000).isEmpty());

    // Once the service has stayed over its budget for the delay, the pages
    // that hold the most are closed (1008), as many as bring it back under;
    // the others go on, and finish their message.
    std::vector<int> closeCodes(kPages, 0);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 6000) {
        for (int i = 0; i < kPages; ++i) {
            if (closeCodes[size_t(i)] != 0)
                continue;
            const auto frames = pages[size_t(i)]->readFrames(1, 20);
            if (!frames.empty() && frames[0].first == 0x8 && frames[0].second.size() >= 2)
                closeCodes[size_t(i)] =
                    (uint8_t(frames[0].second[0]) << 8) | uint8_t(frames[0].second[1]);
        }
    }
    int closed = 0, echoed = 0;
    for (int i = 0; i < kPages; ++i) {
        if (closeCodes[size_t(i)] != 0) {
            EXPECT_EQ(closeCodes[size_t(i)], 1008) << i;
            ++closed;
            continue;
        }
        RawPage &page = *pages[size_t(i)];
        page.queueBytes(frame.substr(frame.size() - 1));
        // The echo may come in several frames.
        const auto frames = page.readFrames(1, 10000);
        ASSERT_EQ(frames.size(), 1u) << i;
        EXPECT_EQ(frames[0].first, 0x2) << i;
        ++echoed;
    }
    EXPECT_GE(closed, 1);
    EXPECT_GE(echoed, 1);
    EXPECT_EQ(closed + echoed, kPages);
    EXPECT_EQ(fresh.socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(fresh.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

// The service's ends of the pages' connections that it still holds open:
// established, or closed by the page but not yet by the service.
int serviceConnections() {
    int open = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(":4585") &&
                (fields[3] == "01" || fields[3] == "08"))
                ++open;
        }
    }
    return open;
}

// Pages that leave while the service, over its budget, is not reading from
// them: their close waits in their own kernel behind data the service has
// not taken, so nothing arrives to tell the service.  It finds out (what it
// sends them makes their kernel reset the connection) and lets go of them
// within seconds, not only when it closes the pages that hold the most.
TEST(Limits, PagesThatLeaveWhileBrakedAreLetGo) {
    // Each page's first read takes the service over its budget.
    Service service(testsupport::deckPath("memcards.json"),
                    {QStringLiteral("CARDSOCKET_MEMORY_BUDGET=%1").arg(512 * 1024)});
    ASSERT_TRUE(service.started());
    const std::string frame = RawPage::frame(0x2, std::string(1024 * 1024, 'p'));
    constexpr int kPages = 4;
    {
        std::vector<std::unique_ptr<RawPage>> pages;
        for (int i = 0; i < kPages; ++i) {
            pages.push_back(std::make_unique<RawPage>());
            ASSERT_TRUE(pages.back()->ok()) << i;
            pages.back()->queueBytes(frame + frame + frame);
            EXPECT_TRUE(pages.back()->sendUntilStalled(300)) << i;
        }
        ASSERT_EQ(serviceConnections(), kPages);
    } // closed with most of what they sent still on their side
    QElapsedTimer t;
    t.start();
    while (serviceConnections() > 0 && t.elapsed() < 10000)
        testsupport::spin(100);
    EXPECT_EQ(serviceConnections(), 0);
    // Far sooner than the 30 s after which pages holding the most are closed.
    EXPECT_LT(t.elapsed(), 5000);
    // And the service serves the next page.
    Client fresh;
    ASSERT_TRUE(fresh.connectTo());
    EXPECT_FALSE(fresh.request(QStringLiteral(R"({"_act":"version"})")).isEmpty());
}

} // namespace
