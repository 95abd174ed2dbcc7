#!/bin/sh
# Run inside scripts/with-journald: runs each stranger build with a tag of its own, checks its
# structured line on standard error and reads its entry back from the private journal.
#   run_strangers.sh <stranger executable>...
set -eu
status=0
n=0
for prog in "$@"; do
  n=$((n + 1))
  tag=stranger-$n-$$
  err=$(mktemp)
  if ! "$prog" "$tag" 2>"$err"; then
    echo "downstream: $prog failed:" >&2; cat "$err" >&2; status=1; rm -f "$err"; continue
  fi
  if ! grep -Eqx "time=\"[^\"]+\" level=info msg=\"hello from a stranger\" pid=[0-9]+ tag=$tag" "$err"; then
    echo "downstream: $prog: no structured line on standard error; it wrote:" >&2
    cat "$err" >&2; status=1; rm -f "$err"; continue
  fi
  rm -f "$err"
  i=0
  until journalctl -D "$JOURNAL_DIR" -o json -a --no-pager "TAG=$tag" 2>/dev/null |
        grep -F '"MESSAGE":"hello from a stranger"' | grep -F '"PRIORITY":"6"' |
        grep -F "\"SYSLOG_IDENTIFIER\":\"$(basename "$prog")\"" | grep -qF '"CODE_FUNC":"main"'; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
      echo "downstream: $prog: its entry (TAG=$tag) is not in the journal; the journal holds:" >&2
      journalctl -D "$JOURNAL_DIR" -o json -a --no-pager >&2 || true
      status=1; break
    fi
    sleep 0.1
  done
  [ "$i" -gt 100 ] || echo "$prog: line on standard error and entry TAG=$tag in the journal"
done
exit "$status"
