#!/bin/sh
# Builds tests/downstream/stranger, with its shared library, against an installed prefix two ways
# at once: CMake's find_package (out/by-cmake/stranger) and g++ with pkg-config's flags
# (out/by-pkg-config, C++20 chosen by its own flag, as the README says). Prints each build's log when it fails.
#   build_strangers.sh <prefix> <libdir below the prefix> <c++ compiler> <out-dir>
# Where the prefix holds shared libraries, the pkg-config build records the prefix's library
# directory as its run path (CMake's build does so by itself).
set -eu
prefix=$1
libdir=$2
cxx=$3
out=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out/cmake.ok" "$out/pc.ok"

(cmake -S "$here/stranger" -B "$out/by-cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
       -DCMAKE_PREFIX_PATH="$prefix" >"$out/cmake.log" 2>&1 &&
   cmake --build "$out/by-cmake" -j 2 >>"$out/cmake.log" 2>&1 && touch "$out/cmake.ok") &
(flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs panel-platform) &&
   echo "pkg-config --cflags --libs panel-platform: $flags" >"$out/pc.log" &&
   # shellcheck disable=SC2086
   "$cxx" -std=c++20 "$here/stranger/main.cpp" $flags "-Wl,-rpath,$prefix/$libdir" -o "$out/by-pkg-config" \
          >>"$out/pc.log" 2>&1 &&
   # shellcheck disable=SC2086
   "$cxx" -std=c++20 -shared -fPIC "$here/stranger/plugin.cpp" $flags -o "$out/libplugin.so" \
          >>"$out/pc.log" 2>&1 &&
   touch "$out/pc.ok") &
wait

status=0
[ -f "$out/cmake.ok" ] || { cat "$out/cmake.log" >&2; echo "stranger: find_package build failed" >&2; status=1; }
[ -f "$out/pc.ok" ] || { cat "$out/pc.log" >&2; echo "stranger: pkg-config build failed" >&2; status=1; }
exit "$status"
