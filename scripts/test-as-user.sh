#!/usr/bin/env bash
# Runs the tests of a build once more as a user who is not root: every test, the GUI ones under
# Xvfb on a session bus of their own, as `make test` runs them. Run as root (CI does, after its own
# pass); the user is nobody, switched to with setpriv (no user is made), with a home and a TMPDIR
# of its own (0700, as pam_tmpdir makes it). Nothing is built, and the build is not written to:
# ctest keeps its logs in a directory of that user's whose test list is the build's. Cases that
# need root skip there, naming why; a case that assumes root fails.
#
#   scripts/test-as-user.sh [PRESET]        # PRESET: debug (build/debug)
#
# A checkout that nobody cannot reach (it lies in a 0700 home, say) is reached through a mount
# namespace of its own, where an empty tmpfs covers the first directory on the way that others
# may not enter and the checkout, with whatever is mounted inside it, is bound back at its own
# path. Root without CAP_SYS_ADMIN (as in a container) makes that namespace inside a new user
# namespace that maps every user and group to itself, where one can be made (and, run as a pass of
# scripts/left-running.sh that could make no pid namespace out here, makes it inside that one).
#
# Run as root, this fails, naming why, whenever the tests were not run as that user: nobody cannot
# read the checkout or the build, no namespace can be made to reach it, the build has no test, or
# nobody finds fewer tests than the build has. Run by a user who is not root, it says so in one
# line and exits 0.
set -euo pipefail

# The half that runs in the mount namespace is started by the other half, never by hand:
#   test-as-user.sh --in-namespace STASH PRESET
inside=
if [ "${1:-}" = --in-namespace ]; then
  inside=$2
  shift 2
