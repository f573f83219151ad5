#!/usr/bin/env bash
# The whole test suite: a Release build and an AddressSanitizer + UndefinedBehaviorSanitizer
# build, each running every test (in-process and real-process).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/build.sh build Release
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
scripts/build.sh build-asan Debug -DZINGTAP_SANITIZE=ON -DZINGTAP_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 300)
