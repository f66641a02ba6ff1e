#!/usr/bin/env bash
# Checks the Debian package of one release the way Debian checks its own (as root):
#   1. builds it (scripts/deb/build.sh) and a copy with a higher version for the upgrade;
#   2. lintian of that release (in its chroot where this machine runs another) on the
#      build, source and binary: no error and no warning;
#   3. the unit: `systemd-analyze verify` and `security --offline` (exposure at most 1.2)
#      on the unit as the package installs it, beside the host's systemd units;
#   4. piuparts (install, removal, purge in a chroot of the release it makes from the
#      archive), for this machine's architecture only;
#   5. the install test in a fresh chroot of the release (scripts/deb/install-test.sh), a
#      foreign architecture under qemu-user;
#   6. for trixie, the upgrade of the system: bookworm's package installed and serving on
#      Debian 12, then the system moved to 13 with the package's own apt source, which
#      brings trixie's package along (scripts/deb/install-test.sh release-upgrade).
# Usage: [SUITE=bookworm|trixie] scripts/deb/check.sh [ARCH]
#   (default: this machine's release and architecture)
# Takes minutes (each build is a full Release build); not part of CI.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
native=$(dpkg --print-architecture)
arch=${1:-$native}
suite=${SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
export SUITE=$suite
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
max_exposure=1.2

say() { printf '\n== %s\n' "$*"; }

say "build for $suite on $arch"
deb=$(scripts/deb/build.sh "$arch" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
newer=$(DEB_OUT=build/deb/upgrade-test DEB_VERSION_SUFFIX=upgradetest1 scripts/deb/build.sh "$arch" | tail -n 1)
ls -l "$deb" "build/deb/$arch/$version/"*.deb

say "lintian of $suite"
scripts/deb/chroot.sh run "$suite" "build/deb/$arch/$version" bash -c \
  'lintian --version && lintian --fail-on error,warning --info "$1"' bash "tavlo_${version}_$arch.changes"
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
  base=$top/build/chroot/piuparts-$suite-$arch.tgz
  mkdir -p "${base%/*}"
  cache=(--save="$base")
  [[ -f $base ]] && cache=(--basetgz="$base")
  # Debian 13's debconf leaves its scratch folder behind after any install: 13's
  # piuparts (1.6) ignores it, 12's (1.1.7) counts it as left by the package.
  piuparts --distribution="$suite" --mirror="$mirror main" "${cache[@]}" \
    --ignore=/var/cache/debconf/tmp.ci/ \
    "$deb" >"build/deb/$arch/piuparts-$suite.log" 2>&1 ||
    { tail -n 40 "build/deb/$arch/piuparts-$suite.log"; exit 1; }
  tail -n 3 "build/deb/$arch/piuparts-$suite.log"
fi

say "install test ($suite, $arch)"
scripts/deb/install-test.sh "$arch" "$deb" "$newer"

if [[ $suite == trixie ]]; then
  say "upgrade from Debian 12 to 13 ($arch)"
  old=$(SUITE=bookworm scripts/deb/build.sh "$arch" | tail -n 1)
  scripts/deb/install-test.sh release-upgrade "$arch" "$old" "$deb"
fi
