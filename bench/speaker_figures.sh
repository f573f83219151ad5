#!/usr/bin/env bash
# Prints the PC speaker's figures: event time error against the exact schedule over the longest
# message (worst and mean), CPU, wakes per second. A FIFO stands in for the device.
# Usage: bench/speaker_figures.sh [BUILD_DIR] [--quick] [--real-time] [--real-time-reader]
# [--terminal] [--load] [--each] [--message TEXT]   (a Release build is made if missing).
# --real-time: the program and its reader above other work, where that is allowed;
# --real-time-reader: the reader alone (under --load a reader at normal priority is itself woken
# late); --terminal: standard output on a terminal, as a user runs it (else redirected); --load:
# every core kept busy meanwhile; --each: every event's error.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
[[ -x "$dir/bench/speaker_figures" && -x "$dir/zingtap" ]] || scripts/build.sh "$dir" Release
"$dir/bench/speaker_figures" "$dir/zingtap" "$@"
