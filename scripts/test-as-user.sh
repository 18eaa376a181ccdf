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
# may not enter and the checkout is bound back at its own path. Without root, or where no such
# namespace can be made, this says so in one line and exits 0.
set -euo pipefail

preset=${1:-debug}
top=$(cd "$(dirname "$0")/.." && pwd -P)
build=$top/build/$preset
user=nobody
say() { printf 'test-as-user: %s\n' "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "not run as root: the tests cannot be run as another user from here (make test as that user does it)"
  exit 0
fi
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  say "there is no build in $build: build it first (make build PRESET=$preset)"
  exit 1
fi
group=$(id -gn "$user")
umask 022

as_user() {
  setpriv --reuid="$user" --regid="$group" --clear-groups \
    env -i HOME="$work/home" TMPDIR="$work/tmp" USER="$user" LOGNAME="$user" SHELL=/bin/sh LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin ${OPENSSL_CONF:+OPENSSL_CONF="$OPENSSL_CONF"} "$@"
}

# The second half: in the mount namespace when the checkout had to be bound back there.
if [ "${KIV_TEST_AS_USER_STASH:-}" != "" ]; then
  stash=$KIV_TEST_AS_USER_STASH
  mount --bind "$top" "$stash"
  cover=$top
  at=$top
  while [ "$at" != / ]; do
    at=$(dirname "$at")
    if ! setpriv --reuid="$user" --regid="$group" --clear-groups test -x "$at"; then cover=$at; fi
  done
  mount -t tmpfs -o mode=0755 kiv-test-as-user "$cover"
  mkdir -p "$top"
  mount --bind "$stash" "$top"
  umount -l "$stash"
fi

work=$(mktemp -d /tmp/kiv-test-as-user-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
install -d -m 0700 -o "$user" -g "$group" "$work/home" "$work/tmp" "$work/tests"

if ! as_user test -r "$build/CTestTestfile.cmake" -a -r "$top/Makefile"; then
  if [ "${KIV_TEST_AS_USER_STASH:-}" != "" ]; then
    say "$user cannot read the checkout's files (made under a strict umask?): the tests were not run as $user"
    exit 0
  fi
  stash=$(mktemp -d /tmp/kiv-test-as-user-stash-XXXXXX)
  rm -rf "$work"
  trap 'rmdir "$stash" 2>/dev/null || true' EXIT
  if ! unshare --mount --propagation private true 2>/dev/null; then
    say "$user cannot reach $top, and no mount namespace can be made to bring it there: the tests were not run as $user"
    exit 0
  fi
  status=0
  KIV_TEST_AS_USER_STASH=$stash unshare --mount --propagation private "$0" "$preset" || status=$?
  exit $status
fi

# The gtest cases of each executable are listed when ctest starts; root lists them now, so that
# the user finds every list up to date and writes none into the build. What ctest reads is made
# readable by others where a strict umask left it private (a configure run under umask 077).
ctest --test-dir "$build" -N >/dev/null
find "$build" \( -name CTestTestfile.cmake -o -name '*_include.cmake' -o -name '*_tests.cmake' \
  -o -name '*_labels.cmake' \) ! -perm -0004 -exec chmod a+r {} +
echo "subdirs(\"$build\")" >"$work/tests/CTestTestfile.cmake"
chown "$user:$group" "$work/tests/CTestTestfile.cmake"

say "running the tests of $build as $user (HOME and TMPDIR in $work)"
status=0
as_user ctest --test-dir "$work/tests" -LE gui --output-on-failure --timeout 300 -j "$(nproc)" || status=$?
if ctest --test-dir "$build" -L gui -N | grep -q 'Total Tests: [1-9]'; then
  as_user xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
    ctest --test-dir "$work/tests" -L gui --output-on-failure --timeout 300 -j 2 || status=$?
fi
left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | head -n 5)
if [ -n "$left" ]; then
  say "the tests left these in their TMPDIR:"
  printf '%s\n' "$left"
  status=1
fi
if [ "$status" -ne 0 ]; then say "the tests failed as $user"; fi
exit $status
