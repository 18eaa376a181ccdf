#!/usr/bin/env bash
# Starts tavi-desktop for `make run` (arguments: the executable, then its own arguments) with
# what it needs around it, and leaves nothing behind when it ends or is stopped:
# - with no display, under Xvfb (xvfb-run);
# - with no session bus (none named by DBUS_SESSION_BUS_ADDRESS, none at $XDG_RUNTIME_DIR/bus),
#   on a bus of its own that ends with it (dbus-run-session): otherwise GLib would start a
#   dbus-launch daemon on its behalf, which outlives it;
# - stopped (Ctrl-C, SIGTERM, SIGHUP), everything it started is stopped with it: the program and
#   its helpers run in a process group of their own, which the stop reaches as a whole (xvfb-run
#   stopped on its own would leave Xvfb and the program running).
set -u

cmd=("$@")
# The program's name as the kernel gives it (15 characters at most).
program=$(basename "$1")
program=${program:0:15}
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  cmd=(dbus-run-session -- "${cmd[@]}")
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb"
  # xvfb-run puts its X authority file under TMPDIR and names it unquoted to Xvfb: its own files go
  # in /tmp, and the program gets the caller's TMPDIR back (/tmp where the caller had none).
  cmd=(env TMPDIR=/tmp xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" env TMPDIR="${TMPDIR:-/tmp}" "${cmd[@]}")
fi

setsid "${cmd[@]}" &
group=$!

# The processes of the group that still run, one "pid name" line each (one that has ended but
# has not been reaped yet is left out).
members() {
  local stat line name fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$stat" || continue
    name=${line#*(}
    name=${name%)*}
    # After "pid (name) ": the state, the parent and the process group.
    read -r -a fields <<< "${line##*) }"
    [ "${fields[2]}" = "$group" ] && [ "${fields[0]}" != Z ] && echo "${stat//[!0-9]/} $name"
  done
  return 0
}

# Ends what is left of the group. The program goes first, and alone: it quits in order, which
# needs its display and its bus (an X server that goes first ends it at once, without its quit),
# and it ends within a few seconds of the signal. The wrappers are left to end by themselves once
# what they run has ended, tidying up behind it (xvfb-run stops its Xvfb and removes its files,
# dbus-run-session its bus); what still runs after 5 s more gets SIGKILL.
end_group() {
  local pid name
  while read -r pid name; do
    [ "$name" = "$program" ] && kill -TERM "$pid" 2>/dev/null
  done < <(members)
  for _ in $(seq 80); do
    members | grep -q " $program\$" || break
    sleep 0.1
  done
  while read -r pid name; do
    case $name in
      xvfb-run | dbus-run-sessio*) ;;
      *) kill -TERM "$pid" 2>/dev/null ;;
    esac
  done < <(members)
  for _ in $(seq 50); do
    [ -z "$(members)" ] && return 0
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}

stopped() {
  trap '' INT TERM HUP
  end_group
  wait "$group" 2>/dev/null
  exit "$1"
}
trap 'stopped 130' INT
trap 'stopped 143' TERM
trap 'stopped 129' HUP

wait "$group"
status=$?
# What the program started and left running (a helper process that has not noticed yet).
end_group
exit "$status"
