// cardsocket-idcard-templates: draws the blank front and back card templates
// (front.jpg, back.jpg) into a folder, normally the service's own.
//
//   cardsocket-idcard-templates DIR
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "cardimages.h"

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cardsocket-idcard-templates DIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString front = dir.filePath(QString::fromLatin1(idcard::kFrontTemplate));
    const QString back = dir.filePath(QString::fromLatin1(idcard::kBackTemplate));
    if (!idcard::drawFrontTemplate().save(front, "JPEG", 95) ||
        !idcard::drawBackTemplate().save(back, "JPEG", 95)) {
        std::fprintf(stderr, "cannot write the templates into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
