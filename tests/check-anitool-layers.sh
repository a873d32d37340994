#!/bin/sh
# anitool's folders are layers, listed here from the bottom up: a file
# includes anitool's headers of its own layer and of those below it only,
# each named with its folder, so includes run one way, from the command
# line down.
#
#   check-anitool-layers.sh TOOLS/ANITOOL
set -eu
cd "$1"
layers="files pictures cursor outputs themes cli"
rank() {
  n=0
  for l in $layers; do
    [ "$l" = "$1" ] && { echo $n; return; }
    n=$((n + 1))
  done
  echo 99
}
status=0
for layer in $layers; do
  own=$(rank "$layer")
  for file in "$layer"/*.cpp "$layer"/*.h; do
    [ -e "$file" ] || continue
    for included in $(sed -n 's/^#include "\([a-z]*\)\/[A-Za-z]*\.h"$/\1/p' "$file" | sort -u); do
      if [ "$(rank "$included")" -gt "$own" ]; then
        echo "$file includes from $included/, which is not a layer at or below $layer/"
        status=1
      fi
    done
    for bare in $(sed -n 's/^#include "\([A-Za-z]*\.h\)"$/\1/p' "$file"); do
      if [ -n "$(find . -name "$bare")" ]; then
        echo "$file includes $bare without its folder"
        status=1
      fi
    done
  done
done
for file in *.cpp *.h; do
  [ -e "$file" ] && { echo "$file lies outside every layer"; status=1; }
done
[ $status -eq 0 ] && echo "includes run one way: $layers"
exit $status
