#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and `make run` need.
# Idempotent and non-interactive: packages already present are skipped, and apt-get is only
# called (with one `apt-get update`) when something is missing. Must run as root or via sudo.
# `--fuzz` also installs clang 19 with its libFuzzer runtime for the `fuzz` preset (clang 14
# cannot compile the code base: libstdc++ 12's std::expected needs a newer clang).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # libraries
  libboost1.81-dev
  libcurl4-openssl-dev libnghttp2-dev libssl-dev ca-certificates
  nlohmann-json3-dev
  libprotobuf-dev protobuf-compiler
  libsqlite3-dev sqlite3
  libspdlog-dev libfmt-dev
  libcli11-dev
  libre2-dev
  libhowardhinnant-date-dev
  libarchive-dev libzstd-dev zstd zlib1g-dev
  uuid-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libcairo2-dev
  libgdk-pixbuf-2.0-dev libayatana-appindicator3-1
  libxcb1-dev libx11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  # the token-service reader benchmark's anchor
  libxml2-dev
  xvfb xauth dbus dbus-daemon dbus-bin dbus-x11 python3-dbus zip unzip libarchive-tools openbox xdotool x11-utils x11-xserver-utils zenity xdg-utils
  python3 python3-protobuf python3-msgpack python3-xlib python3-gi gir1.2-gtk-3.0 ibus ibus-gtk3 socat openssl util-linux procps psmisc nodejs
  # crypto library tests: memcheck, a second allocator, test vectors, objdump and nm (the
  # instruction and symbol checks)
  valgrind libjemalloc2 python3-cryptography-vectors binutils
  # the python oracles of the crypto library's tests and the SDK connector's expired certificate
  python3-cryptography
  # the shell integrations' tests run the real shells
  zsh fish
  # the update benchmark's anchor, and the browser of the PKCE redirect server's tests
  curl
  # the SDK connector: a real proxy, its benchmark server, host names from a private hosts file
  tinyproxy-bin nginx-light libnss-wrapper
  # the SDK connector over HTTP/2: nghttpd, h2load (its benchmark anchor), a scripted h2 server
  nghttp2-server nghttp2-client python3-h2
  # the SSH and desktop-entry integrations' tests: the real ssh client, desktop-file-validate and
  # GIO's launcher
  openssh-client desktop-file-utils gir1.2-glib-2.0
  # the popup's icons: PNG checks, a pixel reader and the resize anchor
  pngcheck python3-pil imagemagick
  # the settings and cookie file watcher's tests compare with inotifywait
  inotify-tools
  # GIO's tools: gdbus (the desktop's GUI tests ask its session bus) and gsettings (the icon theme)
  libglib2.0-bin
  # the telemetry send benchmark counts its commits' syncs
  strace
  # a case that does not end is reported with its threads' stacks
  gdb
  # what the tests run from the base system: always installed (essential, or of required
  # priority), named all the same
  bash dash coreutils grep sed tar gzip diffutils libc-bin mount
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-19 libclang-rt-19-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
