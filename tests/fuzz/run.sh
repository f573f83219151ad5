#!/usr/bin/env bash
# Builds the fuzz harness with clang in build-fuzz/ and runs it for the seconds given (30 by
# default) from the seed corpus. New inputs go to a scratch folder, not into the tree; an input
# that breaks something is left in build-fuzz/findings/ and the run fails: copy it into
# tests/fuzz/findings/ with the fix, so that the unit suite replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $cxx ]]; then
  echo "fuzz: clang++ missing (scripts/setup-tests.sh installs it)" >&2
  exit 1
fi
CXX=$cxx cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZINGTAP_FUZZ=ON \
  -DZINGTAP_TESTS=OFF -DZINGTAP_BENCH=OFF >/dev/null
cmake --build build-fuzz --target pulse_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/findings
build-fuzz/tests/fuzz/pulse_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/findings/ "$scratch" tests/fuzz/corpus tests/fuzz/findings 2>&1 |
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY|artifact'
