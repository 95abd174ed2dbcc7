#!/bin/sh
# `make package` from a `git archive` export of the working tree, as a packager builds it: the
# package preset configured with -DPANEL_GITCOMMIT=<HEAD> (the export has no checkout to read),
# built, and packed by cpack. Checks the three .deb files' names, fields and contents, runs
# lintian on them (no error or warning allowed), runs the program unpacked from its package (its
# report must carry the given revision), and, against the runtime and -dev packages unpacked with
# dpkg-deb -x into a temporary root, builds tests/downstream/stranger with find_package and with
# pkg-config and runs it beside a private journald, links a static program with pkg-config
# --static, and loads a plugin into a host, both linked with the packaged shared library.
#   package_test.sh <source-dir> <version> <c++ compiler>
# Exit status 77 (skipped) when only the journal part cannot run (not root).
set -eu
src=$(cd "$1" && pwd)
version=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

mkdir "$work/src"
if git -C "$src" rev-parse --verify --quiet HEAD >/dev/null 2>&1; then
  revision=$("$src/tests/package/export_tree.sh" "$src" "$work/src")
else
  # Already a tarball's tree: a copy of it without its builds, and a revision of our own.
  (cd "$src" && tar -cf - --exclude=./build .) | tar -x -C "$work/src"
  revision=0123456789abcdef0123456789abcdef01234567
fi
[ ! -e "$work/src/.git" ] || fail "the export holds .git"

# What `make package` runs (less scripts/install-deps).
(cd "$work/src" &&
   cmake --preset package -DPANEL_GITCOMMIT="$revision" &&
   cmake --build --preset package -j 4 &&
   cpack --preset package) >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log" >&2; fail "configure, build or cpack failed"; }

