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
dpkg-deb --info "$deb" | grep -E 'Installed-Size'
# The same checks as for the packages of the other platforms (scripts/platforms.sh).
source scripts/package-lib.sh
pkg_check_contents "$deb" "$(dpkg --print-architecture)"
pkg_check_depends "$deb" "$(dpkg --print-architecture)"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "./$deb" >/dev/null

for f in /opt/cardsocket/bin/cardsocket /usr/bin/cardsocket /lib/udev/rules.d/70-cardsocket.rules \
         /usr/lib/systemd/user/cardsocket.service /etc/xdg/autostart/cardsocket.desktop \
         /opt/cardsocket/lib/libcardsocket-sim.so; do
  [[ -e $f ]] || { echo "missing after install: $f"; exit 1; }
done
[[ -L /etc/systemd/user/graphical-session.target.wants/cardsocket.service ]] ||
  { echo "the user unit is not enabled"; exit 1; }
policy=$(cardsocket --check-policy 2>/dev/null) || { echo "the installed policy is refused"; exit 1; }
echo "$policy" | grep -qx 'listen: 127.0.0.1 and \[::1\] (loopback)' || { echo "installed policy: $policy"; exit 1; }

# The installed service, started through its link on the PATH as an
# ordinary user (as the desktop session starts it), in a network namespace
# of its own so nothing else on the machine is disturbed.  Its composed card
# images land in that user's runtime directory.  While it holds port 17797
# there, the build's end-to-end tests run once beside it: they must not
# depend on what else listens on the machine.
runtime=/tmp/runtime-nobody
rm -rf "$runtime"
export BUILD_DIR=$build
# shellcheck disable=SC2016
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  runuser -u nobody -- env -u XDG_RUNTIME_DIR HOME=/nonexistent \
    LD_PRELOAD=/opt/cardsocket/lib/libcardsocket-sim.so \
    CARDSOCKET_SIM_DECK=/opt/cardsocket/share/decks/demo.json cardsocket 2>/tmp/cardsocket-pkg.log &
  service=$!
  # Whichever check fails, the service does not outlive this namespace.
  trap "kill $service 2>/dev/null || true" EXIT
  for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/17797) 2>/dev/null && break; sleep 0.1; done
  # Both loopback addresses, so that nobody else can take "localhost".
  listening=$(ss -Hltn "sport = :17797" | awk "{print \$4}" | LC_ALL=C sort | tr "\n" " ")
  if [[ $listening != "127.0.0.1:17797 [::1]:17797 " ]]; then
    echo "the installed service listens on: $listening (want 127.0.0.1:17797 and [::1]:17797 only)"
    exit 1
  fi
  out=$(/opt/cardsocket/bin/cardsocket-request "{\"_act\":\"open\"}" \
        "{\"_act\":\"version\",\"_tflag\":9}" "{\"_act\":\"readIDCardEX\",\"_tflag\":10}")
  echo "$out" | cut -c1-160
  echo "$out" | grep -q "\"_tflag\":\"9\".*\"success\":0"
  echo "$out" | grep -q "\"_tflag\":\"10\".*\"success\":0"
  echo "=== end-to-end tests while the installed service holds port 17797"
  e2e=$(cd "$BUILD_DIR" && ctest -L e2e --output-on-failure 2>&1) || { echo "$e2e" | tail -40; exit 1; }
  echo "$e2e" | tail -3
  if echo "$e2e" | grep -q "did not run"; then
    echo "$e2e" | grep -A20 "did not run"; exit 1
  fi
  (exec 3<>/dev/tcp/127.0.0.1/17797) 2>/dev/null || { echo "the installed service is gone"; exit 1; }
'
for f in frontNew.jpg backNew.jpg; do
  [[ -s $runtime/cardsocket/$f ]] || { echo "no composed $f for the desktop user"; exit 1; }
done
rm -rf "$runtime"

# Purged, so that the policy (a conffile, which a plain removal keeps) does
# not stay behind to change later runs on this machine.
apt-get purge -y -qq cardsocket >/dev/null
for f in /opt/cardsocket/bin/cardsocket /usr/bin/cardsocket /lib/udev/rules.d/70-cardsocket.rules \
         /etc/systemd/user/graphical-session.target.wants/cardsocket.service \
         /etc/cardsocket/policy.json; do
  [[ ! -e $f && ! -L $f ]] || { echo "left behind after removal: $f"; exit 1; }
done
echo "=== package installs, answers and removes cleanly"
