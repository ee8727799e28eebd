#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 60) from its committed corpus.
# Exits non-zero on any finding (crash, sanitizer report, leak, hang, or a
# request that did not get its one reply); the input that caused it is kept
# in build-fuzz/fuzz-findings/. Prints executions and coverage per target.
#
#   scripts/fuzz.sh [--seconds N] [--grow] [TARGET...]
#
# --grow merges what the run learned back into fuzz/corpus/<target>: only
# inputs that add coverage are kept, so the committed corpus stays small and
# the next run starts where this one ended. Use it for the long runs whose
# corpus is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
grow=0
only=()
while (($#)); do
  case $1 in
  --seconds) seconds=$2; shift 2 ;;
  --grow) grow=1; shift ;;
  -*) echo "usage: $0 [--seconds N] [--grow] [TARGET...]" >&2; exit 2 ;;
  *) only+=("$1"); shift ;;
  esac
done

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
if ((${#only[@]})); then
  picked=()
  for t in "${targets[@]}"; do
    [[ " ${only[*]} " == *" ${t%% *} "* ]] && picked+=("$t")
  done
  targets=("${picked[@]}")
fi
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
  features=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  summary+=("$name: ${execs:-?} executions, ${features:-?} features, exit $rc")
  if ((grow && rc == 0)); then
    # Adds to the committed corpus only what covers something new.
    "$build/fuzz/$name" -merge=1 -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
      "fuzz/corpus/$name" "$corpus" >"$build/fuzz-$name-merge.log" 2>&1
    echo "--- $name: corpus now $(ls "fuzz/corpus/$name" | wc -l) inputs"
  fi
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
