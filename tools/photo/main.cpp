// cardsocket-photo: expands identity-card photo records into BMP files and
// writes records from pictures.
//
//   cardsocket-photo decode RECORD OUT.bmp
//   cardsocket-photo encode PICTURE OUT.bin [--budget N] [--background RRGGBB]
//   cardsocket-photo portrait OUT.png [RECORD.bin]
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>
#include <vector>

#include "photodecoder.h"
#include "photoencoder.h"
#include "portrait.h"

namespace {

// The tolerance maskFromBackground is given around the background colour.
constexpr int kBackgroundTolerance = 24;

void usage() {
    std::fprintf(stderr,
                 "usage: cardsocket-photo decode RECORD OUT.bmp\n"
                 "       cardsocket-photo encode PICTURE OUT.bin [--budget N] "
                 "[--background RRGGBB]\n"
                 "       cardsocket-photo portrait OUT.png [RECORD.bin]\n"
                 "N is the number of record bytes the photo may use (%d..%d, default "
                 "%d); the file is always %d bytes. Without --background the colour "
                 "of the top-left pixel is taken as background.\n",
                 photo::kMinBudget, photo::kRecordSize, photo::kRecordSize, photo::kRecordSize);
}

// A short write fails with the same message as a failed open.
bool writeFile(const QString &path, const char *data, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data, size) != size) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Returns 0 on success, 1 when the decoder refuses the record and 2 on a file error; ret is
// printed either way.
int decode(const QString &in, const QString &out) {
    QFile f(in);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(in));
        return 2;
    }
    QByteArray record = f.readAll();
    // A buffer of the fixed kBmpSize; bmpLen then gives how many bytes to write.
    std::vector<unsigned char> bmp(photo::kBmpSize);
    int bmpLen = 0;
    PhotoDecoder decoder;
    const int ret = decoder.Unpack_Data(reinterpret_cast<unsigned char *>(record.data()),
                                        record.size(), bmp.data(), &bmpLen);
    std::printf("ret = %d\n", ret);
    if (ret != photo::PhotoOk)
        return 1;
    return writeFile(out, reinterpret_cast<const char *>(bmp.data()), bmpLen) ? 0 : 2;
}

int encode(const QString &in, const QString &out, int budget, const QString &background) {
    QImage image;
    if (!image.load(in)) {
        std::fprintf(stderr, "cannot read picture %s\n", qPrintable(in));
        return 2;
    }
    // Any other size is stretched to kWidth by kHeight, ignoring the aspect ratio.
    if (image.width() != photo::kWidth || image.height() != photo::kHeight)
        image = image.scaled(photo::kWidth, photo::kHeight, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rgb(photo::kWidth * photo::kHeight * 3);
    // Copied line by line, since a scan line may be padded beyond kWidth * 3 bytes.
    for (int row = 0; row < photo::kHeight; ++row) {
        const uchar *line = image.constScanLine(row);
        std::copy(line, line + photo::kWidth * 3, rgb.begin() + row * photo::kWidth * 3);
    }

    // By default the background is the top-left pixel, the first three bytes.
    photo::Rgb bg{rgb[0], rgb[1], rgb[2]};
    if (!background.isEmpty()) {
        bool ok = false;
        // "FF8000" gives 0xFF8000: red 255, green 128, blue 0. The length check refuses any text
        // that is not six hex digits.
        const uint value = background.toUInt(&ok, 16);
        if (!ok || background.size() != 6) {
            usage();
            return 2;
        }
        bg = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    }
    const std::vector<uint8_t> mask =
        photo::maskFromBackground(rgb.data(), bg, kBackgroundTolerance);
    std::vector<uint8_t> record;
    const int ret = photo::encodePhoto(rgb.data(), mask.data(), bg, budget, &record);
    if (ret != photo::EncodeOk) {
        std::fprintf(stderr, "encoding failed (%d)\n", ret);
        return 1;
    }
    // Zero padding keeps the file kRecordSize bytes whatever the budget.
    record.resize(photo::kRecordSize, 0);
    return writeFile(out, reinterpret_cast<const char *>(record.data()), record.size()) ? 0 : 2;
}

int portrait(const QString &out, const QString &recordOut) {
    const photo::Portrait p = photo::syntheticPortrait();
    // The QImage wraps p's bytes without copying, with a stride of kWidth * 3 bytes, and p
    // outlives it.
    QImage image(p.rgb.data(), photo::kWidth, photo::kHeight, photo::kWidth * 3,
                 QImage::Format_RGB888);
    if (!image.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 2;
    }
    // Without a record path only the picture is written.
    if (recordOut.isEmpty())
        return 0;
    const std::vector<uint8_t> record = photo::syntheticPortraitRecord();
    return writeFile(recordOut, reinterpret_cast<const char *>(record.data()), record.size()) ? 0
                                                                                              : 2;
}

} // namespace

int main(int argc, char **argv) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // decode needs exactly two paths, portrait one or two, and encode at least two, then options.
    if (command == "decode" && argc == 4)
        return decode(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (command == "portrait" && (argc == 3 || argc == 4))
        return portrait(QString::fromLocal8Bit(argv[2]),
                        argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    if (command == "encode" && argc >= 4) {
        int budget = photo::kRecordSize;
        QString background;
        // Options come in name and value pairs from argv[4]: a name with no value after it, an
        // unknown name or a budget that is not a number prints the usage and returns 2; "--budget
        // 2000" sets the budget to 2000.
        for (int i = 4; i < argc; ++i) {
            const QString opt = QString::fromLocal8Bit(argv[i]);
            if (i + 1 >= argc) {
                usage();
                return 2;
            }
            const QString value = QString::fromLocal8Bit(argv[++i]);
            bool ok = true;
            if (opt == "--budget")
                budget = value.toInt(&ok);
            else if (opt == "--background")
                background = value;
            else
                ok = false;
            if (!ok) {
                usage();
                return 2;
            }
        }
        return encode(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), budget,
                      background);
    }
    // Any other command or argument count.
    usage();
    return 2;
}
