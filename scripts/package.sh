#!/usr/bin/env bash
# Builds the Debian package: installs the build dependencies (as root; packages already
# present are left alone), builds the binary packages in a scratch copy of the tree so that
# nothing is written outside it, checks them with lintian (any error or warning fails) and puts
# the .deb files into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
if ! dpkg-checkbuilddeps 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    dpkg-checkbuilddeps || true
    echo "package: missing build dependencies; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get build-dep -y -qq --no-install-recommends "$root"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tree as it stands, without build output: tracked files and new ones that are not ignored.
mkdir "$work/src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null -T - --ignore-failed-read -cf - | tar -C "$work/src" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./dist --exclude='./obj-*' -cf - . |
    tar -C "$work/src" -xf -
fi

start=$SECONDS
(cd "$work/src" && dpkg-buildpackage -us -uc -b)
echo "package: built in $((SECONDS - start)) s"

changes=("$work"/diskwarden_*.changes)
lintian --fail-on error,warning --info "${changes[@]}"

mkdir -p dist
rm -f dist/*.deb
mv "$work"/*.deb dist/
ls -l dist/
