#!/usr/bin/env bash
# Runs the service under valgrind with the simulated reader and the demo
# deck, drives every card family through it three times, and fails when
# valgrind finds memory definitely lost by the service (allocations that
# libraries keep for the life of the process are listed in
# tests/leak/valgrind.supp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null || { apt-get install -y -qq valgrind >/dev/null; }
log=$(mktemp)
session=(
  '{"_act":"open"}' '{"_act":"version"}' '{"_act":"beep"}' '{"_act":"readBankNO"}'
  '{"_act":"cardm1Find"}' '{"_act":"cardm1Auth","addr":4,"key":"FFFFFFFFFFFF","keyType":"A"}'
  '{"_act":"cardm1Read","addr":4}' '{"_act":"cardm1NumRead","addr":5}' '{"_act":"readSci"}'
  '{"_act":"readIDCardUID"}' '{"_act":"readIDCard"}' '{"_act":"readIDCardEX"}'
  '{"_act":"card15693Find"}' '{"_act":"card15693Info"}' '{"_act":"card44PowerOn","type":"4442"}'
  '{"_act":"card44Read","type":"4442","offset":0,"size":32}' '{"_act":"cardClodPowerOn","slotNo":1}'
  '{"_act":"cardRun","slotNo":1,"apdu":"0084000008"}' '{"_act":"mcardPowerOn"}'
  '{"_act":"mcardRun","apdu":"0084000008"}' '{"_act":"scardGet"}' '{"_act":"scardRead","outTime":0}'
  'not json' '{"_act":"beep","_act":"beep"}' '{"_act":"close"}'
)
export LOG=$log BUILD=$build
# shellcheck disable=SC2016
unshare -n bash -c '
  ip link set lo up
  LD_PRELOAD=$PWD/$BUILD/sim/libcardsocket-sim.so CARDSOCKET_SIM_DECK=$PWD/sim/decks/demo.json \
    QT_QPA_PLATFORM=offscreen valgrind --leak-check=full --show-leak-kinds=definite \
    --suppressions=$PWD/tests/leak/valgrind.supp --num-callers=40 --log-file=$LOG \
    $BUILD/app/cardsocket >/dev/null 2>&1 &
  for i in $(seq 300); do (exec 3<>/dev/tcp/127.0.0.1/17797) 2>/dev/null && break; sleep 0.2; done
  for round in 1 2 3; do
    $BUILD/tools/request/cardsocket-request "$@" >/dev/null
  done
  sleep 1
  kill -TERM %1
  wait
' leak-check "${session[@]}"
summary=$(grep -E "definitely lost:|ERROR SUMMARY" "$log" || true)
echo "$summary"
if ! grep -q "definitely lost: 0 bytes\|no leaks are possible" "$log" &&
   grep -q "definitely lost:" "$log"; then
  grep -B2 -A40 "definitely lost in loss record" "$log" | head -80
  echo "memory definitely lost by the service"
  exit 1
fi
grep -q "HEAP SUMMARY" "$log" || { echo "valgrind did not finish"; cat "$log" | tail -20; exit 1; }
echo "=== no memory definitely lost"
rm -f "$log"
