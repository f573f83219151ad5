#!/bin/sh
# Compiles one file of a layer, then fails the compile if the compiler read a file of the source
# tree that the layer may not include. The check is on the files actually read (the compiler's
# dependency list, every path resolved), so no spelling gets past it: relative, absolute, through
# a symlink or another layer's view.
#
#   layer-check.sh SOURCE_DIR BINARY_DIR LAYER ALLOWED... -- COMPILER ARGS...
#
# ALLOWED are paths relative to SOURCE_DIR, folders or files. Files of BINARY_DIR (generated
# ones) are allowed; the views there resolve to the files they show, which are checked.
set -euf
src=$(realpath "$1") bin=$(realpath "$2") layer=$3
shift 3
allowed=
while [ "$1" != -- ]; do
  allowed="$allowed $1"
  shift
done
shift

"$@"

dep= obj= source= prev=
for a do
  case $prev in
    -MF) dep=$a ;;
    -o) obj=$a ;;
    -c) source=$(realpath -m -- "$a") ;;
  esac
  prev=$a
done
[ -n "$dep" ] || { echo "layer-check.sh: no -MF in the compile command, nothing to check" >&2; exit 1; }

# The dependency file is "target: first second \" lines, a space in a path escaped as "\ ".
bad=$(sed -e '1s/^[^:]*://' -e 's/\\$//' -e 's/\\ /\x01/g' "$dep" | tr -s ' \t' '\n\n' |
  sed -e '/^$/d' -e 's/\x01/ /g' | xargs -r -d '\n' realpath -m -- |
  while IFS= read -r f; do
    case $f in "$source" | "$bin"/*) continue ;; "$src"/*) ;; *) continue ;; esac
    rel=${f#"$src"/} ok=
    for a in $allowed; do
      case $rel in "$a" | "$a"/*) ok=1 ;; esac
    done
    [ -n "$ok" ] || echo "$rel"
  done)
[ -z "$bad" ] && exit 0

# Removed, or the next build would take them as up to date.
rm -f -- "$dep" ${obj:+"$obj"}
printf '%s\n' "$bad" | while IFS= read -r f; do
  echo "error: ${source#"$src"/} reads $f, which the $layer layer may not include (it sees$allowed)" >&2
done
exit 1
