#!/bin/sh
# An install into a temporary prefix, seen from outside as a host's developer
# meets it: the files in their places, the libraries' sonames, the installed
# anitool, and a ten-line host built through pkg-config and through
# find_package that probes a file with the installed libraries.
#
#   check-install.sh install      WORK CMAKE BUILD-DIR SOVERSION
#   check-install.sh pkg-config   WORK PKG-CONFIG CC FLAGS LINK-FLAGS HOST.c
#   check-install.sh find-package WORK CMAKE CC FLAGS LINK-FLAGS HOST-PROJECT-DIR
set -eu
step=$1
work=$2
prefix=$work/prefix

fail() {
  echo "$*" >&2
  exit 1
}

# The host probes the file the installed anitool made, with the libraries of
# the prefix and no others.
run_host() {
  out=$("$1" "$work/demo/demo.ani") || fail "$1 failed: $out"
  [ "$out" = "result 1: 8 frames, 32 x 32" ] || fail "$1 printed '$out'"
  for lib in libQvfani15u libQvkrn15u; do
    where=$(ldd "$1" | awk -v lib="$lib.so" 'index($1, lib) == 1 {print $3}')
    [ -n "$where" ] || fail "$1 does not load $lib"
    case $(realpath "$where") in
      "$(realpath "$prefix")"/*) ;;
      *) fail "$1 takes $lib from $where, outside $prefix" ;;
    esac
  done
  echo "$1: $out"
}

case $step in
  install)
    cmake=$3
    build=$4
    soversion=$5
    rm -rf "$work"
    "$cmake" --install "$build" --prefix "$prefix" >/dev/null
    for header in FltHost.h Krn.h KrnHost.h; do
      [ -f "$prefix/include/Qvfani15u/$header" ] || fail "$header is not installed"
    done
    [ ! -e "$prefix/include/Qvfani15u/KrnTesting.h" ] || fail "the test header is installed"
    for lib in libQvfani15u libQvkrn15u; do
      file=$(find "$prefix" -name "$lib.so.$soversion.*" -type f)
      [ -n "$file" ] || fail "$lib.so.$soversion.* is not installed"
      soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "$soname" = "$lib.so.$soversion" ] || fail "$file has the soname '$soname'"
      [ -L "$(dirname "$file")/$lib.so" ] || fail "$lib.so, the name a host links with, is missing"
    done
    "$prefix/bin/anitool" demo "$work/demo" >/dev/null
    [ -f "$work/demo/demo.ani" ] || fail "the installed anitool made no demo file"
    echo "installed into $prefix"
    ;;
  pkg-config)
    pkgconfig=$3
    cc=$4
    flags=$5
    linkflags=$6
    source=$7
    pc=$(find "$prefix" -name Qvfani15u.pc)
    [ -n "$pc" ] || fail "Qvfani15u.pc is not installed"
    PKG_CONFIG_PATH=$(dirname "$pc")
    export PKG_CONFIG_PATH
    cflags=$("$pkgconfig" --cflags Qvfani15u)
    libs=$("$pkgconfig" --libs Qvfani15u)
    libdir=$("$pkgconfig" --variable=libdir Qvfani15u)
    # shellcheck disable=SC2086 # the flags are lists of words
    "$cc" -std=c99 -Wall -Wextra -Werror $flags $cflags "$source" -o "$work/pkg-config-host" \
      $libs $linkflags -Wl,-rpath,"$libdir"
    run_host "$work/pkg-config-host"
    ;;
  find-package)
    cmake=$3
    cc=$4
    flags=$5
    linkflags=$6
    project=$7
    rm -rf "$work/find-package-host"
    "$cmake" -S "$project" -B "$work/find-package-host" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags $linkflags" >/dev/null
    "$cmake" --build "$work/find-package-host" >/dev/null
    run_host "$work/find-package-host/ten-line-host"
    ;;
  *)
    fail "unknown step $step"
    ;;
esac
