#!/bin/sh
# No binary searches a folder it does not name for libraries: every RUNPATH
# and RPATH entry is absolute or $ORIGIN-based (an empty or relative entry is
# the current folder, or one below it), and anitool run from a folder that
# holds a library under every name it and the filter need loads none of them.
#
#   check-search-paths.sh DECOY-LIBRARY ANITOOL BINARY...
set -eu
decoy=$1
anitool=$2
shift 2

fail() {
  echo "$*" >&2
  exit 1
}

for binary in "$anitool" "$@"; do
  paths=$(readelf -d "$binary" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  # Each entry on a line of its own; a trailing or doubled ':' gives an empty line.
  printf '%s\n' "$paths" | tr ':' '\n' | while IFS= read -r entry; do
    [ -n "$paths" ] || break
    case $entry in
      /*|'$ORIGIN'|'$ORIGIN/'*) ;;
      '') fail "$binary searches the current folder (an empty entry in '$paths')" ;;
      *) fail "$binary searches a relative folder '$entry' (in '$paths')" ;;
    esac
  done
  echo "$binary: ${paths:-no search path}"
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for binary in "$anitool" "$@"; do
  readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
done | sort -u | while IFS= read -r needed; do
  cp "$decoy" "$folder/$needed"
done
(cd "$folder" && "$anitool" --help >/dev/null)
[ ! -e "$folder/planted-library-ran" ] || fail "$anitool loaded a library from the folder it was run in"
echo "$anitool run from a folder of decoy libraries loads none of them"
