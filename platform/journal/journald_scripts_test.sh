#!/bin/sh
# Checks scripts/with-journald and scripts/without-journal as the tests use them:
#   journald_scripts_test.sh SCRIPTS_DIR
# As root: exit statuses pass through, the namespace hides the machine's /run and leaves nothing
# behind, journald takes entries, restarts on request, and is gone afterwards (also when the
# script is killed), and a
# user who is not root gets the skip code. Not root: only the skip code is checked.
set -eu

scripts=$(cd "${1:?usage: $0 SCRIPTS_DIR}" && pwd)
with="$scripts/with-journald"
without="$scripts/without-journal"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
status_of() {
  st=0
  "$@" >/dev/null 2>&1 || st=$?
  echo "$st"
}

if [ "$(id -u)" -ne 0 ]; then
  [ "$(status_of "$with" true)" = 77 ] || fail "with-journald as a user: not the skip code"
  [ "$(status_of "$without" true)" = 77 ] || fail "without-journal as a user: not the skip code"
  [ "$failures" -eq 0 ] || exit 1
  echo "not root: checked the skip code only" >&2
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker="scripts-test-$$-$(date +%s%N)"

# Exit statuses pass through; no command is a usage error.
[ "$(status_of "$with" sh -c 'exit 7')" = 7 ] || fail "with-journald: CMD's status lost"
[ "$(status_of "$without" sh -c 'exit 9')" = 9 ] || fail "without-journal: CMD's status lost"
[ "$(status_of "$with")" = 2 ] || fail "with-journald without CMD: not 2"
[ "$(status_of "$without")" = 2 ] || fail "without-journal without CMD: not 2"

# Arguments arrive as they were given, spaces and all.
out=$("$with" sh -c 'printf "%s|" "$@"' sh "a b" "" 'c"d') || fail "with-journald: argument run failed"
[ "$out" = 'a b||c"d|' ] || fail "with-journald: arguments changed: $out"
out=$("$without" sh -c 'printf "%s|" "$@"' sh "a b" "" 'c"d') || fail "without-journal: argument run failed"
[ "$out" = 'a b||c"d|' ] || fail "without-journal: arguments changed: $out"

# Beside journald: the socket is there, JOURNAL_DIR is set, an entry goes in and comes back, and
# what is written to /run stays inside.
"$with" sh -c '
  set -eu
  [ -S /run/systemd/journal/socket ]
  [ "$JOURNAL_DIR" = /run/log/journal ]
  kill -0 "$JOURNALD_PID"
  echo "$JOURNALD_PID" >"$1/pid"
  touch /run/left-behind-'"$marker"'
  printf "MESSAGE=hello\nSCRIPTS_TEST=%s\n" "$2" | logger --journald
  i=0
  until journalctl -D "$JOURNAL_DIR" -o export -a --no-pager "SCRIPTS_TEST=$2" | grep -q "^MESSAGE=hello$"; do
    i=$((i + 1)); [ "$i" -lt 200 ] || exit 3; sleep 0.05
  done
' sh "$work" "$marker" || fail "with-journald: the journal inside did not work"
[ ! -e "/run/left-behind-$marker" ] || { rm -f "/run/left-behind-$marker"; fail "with-journald: /run leaked"; }
if [ -s "$work/pid" ] && kill -0 "$(cat "$work/pid")" 2>/dev/null; then
  fail "with-journald: journald still running after the command ended"
fi

# Restarts: each signal ends the running journald, a new one comes up at the path with a pid of
# its own, entries from before and after all read back, and the last one is gone afterwards.
"$with" sh -c '
  set -eu
  send() {
    printf "MESSAGE=%s\nSCRIPTS_TEST=%s\n" "$1" "$2" | logger --journald
    i=0
    until journalctl -D "$JOURNAL_DIR" -o export -a --no-pager "SCRIPTS_TEST=$2" | grep -q "^MESSAGE=$1$"; do
      i=$((i + 1)); [ "$i" -lt 200 ] || exit 3; sleep 0.05
    done
  }
  [ "$(cat "$JOURNALD_PID_FILE")" = "$JOURNALD_PID" ]
  send before "$2"
  old=$JOURNALD_PID
  for signal in TERM KILL TERM; do
    new=$("$JOURNALD_RESTART" "$signal")
    [ "$new" != "$old" ] && [ "$(cat "$JOURNALD_PID_FILE")" = "$new" ]
    ! kill -0 "$old" 2>/dev/null
    kill -0 "$new"
    [ -S /run/systemd/journal/socket ]
    send "after-$signal" "$2"
    old=$new
  done
  # All four, read again until they are: a journald that has just started may be archiving the
  # file of the one before it while journalctl reads, which then misses that file for a moment.
  i=0
  until [ "$(journalctl -D "$JOURNAL_DIR" -o export -a --no-pager "SCRIPTS_TEST=$2" | grep -c "^MESSAGE=")" = 4 ]; do
    i=$((i + 1)); [ "$i" -lt 200 ] || exit 4; sleep 0.05
  done
  echo "$new" >"$1/pid"
