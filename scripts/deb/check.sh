#!/usr/bin/env bash
# Checks the Debian package the way Debian checks its own (as root):
#   1. builds it (scripts/deb/build.sh) and a copy with a higher version for the upgrade;
#   2. lintian on the build (source and binary): no error and no warning;
#   3. the unit: `systemd-analyze verify` and `security --offline` (exposure at most 1.2)
#      on the unit as the package installs it, beside the host's systemd units;
#   4. piuparts (install, removal, purge in a chroot it makes from the local mirror), for
#      this machine's architecture only;
#   5. the install test in a fresh Debian 12 chroot (scripts/deb/install-test.sh), a
#      foreign architecture under qemu-user.
# Usage: scripts/deb/check.sh [ARCH]   (default: this machine's architecture)
# Takes minutes (each build is a full Release build); not part of CI.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
native=$(dpkg --print-architecture)
arch=${1:-$native}
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
max_exposure=1.2

say() { printf '\n== %s\n' "$*"; }

say "build for $arch"
deb=$(scripts/deb/build.sh "$arch" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
newer=$(DEB_OUT=build/deb/upgrade-test DEB_VERSION_SUFFIX=upgradetest1 scripts/deb/build.sh "$arch" | tail -n 1)
ls -l "$deb" "build/deb/$arch/$version/"*.deb

say "lintian"
lintian --fail-on error,warning --info "build/deb/$arch/$version/tavlo_${version}_$arch.changes"
echo "lintian: no errors, no warnings"

say "systemd unit"
unit_root=$(mktemp -d /tmp/tavlo-unit-root.XXXXXX)
trap 'rm -rf "$unit_root"' EXIT
mkdir -p "$unit_root/lib/systemd"
cp -a /lib/systemd/system "$unit_root/lib/systemd/"
dpkg-deb -x "$deb" "$unit_root"
# verify checks that ExecStart= names an executable (a foreign architecture's binary
# will do) and that `man` finds the Documentation= page: the package's, through MANPATH.
MANPATH=$unit_root/usr/share/man systemd-analyze verify --root="$unit_root" tavlo.service
echo "systemd-analyze verify: no findings"
exposure=$(systemd-analyze security --offline=true --root="$unit_root" tavlo.service 2>&1 |
  awk '/Overall exposure level/{print $(NF-2)}')
echo "exposure: $exposure (at most $max_exposure)"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e != "" && e <= m) }' ||
  { echo "exposure $exposure is above $max_exposure" >&2; exit 1; }

if [[ $arch == "$native" ]]; then
  say "piuparts"
  # The base chroot is kept for the next run (delete it to start over).
  base=/tmp/tavlo-piuparts-bookworm-$arch.tgz
  cache=(--save="$base")
  [[ -f $base ]] && cache=(--basetgz="$base")
  piuparts --distribution=bookworm --mirror="$mirror main" "${cache[@]}" \
    "$deb" >"build/deb/$arch/piuparts.log" 2>&1 ||
    { tail -n 40 "build/deb/$arch/piuparts.log"; exit 1; }
  tail -n 3 "build/deb/$arch/piuparts.log"
fi

say "install test ($arch)"
scripts/deb/install-test.sh "$arch" "$deb" "$newer"
