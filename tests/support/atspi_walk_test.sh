#!/bin/sh
# scripts/atspi-walk against a fixture of known names (atspi_fixture.c), inside a private
# accessibility bus (scripts/with-atspi; the caller gives the display): a window whose controls
# all have names passes --require-names and lists them; an unnamed entry on the second page is
# found only when --all-pages shows that page, and is reported by its place; an application that
# never comes is status 3.
#
#   atspi_walk_test.sh FIXTURE WALKER
set -u
fixture=$1
walker=$2
failures=0
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- standard output:" >&2
  cat "$out" >&2
  echo "--- standard error:" >&2
  cat "$err" >&2
  failures=$((failures + 1))
}

# walk EXPECTED-STATUS WALKER-ARGS... -- FIXTURE-ARGS...
walk() {
  expected=$1
  shift
  status=0
  "$walker" "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: $(cat "$err")" >&2
    exit 77
  fi
  [ "$status" -eq "$expected" ] || fail "atspi-walk $* ended with $status, not $expected"
}

# Every control named: the walk passes and shows the names and the label's relation.
walk 0 --all-pages --require-names -- "$fixture"
grep -q '^frame "AT-SPI fixture"' "$out" || fail "no frame line"
grep -q 'page tab list "Pages"' "$out" || fail "no page tab list"
grep -q 'text "Host name:" \[focusable\] labelled-by="Host name:"' "$out" || fail "no labelled entry"
grep -q 'push button "Apply"' "$out" || fail "no button"
grep -q '^--- page "Second" of "Pages"' "$out" || fail "the second page was not walked"
grep -q 'text "Port"' "$out" || fail "the second page's entry was not walked"

# The unnamed entry sits on the second page: a walk of what shows misses it, --all-pages finds it.
walk 0 --require-names -- "$fixture" --unnamed
grep -q 'text "Port"' "$out" && fail "a page not shown was walked"
walk 1 --all-pages --require-names -- "$fixture" --unnamed
grep -q '^atspi-walk: no name: .*page tab "Second" > .*text ""' "$err" || fail "the unnamed entry was not reported by its place"
[ "$(grep -c '^atspi-walk: no name:' "$err")" -eq 1 ] || fail "more than the one unnamed control reported"

# Without --require-names, the same walk only lists.
walk 0 --all-pages -- "$fixture" --unnamed

# No such application.
walk 3 --app no-such-application --timeout 2

[ "$failures" -eq 0 ] && echo "atspi-walk: all cases passed"
[ "$failures" -eq 0 ]
