#!/bin/sh
# The facilities as a stranger gets them: installs this build's development files (the README's
# `cmake --install ... --component development`) into a temporary prefix, checks
# what lands there, builds tests/downstream/stranger three ways (find_package against the prefix,
# plain g++ with pkg-config's flags, add_subdirectory of the source tree) and once more -static
# with pkg-config --static, and runs each beside a private journald: its structured line must
# appear on standard error and its entry must be read back from the journal. Builds and runs the
# README's examples against the prefix (readme_examples.sh).
#   downstream_test.sh <build-dir> <source-dir> <c++ compiler>
# Exit status 77 (skipped) when the journal part cannot run (not root); the builds are checked
# before that in any case.
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
cxx=$3
here=$src/tests/downstream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "downstream: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component development >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "install failed"; }
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/files"
echo "installed files:"; sed 's/^/  /' "$work/files"

# --- What is installed --------------------------------------------------------------------
libdir=$(sed -n 's|^\(.*\)/pkgconfig/panel-platform\.pc$|\1|p' "$work/files")
[ -n "$libdir" ] || fail "no pkgconfig/panel-platform.pc installed"
for f in include/panel-platform/structlog/structlog.h include/panel-platform/journal/journal.h \
         include/panel-platform/base/mutex.h \
         "$libdir/cmake/PanelPlatform/PanelPlatformConfig.cmake" \
         "$libdir/cmake/PanelPlatform/PanelPlatformConfigVersion.cmake" \
         "$libdir/cmake/PanelPlatform/PanelPlatformTargets.cmake" \
         "$libdir/cmake/PanelPlatform/FindUtf8proc.cmake"; do
  grep -qxF "$f" "$work/files" || fail "not installed: $f"
done
for name in io stdlog structlog journal journal_hook profile unicode; do
  grep -qxF "$libdir/libpanel-platform-$name.a" "$work/files" || fail "not installed: libpanel-platform-$name.a"
done
if grep -E '^bin/|^share/applications/' "$work/files"; then
  fail "the development component installs the program (above)"
fi
if grep -E '_test|_testing\.h|_internal\.h|ui_c_handler' "$work/files"; then
  fail "test helpers or internal headers installed (above)"
