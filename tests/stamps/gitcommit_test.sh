#!/bin/sh
# The source-revision stamp of a build from a checkout, from a `git archive` export (no .git) with
# and without -DPANEL_GITCOMMIT, from an export unpacked inside someone else's repository, and the
# values of PANEL_GITCOMMIT that must fail the configure. Each case is a fresh build of the stamps
# library and its printer (tests/stamps/printer), the cases at once.
#   gitcommit_test.sh <source-dir> <c++ compiler>
# Exit status 77 (skipped) where <source-dir> is not a git checkout: there is nothing to export.
set -eu
src=$(cd "$1" && pwd)
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git -C "$src" rev-parse --verify --quiet HEAD >/dev/null 2>&1 || {
  echo "gitcommit: $src is not a git checkout; skipped" >&2; exit 77; }
head=$(git -C "$src" rev-parse HEAD)

# The export: the working tree as it is (changes and new files too).
mkdir "$work/export"
"$src/tests/package/export_tree.sh" "$src" "$work/export" >/dev/null
[ ! -e "$work/export/.git" ] || { echo "gitcommit: the export holds .git" >&2; exit 1; }

# The same export inside a repository of someone else's, with a commit of its own.
mkdir -p "$work/outer/upstream"
git -C "$work/outer" init -q
git -C "$work/outer" -c user.name=packager -c user.email=packager@example.org \
    commit -q --allow-empty -m "packaging"
outer=$(git -C "$work/outer" rev-parse HEAD)
(cd "$work/export" && tar -cf - .) | tar -x -C "$work/outer/upstream"

given=0123456789abcdef0123456789abcdef01234567
unknown="unknown: not built from a git checkout"
message="PANEL_GITCOMMIT must be the source revision"  # the start of the refusal

# case | source | PANEL_GITCOMMIT (- for none) | expected stamp, or "fails" for a refused value
cat >"$work/table" <<TABLE
checkout|$src|-|$head
checkout, given|$src|$given|$given
export|$work/export|-|$unknown
export, given|$work/export|$given|$given
export in another repository|$work/outer/upstream|-|$unknown
export in another repository, given|$work/outer/upstream|$given|$given
upper case|$work/export|0123456789ABCDEF0123456789ABCDEF01234567|fails
39 digits|$work/export|0123456789abcdef0123456789abcdef0123456|fails
41 digits|$work/export|0123456789abcdef0123456789abcdef012345678|fails
abbreviated|$work/export|${head%"${head#???????}"}|fails
not hexadecimal|$work/export|0123456789abcdef0123456789abcdef0123456g|fails
a word|$work/export|unknown|fails
blanks around|$work/export| $given |fails
a list|$work/export|$given;$given|fails
TABLE

run_case() {  # <n> <source> <value>
  dir=$work/case$1
  source=$2
  if [ "$3" = - ]; then set --; else set -- "-DPANEL_GITCOMMIT=$3"; fi
  if ! cmake -S "$source/tests/stamps/printer" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DPANEL_SOURCE_DIR="$source" "$@" >"$dir.log" 2>&1; then
    echo "configure failed" >"$dir.got"; return
  fi
  if ! cmake --build "$dir" -j 2 >>"$dir.log" 2>&1; then echo "build failed" >"$dir.got"; return; fi
  "$dir/printer" gitcommit >"$dir.got" 2>>"$dir.log" || echo "printer failed" >"$dir.got"
}

n=0
while IFS='|' read -r name source value want; do
  n=$((n + 1))
  run_case "$n" "$source" "$value" &
done <"$work/table"
wait

failed=0
n=0
while IFS='|' read -r name source value want; do
  n=$((n + 1))
  dir=$work/case$n
  got=$(cat "$dir.got")
  if [ "$want" = fails ]; then
    if [ "$got" = "configure failed" ] && grep -qF "$message" "$dir.log"; then
      verdict=ok
    else
      verdict="FAILED: the value was taken ($got)"
    fi
  elif [ "$got" = "GITCOMMIT = $want" ]; then
    verdict=ok
  else
    verdict="FAILED: want GITCOMMIT = $want, got: $got"
    [ "$got" = "GITCOMMIT = $outer" ] && verdict="$verdict (the other repository's revision)"
  fi
  printf '%-40s %s\n' "$name" "$verdict"
  if [ "$verdict" != ok ]; then failed=1; tail -n 15 "$dir.log"; fi
done <"$work/table"
exit "$failed"
