#!/usr/bin/env bash
# Installs what building, running and testing cardsocket needs on Debian 12
# (run as root).  Packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format dpkg-dev
  qtbase5-dev libqt5websockets5-dev libusb-1.0-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-wqy-zenhei
)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(clang libclang-rt-14-dev iproute2 valgrind chromium qt6-base-dev qt6-websockets-dev libgl-dev
    xvfb xauth)
  # Node may come from elsewhere than Debian (its own npm then conflicts
  # with Debian's): only the commands matter.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
