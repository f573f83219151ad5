#!/usr/bin/env bash
# What building and running the program need (Debian, as root): the compiler, CMake, Ninja and
# the sound libraries' headers. No sound server and no test framework: the program plays through
# the user's own server, if there is one, and changes nothing in their sound set-up.
# Safe to run again. scripts/setup-tests.sh adds what the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/apt-install.sh g++ cmake ninja-build pkg-config libpulse-dev libasound2-dev
