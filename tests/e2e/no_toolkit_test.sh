#!/bin/sh
# control-panel loads no widget toolkit: neither GTK, GDK nor GLib is among the libraries the
# dynamic loader maps for it (the GUI layer's node operations live in libraries of their own,
# which the program does not link).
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
echo "no_toolkit: $bin loads no toolkit library"
