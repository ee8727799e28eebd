# Cross build for 64-bit ARM with Debian's multiarch packages: the cross
# compiler (g++-aarch64-linux-gnu) and the arm64 development packages
# (qtbase5-dev:arm64, libqt5websockets5-dev:arm64, libusb-1.0-0-dev:arm64,
# libgtest-dev:arm64) installed beside the native build tools.  Qt's code
# generators (moc, rcc, uic) stay the native ones: Debian's arm64 Qt
# configuration names them under /usr/lib/qt5/bin, which the native
# qtbase5-dev-tools provides.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

# Programs built here run under user-mode emulation: the templates drawn
# at build time, test discovery and the tests.  The static emulator ignores
# LD_PRELOAD itself and hands it to the program, so the arm64 simulated
# reader is what gets preloaded.
find_program(CARDSOCKET_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(CARDSOCKET_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CARDSOCKET_QEMU})
endif()

# Libraries and headers from the arm64 multiarch directories only; the
# native ones beside them must never be picked up.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
