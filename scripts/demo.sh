#!/usr/bin/env bash
# Builds cardsocket and starts it with the simulated reader and the demo deck
# of virtual cards.  Runs until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cardsocket cardsocket-sim

deck="${CARDSOCKET_DECK:-$PWD/sim/decks/demo.json}"
# A demo has no reason to be reachable from the network: it runs under a
# policy of its own that listens on this machine only.  Written here, by
# the user who runs the demo, since the service refuses a policy that
# another user owns or may write.
policy="$PWD/build/demo-policy.json"
rm -f "$policy"
(umask 077 && printf '{\n  "listen": "loopback"\n}\n' >"$policy")
echo "cardsocket listens on ws://127.0.0.1:17797 (this machine only) with a simulated reader"
echo "  policy: $policy"
echo "  deck of virtual cards: $deck"
echo "  try the demo page: web/demo/index.html; stop with Ctrl-C"
export LD_PRELOAD="$PWD/build/sim/libcardsocket-sim.so"
export CARDSOCKET_SIM_DECK="$deck"
export CARDSOCKET_POLICY="$policy"
exec build/app/cardsocket
