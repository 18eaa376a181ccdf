#!/usr/bin/env bash
# Fails where a process of the build outlived a pass of the tests: after a short grace (for what
# is on its way out), every process still running a file of the checkout's build/ (its
# /proc/PID/exe, by path or, for one in a mount namespace of its own, by the file itself) is
# named with its pid and command line, ended (TERM, then KILL), and the script exits 1. With
# nothing left it says nothing and exits 0; where there is no /proc to look in, it says so in one
# line and exits 0.
#
#   scripts/left-running.sh PASS        # PASS names the pass in its lines ("as nobody")
#
# KIV_LEFT_RUNNING_GRACE sets the grace in seconds (5).
set -euo pipefail
pass=${1:-the tests}
top=$(cd "$(dirname "$0")/.." && pwd -P)
build=$top/build
grace=${KIV_LEFT_RUNNING_GRACE:-5}
say() { printf 'left-running: %s\n' "$*"; }

if [ ! -e /proc/self/exe ]; then
  say "no /proc here: processes left running after $pass are not looked for"
  exit 0
fi
[ -d "$build" ] || exit 0
sleep "$grace"

# The files of the build, by device and inode ("%D:%i" as stat's "%d:%i" has them).
declare -A files=()
while IFS= read -r -d '' id; do
  files[$id]=1
done < <(find "$build" -type f -perm -u+x -printf '%D:%i\0' 2>/dev/null)

# The pids whose program is a file of the build (this script and its own commands are none).
of_the_build() {
  local dir pid exe id
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    id=$(stat -L -c '%d:%i' "$dir/exe" 2>/dev/null) || id=
    if [[ $exe == "$build"/* ]] || { [ -n "$id" ] && [ -n "${files[$id]:-}" ]; }; then
      printf '%s\n' "$pid"
    fi
  done
}

mapfile -t left < <(of_the_build)
[ ${#left[@]} -eq 0 ] && exit 0
for pid in "${left[@]}"; do
  command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || command="(gone meanwhile)"
  say "a process of the build outlived $pass: pid $pid: ${command% }"
done
# Sends `$1` to what of the build still runs, and waits up to 2 s for it to go; `still` is then
# what is left.
end_with() {
  mapfile -t still < <(of_the_build)
  [ ${#still[@]} -eq 0 ] && return 0
  kill "-$1" "${still[@]}" 2>/dev/null || true
  for _ in $(seq 20); do
    mapfile -t still < <(of_the_build)
    [ ${#still[@]} -eq 0 ] && return 0
    sleep 0.1
  done
}
end_with TERM
end_with KILL
say "${#left[@]} process(es) of the build were left running after $pass, and have been ended"
exit 1
