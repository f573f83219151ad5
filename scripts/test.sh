#!/usr/bin/env bash
# The whole test suite: a Release build and an AddressSanitizer + UndefinedBehaviorSanitizer
# build, each running every test (in-process and real-process), then the Debian package built,
# checked and installed in a fresh root (as root only: it needs chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/build.sh build Release -DZINGTAP_TESTS=ON -DZINGTAP_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
scripts/build.sh build-asan Debug -DZINGTAP_SANITIZE=ON -DZINGTAP_TESTS=ON -DZINGTAP_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 300)
if [[ $(id -u) -eq 0 ]]; then
  scripts/test-package.sh
else
  echo "package test: skipped (needs root: scripts/test-package.sh)"
fi
