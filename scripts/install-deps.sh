#!/usr/bin/env bash
# Installs the Debian packages Talvine needs to build and test. Idempotent:
# apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  libssl-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing
  clang
  # tests: the terminal and its description database
  tmux ncurses-base ncurses-term
  # tests: a raw TCP host with a shell (also a serial line: a pty pair)
  socat
  # tests: an outside check of the emulator (vttest), and the terminal's
  # size read back by resize (shipped with xterm)
  vttest xterm
  # tests: a Telnet host and a SOCKS5 proxy
  inetutils-telnetd microsocks
  # tests: SSH peers and keys
  openssh-server openssh-client python3-paramiko
  # tests: the SSH1 test server (DES, 3DES and Blowfish, RSA), and plink
  # as an SSH1 client of its own to check that server against
  python3-cryptography putty-tools
  # tests: SSH servers of other makers (dropbear, tinysshd under tcpserver,
  # asyncssh, lsh) for the interoperability suite
  dropbear-bin tinysshd ucspi-tcp python3-asyncssh lsh-server
  # tests: an outside auditor of the algorithms Talvine proposes
  ssh-audit
  # tests: X11 forwarding (a local X server, an X client on the host side),
  # the delaying namespace of the channel benchmark
  xvfb xauth x11-utils iproute2
  # tests: an HTTP server and its client through port forwards
  python3 curl
  # tests: an FTP server behind the FTP relay
  python3-pyftpdlib
  # scripts: the JavaScript and Lua engines
  duktape-dev liblua5.4-dev
  # tests: full-screen programs on the host checked against the xterm entry
  vim less procps htop mc
  # tests: ZModem sender and receiver on the host side
  lrzsz
  # scripts/stress-test.sh: both cores kept busy while the suite runs
  stress-ng
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
