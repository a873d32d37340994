#!/bin/sh
# The filter's shared library exports exactly its four entry points.
set -eu
names=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWw]$/ {print $3}' | grep -v '^_' | sort | tr '\n' ' ')
[ "$names" = "fltDeletePage fltInfo fltLoad fltSave " ] || { echo "exports: $names"; exit 1; }
echo "exports: $names"
