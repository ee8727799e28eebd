// CPU per identity-card read in the real service with the simulated reader,
// set against one decode and re-encode of the front template with Qt in the
// same run, so that the ratio holds on slow and fast machines alike.
//
//   bench_idread [reads=200] [maxRatio]
//
// With maxRatio the exit status is 1 when readIDCard costs more than that
// many template round trips.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardimages.h"
#include "idreply.h"
#include "service.h"

namespace {

double threadCpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Mean CPU seconds of one decode + re-encode of `path` (JPEG, default
// quality), over `rounds`.
double templateRoundTrip(const QString &path, int rounds) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    const double start = threadCpu();
    for (int i = 0; i < rounds; ++i) {
        QImage image;
        if (!image.loadFromData(bytes, "JPEG"))
            return -1;
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", -1))
            return -1;
    }
    return (threadCpu() - start) / rounds;
}

// Mean service CPU seconds per request; -1 when a read fails.
double perRead(testsupport::Service &service, testsupport::Client &page, const char *act,
               int reads) {
    const QString text = QStringLiteral(R"({"_act":"%1"})").arg(QLatin1String(act));
    const qint64 pid = service.process().processId();
    const double before = testsupport::processCpuSeconds(pid);
    for (int i = 0; i < reads; ++i) {
        const QJsonObject r = page.request(text, 15000);
        if (r.value(QLatin1String("success")).toInt(-999) != 0 ||
            r.value(QLatin1String("photoBase64")).toString().isEmpty()) {
            std::fprintf(stderr, "%s failed: %s\n", act,
                         qPrintable(r.value(QLatin1String("msg")).toString()));
            return -1;
        }
    }
    return (testsupport::processCpuSeconds(pid) - before) / reads;
}

// Mean CPU seconds of composing and encoding both faces in this process,
// for the same card each time or for a new card each time (no text of it
// drawn before; the labelled templates are kept either way).
double facesPerCard(bool newCard, int rounds) {
    idcard::CardFaces faces(QStringLiteral(CARDSOCKET_APP_DIR));
    IDINFO card;
    std::memset(&card, 0, sizeof card);
    std::strcpy(card.sex, "男");
    std::strcpy(card.people, "汉");
    std::strcpy(card.organs, "样例市演示区测试分局");
    std::strcpy(card.signdate, "20200101");
    std::strcpy(card.validterm, "20400101");
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(QColor(90, 120, 160));
    const QImage prepared = idcard::preparePhoto(photo);
    auto fill = [&card](int i) {
        std::snprintf(card.name, sizeof card.name, "测试样例%d", i);
        std::snprintf(card.birthday, sizeof card.birthday, "19%02d%02d%02d", 50 + i % 50,
                      1 + i % 12, 1 + i % 28);
        std::snprintf(card.address, sizeof card.address,
                      "虚构省样例市演示区测试路%d号示范小区八栋二单元", i);
        std::snprintf(card.number, sizeof card.number, "0000001990030%05d", i);
    };
    fill(0);
    faces.compose(card, prepared); // templates decoded, labels drawn
    const double start = threadCpu();
    for (int i = 1; i <= rounds; ++i) {
        if (newCard)
            fill(i);
        if (faces.compose(card, prepared).front.isEmpty())
            return -1;
    }
    return (threadCpu() - start) / rounds;
}

} // namespace

int main(int argc, char **argv) {
    // Port 17797 of its own, whatever else runs on the machine, and a /tmp of
    // its own for the photo files.
    if (!testsupport::isolateNetworkOrSay("bench_idread"))
        return 1;
    std::string note;
    if (!testsupport::privateTmp(&note))
        std::fprintf(stderr, "bench_idread: %s\n", note.c_str());
    // Fonts for the faces composed in this process; no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double maxRatio = argc > 2 ? std::atof(argv[2]) : 0;

    testsupport::Service service(QStringLiteral(CARDSOCKET_DEMO_DECK));
    testsupport::Client page;
    if (!service.started() || !page.connectTo()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    page.request(QStringLiteral(R"({"_act":"open"})"));
    // Warm up: fonts, image plugins, templates.
    for (const char *act : {"readIDCard", "readIDCardEX"})
        if (perRead(service, page, act, 3) < 0)
            return 1;

    const double plain = perRead(service, page, "readIDCard", reads);
    const double extended = perRead(service, page, "readIDCardEX", reads);
    const QString front =
        QDir(QStringLiteral(CARDSOCKET_APP_DIR)).filePath(QStringLiteral("front.jpg"));
    const double qt = templateRoundTrip(front, std::max(20, reads / 2));
    const double sameCard = facesPerCard(false, std::max(20, reads / 2));
    const double newCard = facesPerCard(true, std::max(20, reads / 2));
    if (plain < 0 || extended < 0 || qt <= 0 || sameCard < 0 || newCard < 0) {
        std::fprintf(stderr, "measurement failed\n");
        return 1;
    }
    const QImage t(front);
    std::printf("front template %dx%d, Qt decode + re-encode: %.3f ms CPU\n", t.width(), t.height(),
                qt * 1e3);
    std::printf("readIDCard:   %.3f ms CPU per read (%d reads), %.2f x the template round trip\n",
                plain * 1e3, reads, plain / qt);
    std::printf("readIDCardEX: %.3f ms CPU per read (%d reads), %.2f x the template round trip\n",
                extended * 1e3, reads, extended / qt);
    std::printf("both faces in this process: %.3f ms for the same card again, %.3f ms for a new "
                "card each time (+%.3f ms per read of a card not seen before)\n",
                sameCard * 1e3, newCard * 1e3, (newCard - sameCard) * 1e3);
    if (maxRatio > 0 && plain / qt > maxRatio) {
        std::printf("readIDCard above %.2f x\n", maxRatio);
        return 1;
    }
    return 0;
}
