#!/usr/bin/env bash
# Builds cardsocket and starts it with the simulated reader and the demo deck
# of virtual cards.  Runs until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cardsocket cardsocket-sim

deck="${CARDSOCKET_DECK:-$PWD/sim/decks/demo.json}"
echo "cardsocket listens on ws://0.0.0.0:17797 (all interfaces) with a simulated reader"
echo "  deck of virtual cards: $deck"
echo "  try the demo page: web/demo/index.html; stop with Ctrl-C"
export LD_PRELOAD="$PWD/build/sim/libcardsocket-sim.so"
export CARDSOCKET_SIM_DECK="$deck"
exec build/app/cardsocket
