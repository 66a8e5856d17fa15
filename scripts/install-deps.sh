#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: packages already present are left alone. Needs root (apt-get).
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config
  # libraries
  libcurl4-openssl-dev libssl-dev zlib1g-dev libtomlplusplus-dev rapidjson-dev libcpp-httplib-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine time
  # man pages: scdoc source turned into roff, checked with groff
  scdoc groff-base
  # the Debian package: build, lintian, and the man pages checked after installing
  dpkg-dev debhelper lintian man-db
  # real parts used by the tests: certificates, proxy, HTTP/2 front, sockets, shells
  openssl curl tinyproxy nghttp2-proxy socat bash bash-completion zsh fish tmux
  # cores of the running tool, scanned for secrets
  gdb
  # diskwarden-luks: libcryptsetup; cryptsetup on image files, traces and lint in its tests;
  # locales for its run under a language that cryptsetup has translations for
  libcryptsetup-dev cryptsetup-bin strace shellcheck locales
  # boot integration: systemd's offline tools, initramfs hooks, shells, namespaces
  systemd initramfs-tools-core busybox dash util-linux iproute2 coreutils
  # fuzzing (scripts/fuzz.sh, preset fuzz): clang 14, its libFuzzer and sanitizer runtimes and
  # llvm-symbolizer; the other presets build with g++ alone
  clang-14 libclang-rt-14-dev llvm-14
  # the opt-in clang-tidy build (option DW_CLANG_TIDY, preset tidy)
  clang-tidy-14
  # scripts/format.sh: the C++ and shell formatters
  clang-format-14 shfmt
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
