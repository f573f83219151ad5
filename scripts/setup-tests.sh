#!/usr/bin/env bash
# What the whole test suite needs on top of scripts/setup.sh (Debian, as root): the test and
# benchmark frameworks, libsndfile to read back the WAV files, PulseAudio and PipeWire with its
# PulseAudio server (the tests start their own, privately, in temporary directories), tmux for
# the terminal tests, man-db for the manual page, and what builds, checks
# and installs the Debian package in a fresh root. Safe to run again.
#
# On a desktop, prefer a container or a fresh root: installing both PulseAudio and PipeWire's
# PulseAudio server enables both for every user's session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/apt-install.sh \
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsndfile1-dev \
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins \
  pipewire pipewire-pulse wireplumber dbus-daemon \
  tmux locales man-db \
  dpkg-dev lintian debootstrap
# The tests type messages in UTF-8; make sure that locale exists.
if ! locale -a 2>/dev/null | grep -qi '^C\.utf-\?8$'; then
  echo "C.UTF-8 locale missing" >&2
fi
