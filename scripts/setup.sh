#!/usr/bin/env bash
# Installs what the build and the tests need (Debian, as root). Safe to run again.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpulse-dev libasound2-dev libsndfile1-dev
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
  pipewire pipewire-pulse wireplumber dbus-daemon
  tmux locales
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests type messages in UTF-8; make sure that locale exists.
if ! locale -a 2>/dev/null | grep -qi '^C\.utf-\?8$'; then
  echo "C.UTF-8 locale missing" >&2
fi
