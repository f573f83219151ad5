#!/usr/bin/env bash
# scripts/package.sh where the tools it needs are missing stops at once, non-zero, naming the
# packages to install, and builds nothing: without them it made a package that depended on
# nothing, built without the hardening flags, and said it had succeeded.
#   package_script_test.sh SOURCE_DIR
set -uo pipefail
src=$1
failed=0
fail() { echo "FAILED: $*"; failed=1; }
work=$(mktemp -d /tmp/zingtap-package-script.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# expect_stop WHAT MESSAGE COMMAND...: the script run by COMMAND ends non-zero with MESSAGE.
expect_stop() {
  local what=$1 message=$2
  shift 2
  local before after out status
  before=$(stat -c %Y "$src/build-deb" 2>/dev/null || echo none)
  out=$("$@" 2>&1)
  status=$?
  after=$(stat -c %Y "$src/build-deb" 2>/dev/null || echo none)
  out=$(tail -n 4 <<<"$out")  # its reason is at the end
  ((status != 0)) || fail "$what: exit status 0: $out"
  [[ $out == *"$message"* ]] || fail "$what: said '$out', not '$message'"
  [[ $before == "$after" ]] || fail "$what: build-deb was touched"
}

# A user without root, and a PATH without the tools.
mkdir "$work/bin"
for f in /usr/bin/* /bin/*; do
  case ${f##*/} in dpkg-buildflags | dpkg-shlibdeps | file) ;; *) ln -sf "$f" "$work/bin/" ;; esac
done
as_user=()
[[ $(id -u) -ne 0 ]] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
expect_stop "a user without dpkg-dev and file" \
  "package.sh: needs dpkg-dev, file to build the package (apt install dpkg-dev file, as root)" \
  "${as_user[@]}" env PATH="$work/bin" "$src/scripts/package.sh"

# Root, on a system where apt has nothing to add but the programs are gone (hidden in a mount
# namespace of the test's own): it tries to install them, then stops all the same.
if [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  printf '#!/bin/sh\n' >"$work/gone" && chmod 644 "$work/gone"
  for tool in file dpkg-buildflags; do
    package=$([[ $tool == file ]] && echo file || echo dpkg-dev)
    expect_stop "root without $tool" "package.sh: needs $package to build the package" \
      unshare -m bash -c "mount --bind '$work/gone' \$(type -P $tool) && '$src/scripts/package.sh'"
  done
else
  echo "note: not root, or no mount namespace here: the root case is not run"
fi
exit $failed
