#!/bin/sh
# A host reaches the entry points through the shared library only: the
# program defines none of them and loads the filter's library.
set -eu
defined=$(nm "$1" | awk '$2 ~ /^[TtWw]$/ {print $3}' | grep -E '^flt(Info|Load|Save|DeletePage)$' | tr '\n' ' ' || true)
[ -z "$defined" ] || { echo "$1 defines: $defined"; exit 1; }
ldd "$1" | grep -q 'libQvfani15u\.so' || { echo "$1 does not load libQvfani15u"; exit 1; }
echo "$1 takes the entry points from libQvfani15u"
