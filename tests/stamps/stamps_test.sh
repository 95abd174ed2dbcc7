#!/bin/sh
# A toolchain-version stamp is printed exactly as the build passes it. Each text of the table is
# configured into a fresh build (-DPANEL_TOOLVERSION=<text>) of the stamps library and a printer,
# and the printed line is compared byte for byte; one text holding every kind of punctuation is
# also configured into a fresh build of control-panel itself and checked on its report line.
#   stamps_test.sh <source-dir> <c++ compiler>
set -eu
src=$(cd "$1" && pwd)
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One text a line, read as it is (leading and trailing blanks, backslashes included).
cat >"$work/table" <<'TABLE'
"GNU 12.2.0"
semi;colon
a\b
a\nb and \t and \0 and \x41 and \101
$HOME and ${PANEL_TOOLVERSION} and $(id) and $$ and @PROJECT_NAME@
`id` backquotes
it's an apostrophe
'GNU 12.2.0'
"quoted \"inner\" text"
ends with a backslash\
\\ double backslashes \\
# hash // slashes /* comment */ ??= ??/
 leading and trailing blanks 
	a tab	inside	
ünïcödé, ✓
100% ; ; "; '; `; \; $
TABLE
printf '\n' >>"$work/table"   # the empty text

# How a build passes the text to CMake: as it is, except that CMake's -D drops trailing blanks and
# one pair of apostrophes around the whole value, so such a text goes in one more pair.
as_define() {  # <text>
  case $1 in
    *" " | *"	" | "'"*"'") printf "%s'%s'" "-DPANEL_TOOLVERSION=" "$1" ;;
    *) printf '%s%s' "-DPANEL_TOOLVERSION=" "$1" ;;
  esac
}

build_case() {  # <n> <text>
  dir=$work/case$1
  # Configured twice: the second run reads the text back from CMake's cache. (Except a text
  # wrapped in apostrophes: CMake 3.25 writes it to its cache unprotected and reads it back
  # without them, so such a stamp holds until the build is configured again.)
  again="cmake $dir"
  case $2 in "'"*"'") again=true ;; esac
  if ! cmake -S "$src/tests/stamps/printer" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DPANEL_SOURCE_DIR="$src" "$(as_define "$2")" >"$dir.log" 2>&1 ||
     ! $again >>"$dir.log" 2>&1 ||
     ! cmake --build "$dir" -j 2 >>"$dir.log" 2>&1; then
    echo "FAILED to build" >"$dir.result"; return
  fi
  printf 'TOOLVERSION = %s\n' "$2" >"$dir.want"
  if ! "$dir/printer" >"$dir.got" 2>>"$dir.log"; then
    echo "FAILED to run" >"$dir.result"; return
  fi
  if cmp -s "$dir.want" "$dir.got"; then echo ok >"$dir.result"; else echo "FAILED: wrong bytes" >"$dir.result"; fi
}

n=0
while IFS= read -r text; do
  n=$((n + 1))
  printf '%s\n' "$text" >"$work/case$n.text"
  build_case "$n" "$text" &
done <"$work/table"

# control-panel itself, with every kind of punctuation in one text.
full='"q" semi;colon back\slash \n $HOME ${X} `id` it'"'"'s 100%'
cp_build() {
  dir=$work/control-panel
  if ! cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
        -DPANEL_BUILD_TESTS=OFF "-DPANEL_TOOLVERSION=$full" >"$dir.log" 2>&1 ||
     ! cmake --build "$dir" --target control-panel -j 4 >>"$dir.log" 2>&1; then
    echo "FAILED to build" >"$dir.result"; return
  fi
  "$dir/src/control-panel" 2>"$dir.stderr" >/dev/null || true
  # The report's second line, without its "YYYY/MM/DD HH:MM:SS " stamp.
  tail -n 2 "$dir.stderr" | head -n 1 | cut -c 21- >"$dir.got"
  printf 'TOOLVERSION = %s\n' "$full" >"$dir.want"
  if cmp -s "$dir.want" "$dir.got"; then echo ok >"$dir.result"; else echo "FAILED: wrong bytes" >"$dir.result"; fi
}
cp_build &
wait

failed=0
i=0
while [ "$i" -lt "$n" ]; do
  i=$((i + 1))
  r=$(cat "$work/case$i.result")
  printf 'stamp %2d %-22s [%s]\n' "$i" "$r" "$(cat "$work/case$i.text")"
  if [ "$r" != ok ]; then
    failed=1
    [ -f "$work/case$i.got" ] && { echo "  want:"; od -c "$work/case$i.want"; echo "  got:"; od -c "$work/case$i.got"; }
    tail -n 20 "$work/case$i.log"
  fi
done
r=$(cat "$work/control-panel.result")
printf 'control-panel %-17s [%s]\n' "$r" "$full"
if [ "$r" != ok ]; then
  failed=1
  [ -f "$work/control-panel.got" ] && { echo "  want:"; od -c "$work/control-panel.want"; echo "  got:"; od -c "$work/control-panel.got"; }
  tail -n 20 "$work/control-panel.log"
fi
exit "$failed"