arch=$(dpkg --print-architecture)
out=$work/src/build/package
prog=$out/control-panel_${version}_$arch.deb
dev=$out/libpanel-platform-dev_${version}_$arch.deb
major=${version%%.*}
lib=$out/libpanel-platform${major}_${version}_$arch.deb
[ -f "$prog" ] || { ls "$out" >&2; fail "no $(basename "$prog")"; }
[ -f "$lib" ] || { ls "$out" >&2; fail "no $(basename "$lib")"; }
[ -f "$dev" ] || { ls "$out" >&2; fail "no $(basename "$dev")"; }
[ "$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] ||
  { ls "$out"/*.deb >&2; fail "more packages than the three"; }

# --- Fields -------------------------------------------------------------------------------------
# package | field | a pattern its value must match (grep -E)
while IFS='|' read -r deb field pattern; do
  value=$(dpkg-deb -f "$out/$deb" "$field")
  printf '%s\n' "$value" | grep -Eq "$pattern" || fail "$deb: $field is '$value', want /$pattern/"
done <<TABLE
control-panel_${version}_$arch.deb|Package|^control-panel\$
control-panel_${version}_$arch.deb|Version|^${version}\$
control-panel_${version}_$arch.deb|Architecture|^$arch\$
control-panel_${version}_$arch.deb|Depends|(^|, )libc6 \\(>= [0-9.]+\\)
control-panel_${version}_$arch.deb|Depends|(^|, )libgtk-3-0 \\(>= [0-9.]+\\)
control-panel_${version}_$arch.deb|Depends|(^|, )libayatana-appindicator3-1 \\(>= [0-9.]+\\)
control-panel_${version}_$arch.deb|Maintainer|^[^<>]+ <[^@<> ]+@[^@<> ]+\\.[a-z]+>\$
libpanel-platform${major}_${version}_$arch.deb|Package|^libpanel-platform${major}\$
libpanel-platform${major}_${version}_$arch.deb|Version|^${version}\$
libpanel-platform${major}_${version}_$arch.deb|Section|^libs\$
libpanel-platform${major}_${version}_$arch.deb|Depends|(^|, )libutf8proc2 \\(>= [0-9.]+\\)
libpanel-platform${major}_${version}_$arch.deb|Depends|(^|, )libstdc\\+\\+6 \\(>= [0-9.]+\\)
libpanel-platform-dev_${version}_$arch.deb|Package|^libpanel-platform-dev\$
libpanel-platform-dev_${version}_$arch.deb|Depends|(^|, )libpanel-platform${major} \\(= ${version}\\)(,|\$)
libpanel-platform-dev_${version}_$arch.deb|Version|^${version}\$
libpanel-platform-dev_${version}_$arch.deb|Section|^libdevel\$
libpanel-platform-dev_${version}_$arch.deb|Depends|(^|, )libutf8proc-dev(,|\$)
libpanel-platform-dev_${version}_$arch.deb|Depends|(^|, )libfmt-dev(,|\$)
libpanel-platform-dev_${version}_$arch.deb|Suggests|(^|, )libgtk-3-dev(,|\$)
libpanel-platform-dev_${version}_$arch.deb|Suggests|(^|, )libglib2.0-dev(,|\$)
TABLE
# Every package named in Depends is one Debian has (this machine has them all installed).
for deb in "$prog" "$lib" "$dev"; do
  dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g' | grep . |
    while read -r name; do
      [ "$name" != "libpanel-platform$major" ] || continue  # the runtime package made here
      dpkg-query -W -f '${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
        fail "$(basename "$deb"): Depends names $name, which is not an installed Debian package"
    done
done

# --- Contents -----------------------------------------------------------------------------------
dpkg-deb -c "$prog" | awk '{print $6}' | sed 's|^\./||' >"$work/prog.files"
dpkg-deb -c "$lib" | awk '{print $6}' | sed 's|^\./||' >"$work/lib.files"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./||' >"$work/dev.files"
# list | a path pattern that must be there (+) or must not (-)
while IFS='|' read -r list sign pattern; do
  if grep -Eq "^$pattern\$" "$work/$list.files"; then there=+; else there=-; fi
  [ "$there" = "$sign" ] || { cat "$work/$list.files" >&2; fail "$list package: $sign$pattern"; }
done <<'TABLE'
prog|+|usr/bin/control-panel
prog|+|usr/share/applications/control-panel.desktop
prog|+|usr/share/man/man1/control-panel.1.gz
prog|+|usr/share/doc/control-panel/copyright
prog|+|usr/share/doc/control-panel/changelog\.gz
prog|+|usr/lib/[^/]+/control-panel/panel-windows\.so
prog|+|usr/share/icons/hicolor/scalable/apps/control-panel\.svg
prog|-|usr/include/.*
prog|-|usr/lib/[^/]+/[^/]+
lib|+|usr/lib/[^/]+/libpanel-platform\.so\.0
lib|+|usr/lib/[^/]+/libpanel-platform\.so\.0\.[0-9.]+
lib|+|usr/share/doc/libpanel-platform0/copyright
lib|+|usr/share/doc/libpanel-platform0/changelog\.gz
lib|-|usr/lib/[^/]+/libpanel-platform\.so
lib|-|usr/lib/.*\.a
lib|-|usr/include/.*
lib|-|usr/bin/.*
dev|+|usr/lib/[^/]+/libpanel-platform\.so
dev|+|usr/lib/[^/]+/libpanel-platform\.a
dev|-|usr/lib/[^/]+/libpanel-platform\.so\..*
dev|-|usr/lib/[^/]+/libpanel-platform-.*\.so.*
dev|+|usr/include/panel-platform/structlog/structlog\.h
dev|+|usr/include/panel-platform/journal/journal_hook\.h
dev|+|usr/lib/[^/]+/libpanel-platform-structlog\.a
dev|+|usr/lib/[^/]+/cmake/PanelPlatform/PanelPlatformConfig\.cmake
dev|+|usr/lib/[^/]+/cmake/PanelPlatform/PanelPlatformTargets\.cmake
dev|+|usr/lib/[^/]+/pkgconfig/panel-platform\.pc
dev|+|usr/share/doc/libpanel-platform-dev/copyright
dev|+|usr/share/doc/libpanel-platform-dev/changelog\.gz
dev|-|usr/bin/.*
dev|-|usr/share/applications/.*
TABLE

# --- Debian's own check -------------------------------------------------------------------------
lintian --fail-on error,warning "$prog" "$lib" "$dev" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings (above)"; }
! grep -q '^[EW]: ' "$work/lintian.log" || { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
# The shared library's shlibs file and the ldconfig trigger, and no maintainer script for ldconfig.
dpkg-deb -e "$lib" "$work/lib.control"
grep -qx "libpanel-platform $major libpanel-platform$major (>= $version)" "$work/lib.control/shlibs" ||
  fail "libpanel-platform$major: shlibs is '$(cat "$work/lib.control/shlibs")'"
grep -qx 'activate-noawait ldconfig' "$work/lib.control/triggers" || fail "libpanel-platform$major: no ldconfig trigger"
# Every package's copyright file is machine-readable and says MIT (Expat).
for deb in "$prog" "$lib" "$dev"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright" >"$work/copyright"
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$work/copyright" &&
    grep -qx 'License: Expat' "$work/copyright" || fail "$name: copyright is not DEP-5 with License: Expat"
done
echo "lintian:"; grep -E '^[WIP]: ' "$work/lintian.log" | sed 's/^/  /' || true

# --- The program, from its package --------------------------------------------------------------
dpkg-deb -x "$prog" "$work/root-prog"
"$work/root-prog/usr/bin/control-panel" 2>"$work/report" >/dev/null ||
  { cat "$work/report" >&2; fail "the packaged program failed"; }
last=$(tail -n 1 "$work/report" | cut -c 21-)
[ "$last" = "GITCOMMIT = $revision" ] || { cat "$work/report" >&2; fail "report ends '$last', not GITCOMMIT = $revision"; }
echo "package: the packaged program reports GITCOMMIT = $revision"

# --- A stranger's program, against the unpacked -dev package ----------------------------------
dpkg-deb -x "$lib" "$work/root"
dpkg-deb -x "$dev" "$work/root"
libdir=$(sed -n 's|^usr/\(.*\)/pkgconfig/panel-platform\.pc$|\1|p' "$work/dev.files")
sh "$src/tests/downstream/build_strangers.sh" "$work/root/usr" "$libdir" "$cxx" "$work/stranger" ||
  fail "the stranger does not build against the unpacked -dev package"
readelf -d "$work/stranger/by-pkg-config" | grep -q "NEEDED.*\[libpanel-platform\.so\.$major\]" ||
  fail "pkg-config's flags do not link the packaged shared library"
# A static program through pkg-config --static alone: libpanel-platform.a, no libfmt.
pc() { PKG_CONFIG_PATH="$work/root/usr/$libdir/pkgconfig" pkg-config "$@" panel-platform; }
# shellcheck disable=SC2046
"$cxx" -std=c++20 -static "$src/tests/downstream/stranger/main.cpp" $(pc --static --cflags --libs) \
       -o "$work/stranger/by-pkg-config-static" >"$work/static.log" 2>&1 ||
  { cat "$work/static.log" >&2; fail "g++ -static with pkg-config --static failed against the packages"; }
# A plugin and its host, both linked with the packaged shared library, share its objects.
sh "$src/tests/package/plugin_test.sh" "$src" "$work/root/usr" "$libdir" "$cxx" "$work/plugin" ||
  fail "host and plugin do not share the packaged library's objects (above)"
if grep -rlF -e "$work/src" "$work/root" >&2; then fail "the -dev package refers to its build tree (above)"; fi
status=0
sh "$src/scripts/with-journald" sh "$src/tests/downstream/run_strangers.sh" \
   "$work/stranger/by-cmake/stranger" "$work/stranger/by-pkg-config" \
   "$work/stranger/by-pkg-config-static" || status=$?
[ "$status" -eq 77 ] && echo "package: the stranger built both ways; running skipped (no private journald)" >&2
exit "$status"
