#!/bin/sh
# The shared build as a user installs it: a fresh build with BUILD_SHARED_LIBS=ON and no preset,
# as the README gives it (the tests built too, at -O3 with warnings as errors), installed into a
# temporary prefix. Checks that one library, libpanel-platform.so.<major>, holds the facilities,
# its SONAME and link, that only the names of namespace platform are exported and the guards of
# the exported objects with them, that the headers' inline state is one object with the
# library's, that the installed program starts from the prefix with the prefix's library, that a
# plugin and its host share the library's objects (plugin_test.sh), and that the stranger
# (tests/downstream/stranger) builds against the prefix with find_package and with pkg-config
# and, beside a private journald, runs from it.
#   shared_test.sh <source-dir> <c++ compiler> <major version>
# Exit status 77 (skipped) when only the journal part cannot run (not root).
set -eu
src=$(cd "$1" && pwd)
cxx=$2
major=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix
fail() { echo "shared: $*" >&2; exit 1; }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
      -DBUILD_SHARED_LIBS=ON >"$work/build.log" 2>&1 &&
  cmake --build "$build" -j 4 >>"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; fail "the shared build failed"; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "install failed"; }
libdir=$(cd "$prefix" && find . -name panel-platform.pc | sed -n 's|^\./\(.*\)/pkgconfig/panel-platform\.pc$|\1|p')
[ -n "$libdir" ] || fail "no pkgconfig/panel-platform.pc installed"

# --- The library ------------------------------------------------------------------------------
# One shared library holds every facility: the development link, the SONAME file it points to, and
# the SONAME; no library of a facility of its own.
lib=$prefix/$libdir/libpanel-platform.so
soname=libpanel-platform.so.$major
[ -L "$lib" ] || fail "not installed as a link: $lib"
[ -f "$prefix/$libdir/$soname" ] || fail "not installed: $libdir/$soname"
got=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$got" = "$soname" ] || fail "libpanel-platform.so: SONAME is '$got', not $soname"
if find "$prefix" -name 'libpanel-platform-*.so*' | grep . >&2; then
  fail "a facility has a shared library of its own (above)"
fi
# What it exports: names of namespace platform, with their type information, virtual tables,
# guard variables and thread-local wrappers. Nothing of the standard library, libfmt or utf8proc.
nm -D --defined-only -C "$lib" | cut -d ' ' -f 3- |
  grep -Ev '^((typeinfo|typeinfo name|vtable|VTT|guard variable|TLS init function|TLS wrapper function) for )?platform::' \
       >"$work/leaks" || true
if [ -s "$work/leaks" ]; then
  cat "$work/leaks" >&2; fail "libpanel-platform.so exports names beyond the interface (above)"
fi
# The guard of every exported object is exported with it.
sh "$src/tests/package/exported_guards.sh" "$prefix/$libdir/$soname" || fail "guards kept local (above)"
if find "$prefix" -name 'libpanel_*' | grep . >&2; then
  fail "the program's own libraries are installed (above): they belong inside the program"
fi

# The state the headers' inline code shares with the libraries is one object, not one in the
# program and another in the library.
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs panel-platform)
# shellcheck disable=SC2086
"$cxx" -std=c++20 "$src/tests/package/one_state.cpp" $flags "-Wl,-rpath,$prefix/$libdir" -o "$work/one_state" ||
  fail "tests/package/one_state.cpp does not build against the shared prefix"
"$work/one_state" || fail "the inline state of the headers is split between program and library"

# --- The program, from the prefix -----------------------------------------------------------
exe=$prefix/bin/control-panel
[ -x "$exe" ] || fail "not installed: bin/control-panel"
env -u LD_LIBRARY_PATH ldd "$exe" >"$work/ldd" 2>&1 || { cat "$work/ldd" >&2; fail "ldd $exe failed"; }
if grep 'not found' "$work/ldd" >&2; then fail "the installed program misses libraries (above)"; fi
grep -q "libpanel-platform.so.$major => $prefix/" "$work/ldd" ||
  { cat "$work/ldd" >&2; fail "the installed program does not load the prefix's libraries"; }
grep -q 'libstdc++\.so' "$work/ldd" ||
  { cat "$work/ldd" >&2; fail "the program links a static C++ runtime beside the libraries' shared one"; }
env -u LD_LIBRARY_PATH "$exe" 2>"$work/report" >/dev/null || { cat "$work/report" >&2; fail "the installed program failed"; }
tail -n 3 "$work/report" | cut -c 21- >"$work/report.got"
git_line=$(tail -n 1 "$work/report.got")
printf 'starting my Control Panel\nTOOLVERSION = %s\n%s\n' "$(sed -n 2p "$work/report.got" | cut -c 15-)" \
       "$git_line" >"$work/report.want"
case $git_line in "GITCOMMIT = "?*) ;; *) fail "no GITCOMMIT line last: $git_line" ;; esac
cmp -s "$work/report.want" "$work/report.got" || { cat "$work/report" >&2; fail "unexpected report"; }
echo "shared: the installed program runs from $prefix with its libraries" >&2

# --- A stranger's program, from the prefix ---------------------------------------------------
sh "$src/tests/downstream/build_strangers.sh" "$prefix" "$libdir" "$cxx" "$work/stranger" ||
  fail "the stranger does not build against the shared prefix"
for prog in "$work/stranger/by-cmake/stranger" "$work/stranger/by-pkg-config"; do
  readelf -d "$prog" | grep -q "libpanel-platform.so.$major" ||
    fail "$prog does not link the shared library"
done
# --- A plugin and its host, from the prefix --------------------------------------------------
sh "$src/tests/package/plugin_test.sh" "$src" "$prefix" "$libdir" "$cxx" "$work/plugin" ||
  fail "host and plugin do not share the library's objects (above)"

status=0
env -u LD_LIBRARY_PATH sh "$src/scripts/with-journald" sh "$src/tests/downstream/run_strangers.sh" \
    "$work/stranger/by-cmake/stranger" "$work/stranger/by-pkg-config" || status=$?
[ "$status" -eq 77 ] && echo "shared: the stranger built both ways; running skipped (no private journald)" >&2
exit "$status"
