#!/usr/bin/env bash
# The package on the desktops beside Debian 12 amd64 (run as root, after
# scripts/test.sh or on its own):
#   arm64   cross-built with Debian's multiarch packages, its unit and
#           end-to-end tests run under user-mode emulation, its package
#           built and checked like the amd64 one;
#   trixie  a Debian 13 root made with mmdebstrap, the amd64 package
#           installed there with apt, the service started on the simulated
#           reader, asked serviceInfo, the demo identity card read, the
#           package purged.
# With no argument both run.  What apt fetches and the Debian 13 root are
# kept under $CARDSOCKET_PLATFORM_CACHE (default /var/cache/cardsocket-platforms),
# so a second run downloads nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/package-lib.sh
cache=${CARDSOCKET_PLATFORM_CACHE:-/var/cache/cardsocket-platforms}
jobs=$(nproc)
mkdir -p "$cache"
export DEBIAN_FRONTEND=noninteractive

checks=("$@")
((${#checks[@]})) || checks=(arm64 trixie)
for c in "${checks[@]}"; do
  [[ $c == arm64 || $c == trixie ]] || { echo "usage: $0 [arm64] [trixie]" >&2; exit 2; }
done

# Installs the packages missing from this machine; apt keeps what it
# fetched in its own archive, so the next run finds it there.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The native build in build/ (scripts/test.sh leaves it complete).
native_build() {
  [[ -f build/build.ninja ]] || { scripts/deps.sh --tests >&2; cmake -S . -B build -G Ninja >/dev/null; }
  nice -n 10 cmake --build build -j"$jobs" >&2
}

# The amd64 package of this tree, built in build/ unless it is there.
amd64_package() {
  local deb
  deb=$(ls -t build/cardsocket_*_amd64.deb 2>/dev/null | head -n1)
  if [[ -z $deb || -n $(find app net queue requests reader idcard photo sim tools packaging -newer "$deb" -type f | head -n1) ]]; then
    native_build
    (cd build && cpack -G DEB >/dev/null)
    deb=$(ls -t build/cardsocket_*_amd64.deb | head -n1)
  fi
  echo "$deb"
}

# The emulator runs arm64 programs started by other programs (the end-to-end
# tests start the service) only once the kernel hands them to it.
register_binfmt() {
  [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
  [[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]] && return 0
  # The entry qemu-user-static ships for systemd-binfmt, registered by hand
  # where no service did it (containers, CI machines).
  grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf >/proc/sys/fs/binfmt_misc/register 2>/dev/null
}

check_arm64() {
  local start=$SECONDS
  echo "=== arm64: cross build, tests under emulation, package"
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -qq
  fi
  # The arm64 development packages sit beside the native ones (Multi-Arch:
  # same); Qt's code generators stay native (qtbase5-dev-tools).
  install_missing g++-aarch64-linux-gnu qtbase5-dev-tools qemu-user-static dpkg-dev \
    qtbase5-dev:arm64 libqt5websockets5-dev:arm64 libusb-1.0-0-dev:arm64 libgtest-dev:arm64 \
    fonts-wqy-zenhei
  if register_binfmt; then
    echo "arm64 programs run through binfmt_misc (qemu-aarch64-static)"
  else
    echo "binfmt_misc is not available: arm64 programs are started through qemu-aarch64-static"
  fi

  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCARDSOCKET_BENCH=OFF \
    "${launcher[@]}" >/dev/null
  nice -n 10 cmake --build build-arm64 -j"$jobs"
  local built=$SECONDS
  echo "=== arm64: unit tests under qemu-aarch64"
  # Qt's QProcess cannot start a program under this emulator (it forks with
  # a clone flag the emulator refuses), so the end-to-end tests, which start
  # the service, are built for this machine instead and drive the arm64
  # service and simulated reader, which the kernel hands to the emulator.
  # In a process namespace of their own: a signal that emulated tests send
  # to a wrong process can reach nothing else on this machine.
  (cd build-arm64 && unshare --pid --fork --kill-child --mount-proc \
    ctest --output-on-failure --timeout 600 -LE e2e)
  if [[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
    echo "=== arm64: end-to-end tests against the arm64 service under qemu-aarch64"
    native_build
    (cd build && CARDSOCKET_TEST_SERVICE=$PWD/../build-arm64/app/cardsocket \
      CARDSOCKET_TEST_SIM_LIBRARY=$PWD/../build-arm64/sim/libcardsocket-sim.so \
      unshare --pid --fork --kill-child --mount-proc ctest -L e2e --output-on-failure)
  else
    echo "binfmt_misc is not available here: the arm64 service cannot be started, no end-to-end tests"
  fi
  local tested=$SECONDS

  (cd build-arm64 && DEB_HOST_ARCH=arm64 cpack -G DEB >/dev/null)
  local deb amd64
  deb=$(ls -t build-arm64/cardsocket_*_arm64.deb | head -n1)
  echo "=== arm64: package $deb"
  pkg_check_contents "$deb" arm64
  pkg_check_depends "$deb" arm64
  amd64=$(amd64_package)
  if ! diff <(pkg_listing "$amd64") <(pkg_listing "$deb") >/tmp/cardsocket-arm64-listing.diff; then
    echo "the arm64 package holds other files than $amd64:"; cat /tmp/cardsocket-arm64-listing.diff; return 1
  fi
  echo "same files as $amd64"
  echo "=== arm64 passed: build $((built - start)) s, tests $((tested - built)) s, all $((SECONDS - start)) s"
}

# Debian's mirror as this machine's apt knows it.
debian_mirror() {
  local uri
  uri=$(sed -n 's|^URIs: *\(\S*/debian\)/\?$|\1|p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
  [[ -n $uri ]] || uri=$(sed -n 's|^deb \(\[[^]]*\] \)\?\(\S*/debian\)/\? .*|\2|p' /etc/apt/sources.list 2>/dev/null | head -n1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# Runs a command in the Debian 13 root, with /proc, /dev, the name
# resolution of this machine and apt's lists and archives kept in the
# cache, in a mount namespace of its own so nothing stays mounted.
in_root() {
  unshare -m --propagation private bash -c '
    set -e
    root=$1; cache=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$cache/trixie-archives" "$root/var/cache/apt/archives"
    mount --bind "$cache/trixie-lists" "$root/var/lib/apt/lists"
    exec chroot "$root" "$@"' in_root "$trixie_root" "$cache" "$@"
}

# The service installed in the root, as the desktop user, on the simulated
# reader, in a network namespace of its own; the replies' personal data are
# checked, never printed.
trixie_service() {
  unshare -m -n --propagation private bash -c '
    set -euo pipefail
    root=$1
    ip link set lo up
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    chroot "$root" runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME=/nonexistent QT_QPA_PLATFORM=offscreen \
      LD_PRELOAD=/opt/cardsocket/lib/libcardsocket-sim.so \
      CARDSOCKET_SIM_DECK=/opt/cardsocket/share/decks/demo.json cardsocket >/dev/null 2>"$root/tmp/cardsocket.log" &
    service=$!
    trap "kill $service 2>/dev/null || true" EXIT
    for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/17797) 2>/dev/null && break; sleep 0.1; done
    out=$(chroot "$root" /opt/cardsocket/bin/cardsocket-request "{\"_act\":\"serviceInfo\",\"_tflag\":1}" \
          "{\"_act\":\"open\",\"_tflag\":2}" "{\"_act\":\"readIDCard\",\"_tflag\":3}") || true
    # serviceInfo holds no personal data; the card read is only checked.
    grep "\"_tflag\":\"1\"" <<<"$out" || true
    if ! grep "\"_tflag\":\"1\"" <<<"$out" | grep -qF "service\\\":\\\"cardsocket\\\"" ||
       ! grep "\"_tflag\":\"3\"" <<<"$out" | grep -q "\"functionName\":\"readIDCard\".*\"success\":0[,}]"; then
      echo "the service in the Debian 13 root did not answer as it should:"
      grep -o "\"functionName\":\"[A-Za-z]*\"\|\"success\":[-0-9]*" <<<"$out" | paste -d" " - - || true
      cat "$root/tmp/cardsocket.log"
      exit 1
    fi
    echo "the demo identity card was read in the Debian 13 root"
  ' trixie_service "$trixie_root"
}

check_trixie() {
  local start=$SECONDS
  echo "=== Debian 13: the amd64 package in a trixie root"
  install_missing mmdebstrap
  local mirror tarball=$cache/trixie-root.tar
  mirror=$(debian_mirror)
  # The root is made again after a week, so that it follows the point releases.
  if [[ ! -s $tarball || -n $(find "$tarball" -mtime +7) ]]; then
    echo "making the Debian 13 root from $mirror"
    nice -n 10 mmdebstrap --variant=apt --format=tar trixie "$tarball.new" \
      "deb $mirror trixie main" "deb $mirror trixie-updates main" \
      "deb ${mirror%/debian}/debian-security trixie-security main"
    mv "$tarball.new" "$tarball"
  fi
  local made=$SECONDS
  trixie_root=$(mktemp -d /var/tmp/cardsocket-trixie.XXXXXX)
  trap 'rm -rf "$trixie_root"' EXIT
  tar -C "$trixie_root" -xf "$tarball"
  mkdir -p "$cache/trixie-archives/partial" "$cache/trixie-lists/partial"
  cp /etc/resolv.conf "$trixie_root/etc/resolv.conf" 2>/dev/null || true
  in_root apt-get update -qq

  local deb
  deb=$(amd64_package)
  cp "$deb" "$trixie_root/tmp/"
  echo "=== Debian 13: apt install $(basename "$deb")"
  in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
  in_root cardsocket --check-policy 2>/dev/null | grep -qx 'listen: 127.0.0.1 and \[::1\] (loopback)' ||
    { echo "the policy installed in the Debian 13 root is not loopback only"; return 1; }
  trixie_service
  local files
  files=$(in_root dpkg -L cardsocket | while read -r f; do [[ -d $trixie_root$f ]] || echo "$f"; done)
  in_root apt-get purge -y -qq cardsocket >/dev/null
  local left=0 f
  for f in $files; do
    [[ -e $trixie_root$f || -L $trixie_root$f ]] && { echo "left behind after purge: $f"; left=1; }
  done
  ((left == 0)) || return 1
  [[ ! -e $trixie_root/etc/cardsocket ]] || { echo "left behind after purge: /etc/cardsocket"; return 1; }
  echo "=== Debian 13 passed: root $((made - start)) s, install, use and purge $((SECONDS - made)) s," \
    "all $((SECONDS - start)) s"
}

for c in "${checks[@]}"; do
  "check_$c"
done
