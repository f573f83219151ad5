#!/usr/bin/env bash
# What the install rules put in place, for a user without root: the program in PREFIX/bin and its
# manual page where man finds it once PREFIX/bin is on the PATH, as with --prefix ~/.local.
# Run as root, the install runs as nobody, given only the one file it writes into root's build
# folder (the list of files installed).
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zingtap-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
if [[ $(id -u) -eq 0 ]] && ! as_nobody test -r "$build/cmake_install.cmake"; then
  echo "note: nobody cannot read $build; installing as root"
fi
if [[ $(id -u) -eq 0 ]] && as_nobody test -r "$build/cmake_install.cmake"; then
  chown nobody "$prefix"
  manifest=$build/install_manifest.txt
  rm -f "$manifest" && touch "$manifest" && chown nobody "$manifest"
  as_nobody cmake --install "$build" --prefix "$prefix/.local" >/dev/null
  rm -f "$manifest"
  owner=$(stat -c %U "$prefix/.local/bin/zingtap")
  [[ $owner == nobody ]] || { echo "FAILED: installed as $owner"; exit 1; }
else
  cmake --install "$build" --prefix "$prefix/.local" >/dev/null
fi
bin=$prefix/.local/bin/zingtap
man1=$prefix/.local/share/man/man1/zingtap.1.gz
[[ -x $bin ]] || { echo "FAILED: no $bin"; exit 1; }
gzip -t "$man1" || { echo "FAILED: $man1 is not a gzip file"; exit 1; }
found=$(PATH="$prefix/.local/bin:/usr/bin:/bin" MANPATH= man -w zingtap)
[[ $found == "$man1" ]] || { echo "FAILED: man -w zingtap gives '$found'"; exit 1; }
sent=$(ZINGTAP_SOUND=none "$bin" SOS | od -An -tx1 | tr -s ' \n' ' ')
[[ $sent == " 0d 0a f9 f9 f9 20 2d 2d 2d 20 f9 f9 f9 20 0d 0a " ]] ||
  { echo "FAILED: the installed program wrote$sent"; exit 1; }
