#!/usr/bin/env bash
# The Debian package, as a user gets it: built from the tree (build-deb/, program only), checked
# by lintian, then installed with apt into a brand-new minimal Debian root (debootstrap minbase,
# cached as a tarball), where it must send SOS and show its manual page. As root, with the
# packages of scripts/setup-tests.sh. Prints the package's size and installed size.
#   ZINGTAP_ROOT_CACHE   where the minbase tarball is kept (default /tmp/zingtap-package-root)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

deb=$(scripts/package.sh)
version=$(dpkg-deb -f "$deb" Version)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Installed-Size

# What Debian's own checks say; any error fails.
lintian --allow-root --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"

# Fields and files that matter to a user of the package.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks the C library: $depends"
[[ $(dpkg-deb -f "$deb" Recommends) == "libpulse0, libasound2" ]] || fail "Recommends"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/zingtap ./usr/share/man/man1/zingtap.1.gz ./usr/share/doc/zingtap/copyright \
         ./usr/share/doc/zingtap/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done

# A fresh root needs chroot and mount; a container that forbids them cannot run this part, and
# says so rather than failing the package it has already checked.
probe=$(mktemp -d)
if ! mount -t tmpfs probe "$probe" 2>"$probe.err"; then
  echo "test-package: fresh-root install skipped: mount is not permitted here ($(cat "$probe.err"))"
  rm -rf "$probe" "$probe.err"
  echo "package size: $(stat -c %s "$deb") bytes; installed size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
  exit 0
fi
umount "$probe"; rm -rf "$probe" "$probe.err"

# A fresh root: the minbase tarball is made once (about half a minute), then unpacked anew.
cache=${ZINGTAP_ROOT_CACHE:-/tmp/zingtap-package-root}
mkdir -p "$cache"
if [[ ! -f $cache/bookworm-minbase.tar ]]; then
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n $mirror ]] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  seed=$(mktemp -d "$cache/seed.XXXX")
  debootstrap --variant=minbase bookworm "$seed" ${mirror:+"$mirror"} >"$cache/debootstrap.log" 2>&1 ||
    { rm -rf "$seed"; fail "debootstrap (see $cache/debootstrap.log)"; }
  part=$(mktemp "$cache/minbase.XXXX")  # another run may be making one too
  tar -C "$seed" -cf "$part" . && mv "$part" "$cache/bookworm-minbase.tar"
  rm -rf "$seed"
fi
root=$(mktemp -d "$cache/root.XXXX")
chmod 755 "$root"  # as a root directory is: apt and man drop to users of their own
cleanup() {
  umount -l "$root/proc" 2>/dev/null || true
  umount -l "$root/dev" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$cache/bookworm-minbase.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp "$deb" "$root/tmp/"
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    TERM=dumb /bin/bash -c "$1"
}

# Installed with what it depends on and nothing it only recommends: it must still send (without
# sound, after one note), and its manual page must be there for man.
in_root "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq &&
         apt-get install -y -qq --no-install-recommends man-db /tmp/$(basename "$deb")" \
  >"$root/apt.log" 2>&1 || { cat "$root/apt.log"; fail "apt-get install in the fresh root"; }
expected=$'\r\n\xf9\xf9\xf9 --- \xf9\xf9\xf9 \r\n'
[[ $(in_root 'ZINGTAP_SOUND=none zingtap SOS | od -An -tx1') == $(printf %s "$expected" | od -An -tx1) ]] ||
  fail "ZINGTAP_SOUND=none zingtap SOS did not write the SOS echo"
note=$(in_root 'zingtap SOS 2>&1 >/dev/null')
[[ $note == "zingtap: no sound device found"* ]] || fail "without sound libraries: '$note'"
usage_version=$(in_root 'zingtap | sed -n 2p')
[[ $usage_version == *", v$version"$'\r' ]] || fail "usage screen line 2 '$usage_version' lacks v$version"
page=$(in_root 'MANWIDTH=80 man zingtap 2>&1') || fail "man zingtap: $page"
grep -q '^NAME' <<<"$page" && grep -q "zingtap $version" <<<"$page" || fail "man zingtap showed: $page"
in_root 'man -w zingtap' | grep -q '^/usr/share/man/man1/zingtap.1.gz$' || fail "man -w zingtap"

echo "package size: $(stat -c %s "$deb") bytes; installed size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "test-package: passed"
