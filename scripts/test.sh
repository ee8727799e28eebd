#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end-to-end
# tests, the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# and against Qt 6, the web client's tests in a real browser, a bounded load
# run, the network side while the reader is busy, hostile pages, the
# identity-card read's cost, a leak check of the running service, every fuzz
# target for a minute, and the Debian package installed, used and removed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh --tests

echo "=== layout of the C++ sources (clang-format)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h'
else
  find . \( -path './build*' -o -name node_modules -o -name .git \) -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run --Werror

build_and_test() {
  local dir=$1; shift
  echo "=== build $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== test $dir"
  (cd "$dir" && ctest --output-on-failure --timeout 300)
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=0 build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCARDSOCKET_SANITIZE=ON \
  -DCARDSOCKET_BENCH=OFF

build_and_test build-qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDSOCKET_QT6=ON -DCARDSOCKET_BENCH=OFF

if [[ -x web/test/run.sh ]]; then
  echo "=== web client and demo page"
  # The service here has events and cancellation: their tests must run.
  CARDSOCKET_EXPECT_EVENTS=1 CARDSOCKET_BUILD_DIR="$PWD/build" web/test/run.sh
fi
echo "=== load and fault program (bounded size)"
(cd build && ./bench/load/bench_load 32 200)

echo "=== the network side while the reader is held (handshake, 1 MiB refusal)"
(cd build && ./bench/live/bench_live 20)

echo "=== hostile pages (memory, CPU and a fresh page's round trip under attack)"
(cd build && ./bench/hostile/bench_hostile 5)

echo "=== time from request to reply of every card family against the reader's floor"
(cd build && ./bench/latency/bench_latency 3)

echo "=== identity-card read against a template round trip (guard at 8x)"
(cd build && ./bench/idread/bench_idread 50 8)

echo "=== leaks of the running service (valgrind)"
scripts/leak-check.sh build

echo "=== fuzz targets, ${FUZZ_SECONDS:-60} s each"
scripts/fuzz.sh

echo "=== Debian package"
scripts/package-check.sh build
echo "=== all tests passed"
