#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "privatetmp.h"

// Qt's offscreen platform plugin never frees its screen object.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char **argv) {
    // The actions use the photo's fixed names in /tmp: with a /tmp of its
    // own (where mounting is allowed) no other run on the machine meets them.
    std::string note;
    if (!testsupport::privateTmp(&note))
        std::fprintf(stderr, "identity-card tests: %s\n", note.c_str());
    // Drawing text needs the GUI layer, but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
