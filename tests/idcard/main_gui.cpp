#include <QGuiApplication>

#include <gtest/gtest.h>

// Qt's offscreen platform plugin never frees its screen object.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char **argv) {
    // Drawing text needs the GUI layer, but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
