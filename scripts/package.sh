#!/usr/bin/env bash
# Builds the Debian package from the tree: build-deb/zingtap_VERSION_ARCH.deb, the program alone
# (no tests), with Debian's own hardening flags, through CPack from the install rules.
# Needs, besides scripts/setup.sh, dpkg-dev (dpkg-buildflags gives the flags, dpkg-shlibdeps the
# Depends) and file (CPack finds with it what to strip and to ask dpkg-shlibdeps about). As root
# it installs them; otherwise, or when they are still missing, it stops before building anything,
# saying which: without them a package would come out depending on nothing, built without the
# flags.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package.sh: $*" >&2; exit 1; }

# The Debian packages whose programs are not here to run.
lacking() {
  local missing=()
  for tool in dpkg-buildflags dpkg-shlibdeps; do
    [[ -x $(type -P "$tool") ]] || { missing+=(dpkg-dev); break; }
  done
  [[ -x $(type -P file) ]] || missing+=(file)
  echo "${missing[@]}"
}
missing=$(lacking)
if [[ -n $missing && $(id -u) -eq 0 ]]; then
  # shellcheck disable=SC2086  # one word per package
  scripts/apt-install.sh $missing
  missing=$(lacking)
fi
[[ -z $missing ]] || fail "needs ${missing// /, } to build the package (apt install $missing, as root)"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Each on its own, so that a failure stops the script instead of leaving the flags empty.
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# A fresh folder each time: CMake takes the flags only when it first configures.
rm -rf build-deb
CXXFLAGS="$cppflags $cxxflags" LDFLAGS="$ldflags" \
  scripts/build.sh build-deb Release -DZINGTAP_TESTS=OFF -DZINGTAP_BENCH=OFF >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/zingtap_*.deb)
# What would make the package wrong without anything failing on the way.
[[ -n $(dpkg-deb -f "$deb" Depends) ]] || fail "$deb depends on nothing: dpkg-shlibdeps did not run"
readelf -d build-deb/zingtap | grep -q 'Flags:.*NOW' ||
  fail "build-deb/zingtap was linked without the hardening flags (no immediate binding)"
echo "$deb"
