#!/usr/bin/env bash
# Installs the dependencies, builds, checks the includes against the layers
# (scripts/check-layers.py), and runs every test: the unit tests (also
# under AddressSanitizer + UndefinedBehaviorSanitizer), brief fuzzing runs, and
# the end-to-end tests of the real binary (those need root: they run in a
# private mount namespace). The last lines are ctest's summary of the main build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)
FUZZ_SECONDS=${DZV_FUZZ_SECONDS:-10}

bash scripts/install-deps.sh

echo "== build (release)"
# No debug information here: it makes compiling half again as slow, and the
# sanitizer build below carries line tables for its reports.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
ninja -C build

echo "== include check of the layers"
python3 scripts/check-layers.py

echo "== build (clang: address + undefined behaviour sanitizers, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDZV_FUZZ=ON -DDZV_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" >/dev/null
ninja -C build-asan

echo "== unit tests under sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -L unit -j "$JOBS" --output-on-failure --timeout 600)

echo "== fuzzing (${FUZZ_SECONDS}s per target)"
shopt -s nullglob
for fz in build-asan/tests/fuzz/*_fuzz; do
  name=$(basename "$fz")
  corpus="tests/fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  "$fz" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>"$work.log" \
    || { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== all tests (unit and end-to-end)"
cd build
if [ "$(id -u)" -eq 0 ]; then
  ctest -j "$JOBS" --output-on-failure --timeout 900
else
  echo "not root: end-to-end tests skipped (they need a private mount namespace)"
  ctest -L unit -j "$JOBS" --output-on-failure --timeout 900
fi