fi
preset=${1:-debug}
top=$(cd "$(dirname "$0")/.." && pwd -P)
self=$top/scripts/$(basename "$0")
build=$top/build/$preset
user=nobody
say() { printf 'test-as-user: %s\n' "$*"; }
not_run() {
  say "$*: the tests were not run as $user"
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  say "not run as root: the tests cannot be run as another user from here (make test as that user does it)"
  exit 0
fi
group=$(id -gn "$user")
umask 022

as_nobody() { setpriv --reuid="$user" --regid="$group" --clear-groups "$@"; }
as_user() {
  as_nobody env -i HOME="$work/home" TMPDIR="$work/tmp" USER="$user" LOGNAME="$user" SHELL=/bin/sh \
    LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin ${OPENSSL_CONF:+OPENSSL_CONF="$OPENSSL_CONF"} "$@"
}

# The topmost directory on the way to the checkout that the user may not enter; nothing where
# every one of them is open.
closed_on_way() {
  local at=$top closed=
  while [ "$at" != / ]; do
    at=$(dirname "$at")
    if ! as_nobody test -x "$at"; then closed=$at; fi
  done
  printf '%s' "$closed"
}

# The first directory from the checkout down to file $1 that the user may not enter, or the file
# itself where the user may not read it; nothing where the user reads it.
unreadable_on_way() {
  local at=$top rest=${1#"$top"/}
  while :; do
    if ! as_nobody test -x "$at"; then printf '%s' "$at" && return; fi
    [[ $rest == */* ]] || break
    at=$at/${rest%%/*}
    rest=${rest#*/}
  done
  if ! as_nobody test -r "$1"; then printf '%s' "$1"; fi
}

# Runs "$@" in a mount namespace of its own inside a new user namespace where every user and
# group is itself (0 is root, 65534 nobody): root without CAP_SYS_ADMIN may make one and, having
# CAP_SETUID and CAP_SETGID, write such maps. They are written from here once the child has left
# this user namespace; the child waits for them before it runs anything that reads a file, then
# makes the mount namespace, which "$@" does not share with its parent.
in_user_namespace() {
  local mine pid
  mine=$(readlink /proc/self/ns/user)
  unshare --user -- bash -c '
    for n in {1..200}; do
      if read -r _ </proc/self/gid_map; then
        unshare --mount --propagation private "$@"
        exit
      fi
      sleep 0.05
    done
    exit 125' bash "$@" &
  pid=$!
  for _ in {1..200}; do
    [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" = "$mine" ] || break
    sleep 0.05
  done
  if ! { echo "0 0 4294967295" >"/proc/$pid/uid_map" && echo "0 0 4294967295" >"/proc/$pid/gid_map"; } 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    not_run "the users cannot be mapped into a new user namespace to reach $top"
  fi
  wait "$pid"
}

if [ -n "$inside" ]; then
  # The second half, in the mount namespace the first made for it: it refuses to run in the
  # namespace of the process that started it (where its mounts would stay), and keeps its mounts
  # from reaching any other namespace. Then the checkout, with the mounts inside it (a build
  # directory of its own), is bound aside, an empty tmpfs covers the directory on the way that the
  # user may not enter, and the checkout is bound back at its path.
  parent_ns=$(readlink "/proc/$PPID/ns/mnt") || not_run "the mount namespace of the process that started this cannot be read"
  if [ "$(readlink /proc/self/ns/mnt)" = "$parent_ns" ]; then
    say "--in-namespace is for this script's own use, in the mount namespace it makes: run scripts/test-as-user.sh [PRESET]"
    exit 2
  fi
  mount --make-rprivate /
  mount --rbind "$top" "$inside"
  cover=$(closed_on_way)
  if [ -n "$cover" ]; then mount -t tmpfs -o mode=0755 kiv-test-as-user "$cover"; fi
  mkdir -p "$top"
  mount --rbind "$inside" "$top"
  umount -l "$inside"
fi

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  say "there is no build in $build: build it first (make build PRESET=$preset)"
  exit 1
fi
if ! err=$(as_nobody true 2>&1); then not_run "setpriv cannot switch to $user (${err//$'\n'/; })"; fi

if [ -z "$inside" ]; then
  # The gtest cases of each executable are listed when ctest starts; root lists them now, so that
  # the user finds every list up to date and writes none into the build. What ctest reads is made
  # readable by others where a strict umask left it private (a configure run under umask 077).
  ctest --test-dir "$build" -N >/dev/null
  find "$build" \( -name CTestTestfile.cmake -o -name '*_include.cmake' -o -name '*_cases.list' \) \
    ! -perm -0004 -exec chmod a+r {} +

  closed=$(closed_on_way)
  if [ -n "$closed" ]; then
    stash=$(mktemp -d /tmp/kiv-test-as-user-stash-XXXXXX)
    trap 'rmdir "$stash"' EXIT
    status=0
    if err=$(unshare --mount --propagation private true 2>&1); then
      unshare --mount --propagation private bash "$self" --in-namespace "$stash" "$preset" || status=$?
    elif err_user=$(unshare --user true 2>&1); then
      # A pass that could not have a pid namespace of its own out here (scripts/left-running.sh)
      # has it made inside the user namespace, around the mount namespace of the second half.
      pass=()
      if [ -n "${KIV_LEFT_RUNNING_PASS:-}" ]; then
        pass=(bash "$top/scripts/left-running.sh" "$KIV_LEFT_RUNNING_PASS" -- unshare --mount --propagation private)
      fi
      in_user_namespace "${pass[@]}" bash "$self" --in-namespace "$stash" "$preset" || status=$?
    else
      not_run "$user may not enter $closed, and no mount namespace can be made to reach $top (${err//$'\n'/; }), nor a user namespace to make one in (${err_user//$'\n'/; })"
    fi
    exit $status
  fi
fi

for file in "$top/Makefile" "$build/CTestTestfile.cmake"; do
  what=$(unreadable_on_way "$file")
  if [ -n "$what" ]; then not_run "$user cannot reach or read $what (made under a strict umask?)"; fi
done

work=$(mktemp -d /tmp/kiv-test-as-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
install -d -m 0700 -o "$user" -g "$group" "$work/home" "$work/tmp"
# ctest's list for the user names the build's; it is written while the directory is still root's,
# which is handed over only then (root writes nothing in a directory that another user owns: a
# link put there first would be written through).
install -d -m 0755 "$work/tests"
printf 'subdirs([==[%s]==])\n' "$build" >"$work/tests/CTestTestfile.cmake"
chown "$user:$group" "$work/tests"
chmod 0700 "$work/tests"

# A directory of the build that the user may not enter drops its tests from the user's list
# without a word from ctest.
count_tests() {
  local out
  out=$("$@" -N 2>&1) || true
  sed -n 's/^Total Tests: //p' <<<"$out"
}
all=$(count_tests ctest --test-dir "$build")
if [ "${all:-0}" = 0 ]; then not_run "the build in $build lists no test"; fi
seen=$(count_tests as_user ctest --test-dir "$work/tests")
if [ "$seen" != "$all" ]; then
  not_run "ctest run as $user lists ${seen:-0} of the build's $all tests (a directory of the build made under a strict umask?)"
fi

say "running the $all tests of $build as $user (HOME and TMPDIR in $work)"
status=0
as_user ctest --test-dir "$work/tests" -LE gui --no-tests=error --output-on-failure --timeout 300 -j "$(nproc)" || status=$?
# The GUI half always runs: a build whose GUI tests are gone fails here, as it does in make test.
as_user xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
  ctest --test-dir "$work/tests" -L gui --no-tests=error --output-on-failure --timeout 300 -j 2 || status=$?
mapfile -d '' left < <(find "$work/tmp" -mindepth 1 -maxdepth 1 -print0)
if [ "${#left[@]}" -gt 0 ]; then
  say "the tests left ${#left[@]} entries in their TMPDIR (five at most shown):"
  printf '  %s\n' "${left[@]:0:5}"
  status=1
fi
if [ "$status" -ne 0 ]; then say "the tests failed as $user"; fi
exit $status
