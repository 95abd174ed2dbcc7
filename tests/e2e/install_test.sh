#!/bin/sh
# Installs the build into a temporary prefix, as a packager would, and checks what lands there:
# the executable in bin/ (and that it runs), and a valid desktop entry in share/applications/.
#   install_test.sh <build-dir>
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

exe="$prefix/bin/control-panel"
entry="$prefix/share/applications/control-panel.desktop"
[ -x "$exe" ] || { echo "not installed: $exe" >&2; exit 1; }
[ -f "$entry" ] || { echo "not installed: $entry" >&2; exit 1; }

out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out" >&2; exit 1; }
[ -z "$out" ] || { echo "desktop-file-validate: $out" >&2; exit 1; }
grep -qx 'Exec=control-panel' "$entry" || { echo "Exec is not control-panel" >&2; exit 1; }
grep -qx 'Name=Control Panel' "$entry" || { echo "Name is not Control Panel" >&2; exit 1; }
grep -qx 'Terminal=false' "$entry" || { echo "Terminal is not false" >&2; exit 1; }

# The installed program starts and writes its report last.
last=$("$exe" 2>&1 >/dev/null | tail -n 3 | head -n 1)
case "$last" in
  *" starting my Control Panel") ;;
  *) echo "unexpected report line: $last" >&2; exit 1 ;;
esac
echo "installed and validated under $prefix"
