#!/bin/sh
# control-panel loads no widget toolkit: neither GTK, GDK nor GLib is among the libraries the
# dynamic loader maps for it (the GUI layer's node operations live in libraries of their own,
# which the program does not link), and a start without a display (DISPLAY and WAYLAND_DISPLAY
# unset or empty) loads none later either: not the panel's windows module, not GTK. The loader's
# own account of every file it maps (LD_DEBUG=files), dlopen's included, tells; the same account
# of a start with a display named (one that refuses) shows the module and GTK, so the account
# does see what dlopen loads.
#   no_toolkit_test.sh <control-panel>     (PANEL_E2E_CONTROL_PANEL, when set, names it instead)
set -eu
bin=${PANEL_E2E_CONTROL_PANEL:-$1}
[ -x "$bin" ] || { echo "no_toolkit: not an executable: $bin" >&2; exit 1; }
libs=$(ldd "$bin") || { echo "no_toolkit: ldd $bin failed" >&2; exit 1; }
if printf '%s\n' "$libs" | grep -Ei 'lib(gtk|gdk|glib|gobject|gio|pango|cairo|X11)'; then
  echo "no_toolkit: $bin loads the toolkit libraries above" >&2
  exit 1
fi
# And the program's symbols name nothing of libui's interface.
if nm -D --undefined-only "$bin" 2>/dev/null | grep -E ' (ui[A-Z]|gtk_|g_object)'; then
  echo "no_toolkit: $bin needs the toolkit's symbols above" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# loaded <name> <env...>: runs the program with the environment changes, and writes the files the
# dynamic loader mapped for it to $tmp/<name>.
loaded() {
  name=$1
  shift
  env "$@" LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/$name.debug" "$bin" >/dev/null 2>&1 || true
  cat "$tmp/$name.debug".* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sort -u >"$tmp/$name"
  [ -s "$tmp/$name" ] || { echo "no_toolkit: LD_DEBUG=files gave no account of $bin" >&2; exit 1; }
}
toolkit='panel-windows\.so|lib(gtk|gdk|glib|gobject|gio|pango|cairo|X11)'
for setting in "-u DISPLAY -u WAYLAND_DISPLAY" "DISPLAY= WAYLAND_DISPLAY="; do
  # shellcheck disable=SC2086
  loaded none $setting
  if grep -E "$toolkit" "$tmp/none"; then
    echo "no_toolkit: without a display ($setting), $bin loads the files above" >&2
    exit 1
  fi
done
loaded refused -u WAYLAND_DISPLAY DISPLAY=:65000
grep -qE 'panel-windows\.so' "$tmp/refused" && grep -qE 'libgtk-3' "$tmp/refused" ||
  { cat "$tmp/refused" >&2; echo "no_toolkit: with a display named, the account lacks the module and GTK" >&2; exit 1; }
echo "no_toolkit: $bin loads no toolkit library, and without a display none later"
