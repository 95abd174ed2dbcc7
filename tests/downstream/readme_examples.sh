#!/bin/sh
# Builds and runs every C++ example of the README against an installed package. A block with a
# main() is a program as it stands, run twice; any other block is the body of a function (its
# #include lines at the top of the file) that one program calls twice, so that an example that
# only works the first time (a name registered again, say) fails too. Each is compiled with the
# package's pkg-config flags (an example of libui's interface: panel-platform-ui's too) by g++
# and, where clang++ is installed, by clang++ with -Wthread-safety, warnings as errors; a failed
# compile, a failed run (exit status or signal) fails the test.
#   readme_examples.sh <README.md> <prefix> <libdir below the prefix> <c++ compiler> <out-dir>
set -eu
readme=$1
prefix=$2
libdir=$3
cxx=$4
out=$5
mkdir -p "$out"
fail() { echo "readme: $*" >&2; exit 1; }

# Every ```cpp block, one file each: example-<n>.block (its first line is its README line).
awk -v out="$out" '
  /^```cpp[[:space:]]*$/ { n++; f = sprintf("%s/example-%d.block", out, n); print NR >f; inside = 1; next }
  /^```/ && inside { inside = 0; close(f); next }
  inside { print >f }
' "$readme"
ls "$out"/example-*.block >/dev/null 2>&1 || fail "no C++ example found in $readme"

flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs panel-platform)
ui_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs panel-platform-ui)
compilers=$cxx
if command -v clang++ >/dev/null 2>&1; then compilers="$compilers clang++"; fi
status=0
for block in "$out"/example-*.block; do
  name=${block%.block}
  line=$(head -n 1 "$block")
  src=$name.cpp
  # An example of libui's interface links the toolkit's facility too (panel-platform-ui).
  block_flags=$flags
  if grep -q '<panel-platform/ui/ui.h>' "$block"; then block_flags="$flags $ui_flags"; fi
  if grep -q 'int main(' "$block"; then
    tail -n +2 "$block" >"$src"
    runs=2
  else
    {
      tail -n +2 "$block" | grep '^#include'
      echo 'static void example() {'
      tail -n +2 "$block" | grep -v '^#include'
      echo '}'
      echo 'int main() {'
      echo '  example();'
      echo '  example();'
      echo '}'
    } >"$src"
    runs=1
  fi
  for c in $compilers; do
    extra=
    case $c in *clang*) extra=-Wthread-safety ;; esac
    exe=$name.$(basename "$c")
    # shellcheck disable=SC2086
    if ! "$c" -std=c++20 -Wall -Wextra -Werror $extra "$src" $block_flags "-Wl,-rpath,$prefix/$libdir" \
         -o "$exe" >"$exe.log" 2>&1; then
      cat "$src" "$exe.log" >&2
      echo "readme: the example at README.md line $line does not build with $c (above)" >&2
      status=1
      continue
    fi
    i=0
    while [ "$i" -lt "$runs" ]; do
      i=$((i + 1))
      rc=0
      "$exe" </dev/null >"$exe.out" 2>&1 || rc=$?
      if [ "$rc" -ne 0 ]; then
        cat "$src" "$exe.out" >&2
        echo "readme: the example at README.md line $line, built with $c, exits with $rc (run $i)" >&2
        status=1
        break
      fi
    done
  done
  [ "$status" -ne 0 ] || echo "readme: the example at README.md line $line builds and runs"
done
exit "$status"
