#!/bin/sh
# GLib's messages in the journal, sent the way a program sends its own entries: run inside
# scripts/with-journald, runs glib_log_journal_program with a domain of its own and reads the
# entries back with journalctl -o json: GLIB_DOMAIN, MESSAGE, PRIORITY and the program's
# SYSLOG_IDENTIFIER on each, GLib's own CODE_ fields where the message had them, no entry for the
# info message GLib's rule drops. Its standard error holds the same messages as text lines.
#   glib_log_journald_test.sh PROGRAM
set -eu
program=$1
: "${JOURNAL_DIR:?run inside scripts/with-journald}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

domain="GlibLogTest$$x$(date +%s%N)"
"$program" "$domain" 2>"$work/stderr" || { cat "$work/stderr" >&2; fail "the program failed ($?)"; }

# journald stores entries asynchronously: wait for the four (up to 10 s).
i=0
while :; do
  journalctl -D "$JOURNAL_DIR" -o json -a --no-pager "GLIB_DOMAIN=$domain" >"$work/json"
  [ "$(wc -l <"$work/json")" -ge 4 ] && break
  i=$((i + 1))
  [ "$i" -lt 200 ] || { cat "$work/json" >&2; fail "not four entries in the journal"; }
  sleep 0.05
done
sleep 0.2
journalctl -D "$JOURNAL_DIR" -o json -a --no-pager "GLIB_DOMAIN=$domain" >"$work/json"
[ "$(wc -l <"$work/json")" -eq 4 ] || { cat "$work/json" >&2; fail "not exactly four entries"; }

# One line an entry: MESSAGE|PRIORITY|GLIB_DOMAIN|SYSLOG_IDENTIFIER|CODE_FILE|CODE_LINE|CODE_FUNC|GTK_WIDGET
jq -r '[.MESSAGE, .PRIORITY, .GLIB_DOMAIN, .SYSLOG_IDENTIFIER, .CODE_FILE, .CODE_LINE,
        .CODE_FUNC, .GTK_WIDGET] | map(. // "-" | tostring | gsub("\n"; "\\n")) | join("|")' \
  "$work/json" >"$work/got"
ident=$(basename "$program")
here=glib_log.cpp
cat >"$work/want" <<WANT
a warning from GLib|4|$domain|$ident|HERE|-|-|-
assertion 'widget != NULL' failed|3|$domain|$ident|HERE|-|-|-
a message|6|$domain|$ident|HERE|-|-|-
two lines:\\nthe second|4|$domain|$ident|gtkwidget.c|4242|gtk_widget_show|GtkButton
WANT
# Messages without GLib's CODE_ fields carry the identified client's: the writer's own place,
# whose path depends on the build; only its file name is compared.
sed "s#|[^|]*$here|[0-9]*|[^|]*|#|HERE|-|-|#" "$work/got" >"$work/got.cut"
diff "$work/want" "$work/got.cut" >&2 || fail "the journal's entries differ (want, got above)"

# Standard error: the same messages as the logger's text lines, the domain as glib_domain.
sed 's/^time="[^"]*" //' "$work/stderr" >"$work/lines"
cat >"$work/want-lines" <<WANT
level=warning msg="a warning from GLib" glib_domain=$domain
level=error msg="assertion 'widget != NULL' failed" glib_domain=$domain
level=info msg="a message" glib_domain=$domain
level=warning msg="two lines:\\nthe second" code_file=gtkwidget.c code_func=gtk_widget_show code_line=4242 glib_domain=$domain gtk_widget=GtkButton
WANT
diff "$work/want-lines" "$work/lines" >&2 || fail "the text lines differ (want, got above)"
echo "glib_log_journald: four entries, fields and lines as expected"
