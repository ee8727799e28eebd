#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 60) from its committed seed corpus.
# Exits non-zero on any finding (crash, sanitizer report, leak, hang, or a
# request that did not get its one reply); the input that caused it is kept
# in build-fuzz/fuzz-findings/. Prints the executions per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}

scripts/deps.sh
need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

echo "=== build $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARDSOCKET_FUZZ=ON -DCARDSOCKET_SANITIZE=ON -DCARDSOCKET_TESTS=OFF -DCARDSOCKET_BENCH=OFF \
  >/dev/null
# target and -max_len: a request text of a few kilobytes; the action byte and
# up to 255 reply reports; a photo record and then some; one card block
# (256 text bytes and the 1024-byte photo record).
targets=(
  "fuzz_requests 4096"
  "fuzz_reader_replies 8193"
  "fuzz_photo 2048"
  "fuzz_idcard_text 1280"
)
known=$(cmake --build "$build" --target help)
build_targets=()
for t in "${targets[@]}"; do
  name=${t%% *}
  # The identity-card target exists only when its decoder is in the tree.
  if grep -q "^$name:" <<<"$known"; then
    build_targets+=("$name")
  else
    echo "--- $name: not in this tree, skipped"
  fi
done
cmake --build "$build" -j2 --target "${build_targets[@]}"

export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=()
summary=()
for t in "${targets[@]}"; do
  name=${t%% *}
  maxlen=${t##* }
  [[ " ${build_targets[*]} " == *" $name "* ]] || continue
  # The committed seeds stay untouched; what the run learns goes to a scratch corpus.
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  log="$build/fuzz-$name.log"
  echo "=== $name: $seconds s"
  rc=0
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$name: ${execs:-?} executions, exit $rc")
  if ((rc != 0)); then
    failed+=("$name")
    grep -E "ERROR|SUMMARY|runtime error|replies to one|reader saw|Test unit written" "$log" | head -20 || true
    echo "--- full log: $log"
  fi
done

echo "=== fuzz summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "=== findings in: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "=== no findings"
