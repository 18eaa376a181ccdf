#!/usr/bin/env bash
# Runs a pass of the tests in a pid namespace of its own, and fails where the pass leaves a
# process running. Whatever still runs in that namespace once the pass's command has ended was
# started by the pass (a daemon that left its session, a double fork, a child that ran another
# program: all of them stay in the namespace); what runs beside it, started before it or by
# anyone else, is in no such namespace and is left alone.
#
#   scripts/left-running.sh PASS -- COMMAND...   # PASS names the pass in its lines ("the pass as root")
#
# With nothing left it says nothing and exits with COMMAND's status. With something left, it
# waits up to a grace for it to end on its own, then names what still runs (its pid on the host
# and its command line), ends it (TERM, then KILL), and exits with COMMAND's status where that is
# a failure, 1 otherwise. KIV_LEFT_RUNNING_GRACE sets the grace in seconds (5).
#
# Where no pid namespace can be made here (a user who is not root, root without CAP_SYS_ADMIN),
# COMMAND runs without one; a pass that makes a user namespace of its own has the pid namespace
# made inside it (scripts/test-as-user.sh does, from KIV_LEFT_RUNNING_PASS). Where none is made at
# all, it says so in one line once COMMAND has ended, and exits with COMMAND's status.
set -euo pipefail

# The namespace's first process (pid 1 there, with a /proc of its own) is this script again:
#   left-running.sh --as-init FD PASS -- COMMAND...     # FD: the host's /proc, opened for it
init=
if [ "${1:-}" = --as-init ]; then
  init=1
  host_proc=$2
  shift 2
fi
say() { printf 'left-running: %s\n' "$*"; }
if [ $# -lt 3 ] || [ "$2" != -- ]; then
  say "usage: scripts/left-running.sh PASS -- COMMAND..."
  exit 2
fi
pass=$1
shift 2
self=$(cd "$(dirname "$0")" && pwd -P)/$(basename "$0")
grace=${KIV_LEFT_RUNNING_GRACE:-5}

if [ -z "$init" ]; then
  if err=$(unshare --pid --fork --mount-proc true 2>&1); then
    # A pass above this one that could not make the namespace learns here that it is made.
    if [ -n "${KIV_LEFT_RUNNING_NOTE:-}" ]; then echo made >"$KIV_LEFT_RUNNING_NOTE"; fi
    unset KIV_LEFT_RUNNING_PASS KIV_LEFT_RUNNING_NOTE
    exec {proc}</proc
    exec unshare --pid --fork --mount-proc --kill-child bash "$self" --as-init "$proc" "$pass" -- "$@"
  fi
  if [ -n "${KIV_LEFT_RUNNING_NOTE:-}" ]; then exec "$@"; fi # the pass above says so
  note=$(mktemp)
  trap 'rm -f "$note"' EXIT
  status=0
  KIV_LEFT_RUNNING_PASS=$pass KIV_LEFT_RUNNING_NOTE=$note "$@" || status=$?
  if [ ! -s "$note" ]; then
    say "no pid namespace can be made here (${err//$'\n'/; }): what $pass left running was not looked for"
  fi
  exit $status
fi

if [ $$ -ne 1 ]; then
  say "--as-init is for this script's own use, as the first process of the namespace it makes: run scripts/left-running.sh PASS -- COMMAND..."
  exit 2
fi
status=0
"$@" {host_proc}<&- || status=$?

# The pids of what runs in the namespace besides this process and `timer` (zombies are done):
# `running`. Builtins only, so that no command of this script's own is among them.
timer=
look() {
  local dir stat
  running=()
  for dir in /proc/[0-9]*; do
    case ${dir#/proc/} in "$$" | "$timer") continue ;; esac
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    [[ ${stat##*) } == Z* ]] || running+=("${dir#/proc/}")
  done
}
look
if [ ${#running[@]} -gt 0 ]; then
  sleep "$grace" &
  timer=$!
  while [ ${#running[@]} -gt 0 ] && kill -0 "$timer" 2>/dev/null; do
    sleep 0.1
    look
  done
  kill "$timer" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  timer=
fi
[ ${#running[@]} -eq 0 ] && exit $status
left=("${running[@]}")

# Each pid of the namespace as the host's /proc has it (the last of a process's NSpid is its pid
# here): `host`, by the pid here.
declare -A host=()
for dir in "/proc/self/fd/$host_proc"/[0-9]*; do
  [[ $dir/ns/pid -ef /proc/self/ns/pid ]] || continue
  here=$(sed -n 's/^NSpid:.*[[:space:]]//p' "$dir/status" 2>/dev/null) || continue
  if [ -n "$here" ]; then host[$here]=${dir##*/}; fi
done
for pid in "${left[@]}"; do
  command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || command=
  command=${command% }
  say "a process outlived $pass: pid ${host[$pid]:-$pid in the pid namespace of the pass}: ${command:-(gone meanwhile)}"
done

# Sends `$1` to what still runs in the namespace, and waits up to 2 s for it to go.
end_with() {
  look
  [ ${#running[@]} -eq 0 ] && return 0
  kill "-$1" "${running[@]}" 2>/dev/null || true
  for _ in {1..20}; do
    look
    [ ${#running[@]} -eq 0 ] && return 0
    sleep 0.1
  done
}
end_with TERM
end_with KILL
# Whatever is still there goes with the namespace, as this process ends.
say "${#left[@]} process(es) were left running after $pass, and have been ended"
[ $status -ne 0 ] || status=1
exit $status
