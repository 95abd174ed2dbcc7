#!/bin/sh
# A plugin and its host, both linked with the shared library of an installed prefix: the plugin
# sees the host's standard-error stream and standard logger (one object each), and 50 long lines
# from each, written at the same time to one pipe, come out whole: 100 lines, none mixed. Then
# the same host and plugin each linked with the archives instead, as the contrast: each has
# objects of its own (two streams), the fault a plugin author avoids by linking the shared
# library.
#   plugin_test.sh <source-dir> <prefix> <libdir below the prefix> <c++ compiler> <out-dir>
set -eu
src=$1
prefix=$2
libdir=$3
cxx=$4
out=$5
here=$src/tests/package
mkdir -p "$out"
fail() { echo "plugin: $*" >&2; exit 1; }
lines=50
length=20000  # longer than a pipe takes whole (PIPE_BUF) and than a line built in place (4 KiB)

pc() { PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config "$@" panel-platform; }
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$here/plugin_host.cpp" $(pc --cflags --libs) "-Wl,-rpath,$prefix/$libdir" \
       -o "$out/host" >"$out/build.log" 2>&1 &&
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -shared -fPIC "$here/plugin_writer.cpp" $(pc --cflags --libs) \
         "-Wl,-rpath,$prefix/$libdir" -o "$out/plugin.so" >>"$out/build.log" 2>&1 &&
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 "$here/plugin_host.cpp" $(pc --cflags) "$prefix/$libdir/libpanel-platform.a" \
         -lutf8proc -pthread -o "$out/host-archives" >>"$out/build.log" 2>&1 &&
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -shared -fPIC "$here/plugin_writer.cpp" $(pc --cflags) \
         "$prefix/$libdir/libpanel-platform.a" -lutf8proc -pthread \
         -o "$out/plugin-archives.so" >>"$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; fail "the host or the plugins do not build"; }
readelf -d "$out/plugin.so" | grep -q 'NEEDED.*\[libpanel-platform\.so\.' ||
  fail "the plugin does not link the shared library"

# run <host> <plugin>: the host's standard output to $out/said, its standard error through a
# pipe to $out/lines.
run() {
  { "$1" "$2" "$lines" "$length" 2>&1 >"$out/said" || echo "exit $?" >"$out/status"; } |
    cat >"$out/lines"
}
# mixed: lines that are not one writer's whole line (a stamp, then `length` of one letter).
mixed() {
  awk -v n="$length" '{ t = substr($0, 21) }
    !(length($0) == n + 20 && (t ~ /^H+$/ || t ~ /^P+$/)) { bad++ }
    END { print bad + 0 }' "$out/lines"
}

rm -f "$out/status"
run "$out/host" "$out/plugin.so"
[ ! -f "$out/status" ] || { cat "$out/said" >&2; fail "the host failed: $(cat "$out/status")"; }
grep -qx 'streams: one' "$out/said" || { cat "$out/said" >&2; fail "host and plugin have streams of their own"; }
got=$(wc -l <"$out/lines")
bad=$(mixed)
[ "$got" -eq $((2 * lines)) ] || fail "$got lines on the pipe, not $((2 * lines))"
[ "$bad" -eq 0 ] || fail "$bad of $got lines mixed"
echo "plugin: one stream; $got lines of $length bytes from host and plugin, 0 mixed"

rm -f "$out/status"
run "$out/host-archives" "$out/plugin-archives.so"
[ ! -f "$out/status" ] || { cat "$out/said" >&2; fail "the host of the archives failed: $(cat "$out/status")"; }
grep -qx 'streams: two' "$out/said" ||
  { cat "$out/said" >&2; fail "host and plugin linked with the archives share a stream: the check cannot tell"; }
echo "plugin: host and plugin linked with the archives instead: two streams; $(mixed) of $(wc -l <"$out/lines") lines mixed"
