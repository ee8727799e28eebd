#include <QGuiApplication>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Qt's offscreen platform plugin never frees its screen object.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char **argv) {
    // The actions use the photo's fixed names in /tmp: with a /tmp of its
    // own (where mounting is allowed) no other run on the machine meets them.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        std::fprintf(stderr, "identity-card tests: sharing /tmp (%s)\n", std::strerror(errno));
    // Drawing text needs the GUI layer, but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
