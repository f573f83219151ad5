#!/usr/bin/env bash
# Prints the sound figures: WAV accuracy and speed, the spectrum of a tone, and playback through
# a private PulseAudio server (timing, CPU, latency, echo, dropouts under load).
# Usage: bench/sound_figures.sh [BUILD_DIR] [--quick | --wav]   (a Release build is made if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
[[ -x "$dir/bench/sound_figures" && -x "$dir/zingtap" ]] || scripts/build.sh "$dir" Release
"$dir/bench/sound_figures" "$dir/zingtap" "$@"
