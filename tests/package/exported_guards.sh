#!/bin/sh
# Fails when a shared library exports an object of namespace platform but keeps the guard
# variable of its initialisation local: the library and each program or plugin that uses the
# object through a header's inline code would then have a guard of their own, and initialise the
# one object once each. Reads the library's full symbol table (nm; the library must not be
# stripped) and its dynamic one (nm -D).
#   exported_guards.sh <library.so>
#   exported_guards.sh --self-test <c++ compiler> <version script> <out-dir>
#       builds a small library with the given script and with the script less its lines for
#       the guards of static locals, and expects the check to pass on the first and fail on the
#       second.
set -eu
fail() { echo "guards: $*" >&2; exit 1; }

check() {  # <library.so>: prints the guards kept local, exits 1 if there are any
  lib=$1
  tmp=$(mktemp -d)
  nm -D --defined-only "$lib" | awk '{ print $NF }' | sort -u >"$tmp/exported"
  [ -s "$tmp/exported" ] || { rm -rf "$tmp"; fail "$lib exports nothing (or nm -D failed)"; }
  nm --defined-only "$lib" | awk '{ print $NF }' | grep '^_ZGV' | sort -u >"$tmp/guards" || true
  status=0
  while read -r guard; do
    object=_Z${guard#_ZGV}
    case $object in *N8platform*) ;; *) continue ;; esac
    if grep -qxF "$object" "$tmp/exported" && ! grep -qxF "$guard" "$tmp/exported"; then
      echo "guards: $lib exports $(echo "$object" | c++filt) but not its guard $guard" >&2
      status=1
    fi
  done <"$tmp/guards"
  rm -rf "$tmp"
  return "$status"
}

if [ "${1:-}" != "--self-test" ]; then
  check "$1"
  echo "guards: every exported object of $1 has its guard exported"
  exit 0
fi

cxx=$2
map=$3
out=$4
mkdir -p "$out"
cat >"$out/guarded.cpp" <<'CPP'
namespace platform {
int next() noexcept;
// A header's inline function with a static local: one object, initialised once, wherever used.
inline int& counter() noexcept {
  static int c = next();
  return c;
}
int use() noexcept { return counter(); }
int next() noexcept {
  static int n = 0;
  return ++n;
}
}  // namespace platform
CPP
grep -v '_ZGVZN8platform' "$map" >"$out/without-local-guards.map"
cmp -s "$map" "$out/without-local-guards.map" && fail "$map has no line for the guards of static locals"
"$cxx" -shared -fPIC -O1 "$out/guarded.cpp" "-Wl,--version-script=$map" -o "$out/with.so" &&
  "$cxx" -shared -fPIC -O1 "$out/guarded.cpp" "-Wl,--version-script=$out/without-local-guards.map" \
         -o "$out/without.so" || fail "the fixture library does not build"
check "$out/with.so" || fail "the check refuses a library whose guards are exported"
if check "$out/without.so" 2>"$out/without.log"; then
  fail "the check passes a library that keeps a static local's guard local"
fi
grep -q 'platform::counter()::c' "$out/without.log" || { cat "$out/without.log" >&2; fail "the check did not name platform::counter()::c"; }
echo "guards: the check tells a library with local guards ($(cat "$out/without.log" | head -n 1 | sed 's/^guards: //')) from one without"