' sh "$work" "$marker-restart" || fail "with-journald: restarting journald did not work"
if [ -s "$work/pid" ] && kill -0 "$(cat "$work/pid")" 2>/dev/null; then
  fail "with-journald: the restarted journald still running after the command ended"
fi

# --shm-symlink: /dev/shm is a working symlink to /run/shm inside, the other devices still work,
# and the machine's /dev/shm is left as it was.
machine_shm=$(stat -c %F:%i /dev/shm)
"$with" --shm-symlink sh -c '
  set -eu
  [ -L /dev/shm ] && [ "$(readlink /dev/shm)" = /run/shm ] && [ "$JOURNALD_SHM_LINK" = /run/shm ]
  [ -c /dev/null ] && echo x >/dev/null && [ -c /dev/urandom ]
  touch /dev/shm/through-the-link && [ -f /run/shm/through-the-link ]
  [ -S /run/systemd/journal/socket ]
  printf "%s|" "$@" >"$1/args"
' sh "$work" "a b" || fail "with-journald --shm-symlink: /dev/shm is not a working symlink"
[ "$(cat "$work/args" 2>/dev/null)" = "$work|a b|" ] || fail "with-journald --shm-symlink: arguments changed"
[ "$(stat -c %F:%i /dev/shm)" = "$machine_shm" ] || fail "with-journald --shm-symlink: the machine's /dev/shm changed"
[ ! -e /dev/shm/through-the-link ] || fail "with-journald --shm-symlink: a file reached the machine's /dev/shm"
[ "$(status_of "$with" --shm-symlink)" = 2 ] || fail "with-journald --shm-symlink without CMD: not 2"

# Without a journal: nothing behind the socket path, whatever the machine has.
"$without" sh -c '[ ! -e /run/systemd/journal/socket ] && [ -z "$(ls -A /run)" ]' ||
  fail "without-journal: /run is not empty"

# Killed, after a restart: journald goes with the script.
rm -f "$work/pid"
"$with" sh -c 'echo $$ >"$1/cmd"; "$JOURNALD_RESTART" >"$1/pid.new"; mv "$1/pid.new" "$1/pid"; exec sleep 30' sh "$work" &
script_pid=$!
i=0
while [ ! -s "$work/pid" ] && [ "$i" -lt 200 ]; do i=$((i + 1)); sleep 0.05; done
jpid=$(cat "$work/pid" 2>/dev/null || true)
kill -KILL "$script_pid" 2>/dev/null || true
wait "$script_pid" 2>/dev/null || true
# The command itself outlives a killed script; it is this test's to end.
[ -s "$work/cmd" ] && kill -TERM "$(cat "$work/cmd")" 2>/dev/null || true
if [ -n "$jpid" ]; then
  i=0
  while kill -0 "$jpid" 2>/dev/null && [ "$i" -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
  if kill -0 "$jpid" 2>/dev/null; then
    kill -KILL "$jpid" 2>/dev/null || true
    fail "with-journald: journald outlived the killed script"
  fi
else
  fail "with-journald: no journald pid seen"
fi

# A user who is not root is told and skipped.
if command -v setpriv >/dev/null 2>&1; then
  st=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$with" true >/dev/null 2>&1 || st=$?
  [ "$st" = 77 ] || fail "with-journald as nobody: $st, not 77"
  st=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$without" true >/dev/null 2>&1 || st=$?
  [ "$st" = 77 ] || fail "without-journal as nobody: $st, not 77"
fi

[ "$failures" -eq 0 ] || exit 1
echo "with-journald and without-journal: all checks passed"
