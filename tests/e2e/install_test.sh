#!/bin/sh
# Installs the build into temporary prefixes, as a packager would, and checks what lands there:
# the whole install gives the executable in bin/ (and it runs), its windows module beside it in
# the library directory, and a valid desktop entry in share/applications/ whose icon is
# installed; each install component alone gives its own files and none of the others'.
#   install_test.sh <build-dir>
set -euf  # -f: the patterns of the table are for find, not for the shell
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

# component (empty: the whole install) | files that must be there | files that must not
while IFS='|' read -r component want unwanted; do
  prefix=$work/${component:-all}
  if [ -n "$component" ]; then
    cmake --install "$build" --prefix "$prefix" --component "$component" </dev/null >/dev/null
  else
    cmake --install "$build" --prefix "$prefix" </dev/null >/dev/null
  fi
  [ -d "$prefix" ] || mkdir -p "$prefix"
  for f in $want; do
    [ -n "$(cd "$prefix" && find . -path "./$f" | head -n 1)" ] ||
      fail "${component:-whole install}: not installed: $f"
  done
  for f in $unwanted; do
    found=$(cd "$prefix" && find . -path "./$f" | head -n 1)
    [ -z "$found" ] || fail "${component:-whole install}: installs $found, which is not its own"
  done
  echo "${component:-whole install}: as expected"
done <<'TABLE'
|bin/control-panel share/applications/control-panel.desktop include/panel-platform/structlog/structlog.h */pkgconfig/panel-platform.pc|
program|bin/control-panel share/applications/control-panel.desktop share/man/man1/control-panel.1.gz */control-panel/panel-windows.so share/icons/hicolor/scalable/apps/control-panel.svg|include/* */pkgconfig/* */cmake/* */libpanel-platform-*
development|include/panel-platform/structlog/structlog.h */pkgconfig/panel-platform.pc */cmake/PanelPlatform/PanelPlatformConfig.cmake|bin/* share/applications/* share/man/* */panel-windows.so share/icons/*
runtime||bin/* share/applications/* share/man/* include/* */pkgconfig/* */cmake/* */libpanel-platform-*.a */panel-windows.so share/icons/*
TABLE

prefix=$work/all
exe="$prefix/bin/control-panel"
entry="$prefix/share/applications/control-panel.desktop"
[ -x "$exe" ] || fail "not executable: $exe"

out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out" >&2; exit 1; }
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=control-panel' "$entry" || fail "Exec is not control-panel"
grep -qx 'Name=Control Panel' "$entry" || fail "Name is not Control Panel"
grep -qx 'Terminal=false' "$entry" || fail "Terminal is not false"
# The entry names the program's own icon, installed as a scalable application icon.
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "Icon=$icon is not installed as share/icons/hicolor/scalable/apps/$icon.svg"

# The installed program starts and writes its report last.
last=$("$exe" 2>&1 >/dev/null | tail -n 3 | head -n 1)
case "$last" in
  *" starting my Control Panel") ;;
  *) fail "unexpected report line: $last" ;;
esac
echo "installed and validated under $work"
