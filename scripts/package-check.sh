#!/usr/bin/env bash
# Builds the Debian package from an existing build directory, installs it,
# starts the installed service with the simulated reader, checks a request
# end to end, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/opt/cardsocket >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/cardsocket_*.deb | head -n1)
echo "=== package $deb"
dpkg-deb --info "$deb" | grep -E 'Depends|Installed-Size'
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "./$deb" >/dev/null

for f in /opt/cardsocket/bin/cardsocket /usr/bin/cardsocket /lib/udev/rules.d/70-cardsocket.rules \
         /usr/lib/systemd/user/cardsocket.service /etc/xdg/autostart/cardsocket.desktop \
         /opt/cardsocket/lib/libcardsocket-sim.so; do
  [[ -e $f ]] || { echo "missing after install: $f"; exit 1; }
done
[[ -L /etc/systemd/user/graphical-session.target.wants/cardsocket.service ]] ||
  { echo "the user unit is not enabled"; exit 1; }

# The installed service, started through its link on the PATH as an
# ordinary user (as the desktop session starts it), in a network namespace
# of its own so nothing else on the machine is disturbed.  Its composed card
# images land in that user's runtime directory.
runtime=/tmp/runtime-nobody
rm -rf "$runtime"
unshare -n bash -c '
  ip link set lo up
  runuser -u nobody -- env -u XDG_RUNTIME_DIR HOME=/nonexistent \
    LD_PRELOAD=/opt/cardsocket/lib/libcardsocket-sim.so \
    CARDSOCKET_SIM_DECK=/opt/cardsocket/share/decks/demo.json cardsocket 2>/tmp/cardsocket-pkg.log &
  for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/17797) 2>/dev/null && break; sleep 0.1; done
  out=$(/opt/cardsocket/bin/cardsocket-request "{\"_act\":\"open\"}" \
        "{\"_act\":\"version\",\"_tflag\":9}" "{\"_act\":\"readIDCardEX\",\"_tflag\":10}")
  pkill -u nobody -x cardsocket || true
  echo "$out" | cut -c1-160
  echo "$out" | grep -q "\"_tflag\":\"9\".*\"success\":0"
  echo "$out" | grep -q "\"_tflag\":\"10\".*\"success\":0"
'
for f in frontNew.jpg backNew.jpg; do
  [[ -s $runtime/cardsocket/$f ]] || { echo "no composed $f for the desktop user"; exit 1; }
done
rm -rf "$runtime"

apt-get remove -y -qq cardsocket >/dev/null
for f in /opt/cardsocket/bin/cardsocket /usr/bin/cardsocket /lib/udev/rules.d/70-cardsocket.rules \
         /etc/systemd/user/graphical-session.target.wants/cardsocket.service; do
  [[ ! -e $f && ! -L $f ]] || { echo "left behind after removal: $f"; exit 1; }
done
echo "=== package installs, answers and removes cleanly"