fi
# Every installed header compiles on its own against the prefix alone.
(cd "$prefix/include" && ls panel-platform/*/*.h) >"$work/headers"
export cxx prefix
if ! xargs -P 4 -I '{}' sh -c 'printf "#include <%s>\n" "$1" |
       "$cxx" -std=c++20 -fsyntax-only -Wall -Werror -I"$prefix/include" -x c++ - ||
       { echo "downstream: installed header $1 does not compile on its own" >&2; exit 1; }' sh '{}' \
     <"$work/headers"; then
  fail "installed headers that do not compile on their own (above)"
fi
# Nothing in the package points back into the build or the source tree.
if grep -rlF -e "$build" -e "$src" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
  fail "the package refers to the build or source tree (files above)"
fi

# --- Building the stranger ------------------------------------------------------------------
# Its own compile lines: C++20 from the targets, none of this project's warning flags.
check_compile_line() {  # <compile_commands.json> <how>
  line=$(grep '"command"' "$1" | grep 'stranger/main\.cpp' || true)
  [ -n "$line" ] || fail "$2: no compile line for main.cpp"
  case $line in *-std=*++20*) ;; *) fail "$2: main.cpp is not compiled as C++20: $line" ;; esac
  case $line in *-Werror* | *-Wconversion* | *-Wshadow*) fail "$2: this project's warnings reached the stranger: $line" ;; esac
}

# The three builds at once; each writes its log and, on success, an ok file. Each also builds the
# stranger's shared library, which links the static archives into a shared object.
(cmake -S "$here/stranger" -B "$work/by-cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
       -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/by-cmake" -j 2 >>"$work/cmake.log" 2>&1 && touch "$work/cmake.ok") &
(cmake -S "$here/stranger" -B "$work/by-subdirectory" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
       -DPANEL_SOURCE_DIR="$src" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/sub.log" 2>&1 &&
   cmake --build "$work/by-subdirectory" -j 4 >>"$work/sub.log" 2>&1 && touch "$work/sub.ok") &
(flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs panel-platform) &&
   echo "pkg-config --cflags --libs panel-platform: $flags" >"$work/pc.log" &&
   # shellcheck disable=SC2086
   "$cxx" -std=c++20 "$here/stranger/main.cpp" $flags -o "$work/by-pkg-config" >>"$work/pc.log" 2>&1 &&
   # shellcheck disable=SC2086
   "$cxx" -std=c++20 -shared -fPIC "$here/stranger/plugin.cpp" $flags -o "$work/libplugin.so" \
          >>"$work/pc.log" 2>&1 &&
   touch "$work/pc.ok") &
wait

cat "$work/pc.log"
[ -f "$work/pc.ok" ] || fail "pkg-config --cflags --libs panel-platform, or g++ with its flags, failed"

# The .pc's Cflags are include paths only (no -std, no definitions of utf8proc's), and a static
# program links through pkg-config --static alone (no -lfmt: Debian ships no libfmt.a).
pc() { PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config "$@" panel-platform; }
for flag in $(pc --cflags); do
  case $flag in -I*) ;; *) fail "pkg-config --cflags gives $flag, not an include path" ;; esac
done
# shellcheck disable=SC2046
"$cxx" -std=c++20 -static "$here/stranger/main.cpp" $(pc --static --cflags --libs) \
       -o "$work/by-pkg-config-static" >"$work/static.log" 2>&1 ||
  { cat "$work/static.log" >&2; fail "g++ -static with pkg-config --static --cflags --libs failed"; }
if readelf -d "$work/by-pkg-config-static" 2>/dev/null | grep -q NEEDED; then
  fail "the -static stranger still needs shared libraries"
fi

# Every example of the README builds against the prefix and runs.
sh "$here/readme_examples.sh" "$src/README.md" "$prefix" "$libdir" "$cxx" "$work/readme" ||
  fail "README examples that do not build or run (above)"

[ -f "$work/cmake.ok" ] || { cat "$work/cmake.log" >&2; fail "find_package build failed"; }
check_compile_line "$work/by-cmake/compile_commands.json" find_package
if grep -F -e "-I$build" -e "-I$src" -e "-isystem $build" -e "-isystem $src" \
     "$work/by-cmake/compile_commands.json" >/dev/null; then
  fail "find_package: the stranger's include path reaches into the build or source tree"
fi

[ -f "$work/sub.ok" ] || { cat "$work/sub.log" >&2; fail "add_subdirectory build failed"; }
check_compile_line "$work/by-subdirectory/compile_commands.json" add_subdirectory
if ninja -C "$work/by-subdirectory" -t targets all | grep -E '^[^:]*_test(:| )' >"$work/tests"; then
  cat "$work/tests" >&2; fail "add_subdirectory: this project's tests are built for the stranger"
fi
# Nor its program, unless the stranger asks for it.
if ninja -C "$work/by-subdirectory" -t targets all | grep -E '^[^:]*control-panel(:| )' >"$work/program"; then
  cat "$work/program" >&2; fail "add_subdirectory: control-panel is built for the stranger, who did not ask"
fi
cmake -S "$here/stranger" -B "$work/asks-program" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DPANEL_SOURCE_DIR="$src" -DPANEL_BUILD_PROGRAM=ON >"$work/asks.log" 2>&1 ||
  { cat "$work/asks.log" >&2; fail "add_subdirectory with PANEL_BUILD_PROGRAM=ON: configure failed"; }
ninja -C "$work/asks-program" -t targets all | grep -qE '^[^:]*control-panel: ' ||
  fail "add_subdirectory with PANEL_BUILD_PROGRAM=ON: no control-panel target"

# --- Running it -----------------------------------------------------------------------------
status=0
sh "$src/scripts/with-journald" sh "$here/run_strangers.sh" \
   "$work/by-cmake/stranger" "$work/by-pkg-config" "$work/by-subdirectory/stranger" \
   "$work/by-pkg-config-static" || status=$?
[ "$status" -eq 77 ] && echo "downstream: built three ways; running skipped (no private journald)" >&2
exit "$status"
