#!/bin/sh
# control-panel and its windows module share one state: the module links no facility and none of
# the program's own libraries, and every symbol of namespaces platform and panel that it uses or
# holds a copy of is one the executable exports. Read from the symbol tables of both (nm), so it
# needs neither a display nor a run:
#   - every undefined symbol of the module in those namespaces is exported by the program (else
#     the module cannot be loaded: a symbol the program's link dropped, or never took in);
#   - the module defines none of the program's own functions and objects (a library linked into
#     both, whose objects would be two);
#   - every weak copy the module holds (inline functions and variables, static locals, guards,
#     type information) of a symbol the program also has is exported by the program, so that the
#     module's is bound to it when loaded (else two objects of one inline variable or static);
#   - a program that links the C++ runtime in exports nothing of it (the module has its own: see
#     src/panel/module.cpp). Where the program uses the shared runtime, the linker exports the
#     program's copies of the runtime's inline functions that the runtime itself calls, as for
#     every program, and module and program share that runtime.
#   module_symbols_test.sh <control-panel> <panel-windows.so>
# PANEL_E2E_CONTROL_PANEL, when set, names the executable instead, and the module is the one at
# the same place beside it.
set -eu
given=$1
module=$2
bin=${PANEL_E2E_CONTROL_PANEL:-$given}
if [ "$bin" != "$given" ]; then
  rel=$(realpath --relative-to="$(dirname "$given")" "$module")
  module=$(dirname "$bin")/$rel
fi
fail() { echo "module_symbols: $*" >&2; exit 1; }
[ -x "$bin" ] || fail "not an executable: $bin"
[ -f "$module" ] || fail "no module: $module"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ours='^_Z(Z|GVZ?|T[ISVTHW]Z?)?N[A-Z]?[A-Z]?(8platform|5panel)'

nm -D --defined-only "$bin" | awk '{ print $NF }' | sort -u >"$tmp/exported"
nm --defined-only "$bin" | awk '{ print $2, $3 }' | sort -u >"$tmp/bin.defined"
[ -s "$tmp/bin.defined" ] || fail "$bin has no symbol table (stripped?)"
nm -u "$module" | awk '{ print $NF }' | grep -E "$ours" | sort -u >"$tmp/needed" || true
nm --defined-only "$module" | awk '{ print $2, $3 }' | sort -u >"$tmp/module.defined"

status=0
missing=$(comm -23 "$tmp/needed" "$tmp/exported")
if [ -n "$missing" ]; then
  echo "module_symbols: the module needs what $bin does not export:" >&2
  echo "$missing" | c++filt | sed 's/^/  /' >&2
  status=1
fi
# Strong definitions (code T, data D, B, R) in both.
awk '$1 ~ /^[TDBR]$/ { print $2 }' "$tmp/bin.defined" | sort -u >"$tmp/bin.strong"
awk '$1 ~ /^[TDBR]$/ { print $2 }' "$tmp/module.defined" | sort -u >"$tmp/module.strong"
both=$(comm -12 "$tmp/bin.strong" "$tmp/module.strong" | grep -vE '^(_init|_fini|_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__dso_handle|__bss_start|_edata|_end|__TMC_END__|__FRAME_END__|__GNU_EH_FRAME_HDR|_IO_stdin_used|__data_start|data_start)$' || true)
if [ -n "$both" ]; then
  echo "module_symbols: defined in both the module and $bin (a library linked into both):" >&2
  echo "$both" | head -n 20 | c++filt | sed 's/^/  /' >&2
  status=1
fi
# Weak copies in the module (W, V, u) of symbols the program has, not exported by the program.
awk '$1 ~ /^[WVu]$/ { print $2 }' "$tmp/module.defined" | grep -E "$ours" | sort -u >"$tmp/module.weak" || true
awk '{ print $2 }' "$tmp/bin.defined" | sort -u >"$tmp/bin.all"
comm -12 "$tmp/module.weak" "$tmp/bin.all" >"$tmp/shared"
unexported=$(comm -23 "$tmp/shared" "$tmp/exported")
if [ -n "$unexported" ]; then
  echo "module_symbols: the module has copies of its own of these, which $bin does not export:" >&2
  echo "$unexported" | head -n 20 | c++filt | sed 's/^/  /' >&2
  status=1
fi
if ! readelf -d "$bin" | grep -q 'NEEDED.*\[libstdc++\.so'; then
  runtime=$(grep -E '^(_ZN?K?St|_ZSt|_ZNKSt|_ZTVN10__cxxabiv|_ZTI[St]|__cxa_|__gxx_|_Zn[wa]|_Zd[la]|_Unwind_)' "$tmp/exported" || true)
  if [ -n "$runtime" ]; then
    echo "module_symbols: $bin exports its C++ runtime:" >&2
    echo "$runtime" | head -n 20 | c++filt | sed 's/^/  /' >&2
    status=1
  fi
fi
[ "$status" -eq 0 ] || exit 1
echo "module_symbols: $(wc -l <"$tmp/needed") symbols needed by the module, all exported by $bin;" \
     "$(wc -l <"$tmp/shared") shared copies, all bound to the program's; no library in both"
