#!/usr/bin/env bash
# Builds the Debian package from the tree: build-deb/zingtap_VERSION_ARCH.deb, the program alone
# (no tests), with Debian's own hardening flags, through CPack from the install rules.
# Needs dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) besides scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# A fresh folder each time: CMake takes the flags only when it first configures.
rm -rf build-deb
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  scripts/build.sh build-deb Release -DZINGTAP_TESTS=OFF -DZINGTAP_BENCH=OFF >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/zingtap_*.deb
