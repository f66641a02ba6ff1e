#!/usr/bin/env bash
# Builds the Debian package from the tracked files of this checkout (uncommitted edits
# of tracked files included, nothing else) and copies the .deb to build/deb/.
# Usage: scripts/deb/build.sh [ARCH]   (default: this machine's architecture)
#   An ARCH other than this machine's (arm64, armhf) is cross-built: dpkg-buildpackage -a,
#   with the target's libraries from the multiarch archive (install-deps.sh deb ARCH).
# Prints the path of the .deb as its last line; the build's log and the .changes, .buildinfo
# and -dbgsym package stay in build/deb/ARCH/VERSION/.
# Environment:
#   DEB_OUT             where the results go (default build/deb)
#   DEB_VERSION_SUFFIX  builds a higher version than debian/changelog's, VERSION+SUFFIX,
#                       through a changelog entry added to the copy (for the upgrade test)
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
native=$(dpkg --print-architecture)
arch=${1:-$native}
out=$(realpath -m "${DEB_OUT:-$top/build/deb}")

if [[ $arch == "$native" ]]; then
  ./scripts/install-deps.sh deb
  cross=()
else
  ./scripts/install-deps.sh deb "$arch"
  cross=(-a "$arch")
fi

version=$(dpkg-parsechangelog -S Version)${DEB_VERSION_SUFFIX:++$DEB_VERSION_SUFFIX}
# dpkg-buildpackage writes its results next to the source tree: a fresh copy of the
# tracked files in a folder of its own keeps build/ and untracked files out of the
# package, and the results in one known place.
work=$out/$arch/$version
rm -rf "$work"
mkdir -p "$work/tavlo-$version"
snapshot=$(git stash create)  # a commit of the working tree; empty when it is clean
git archive "${snapshot:-HEAD}" | tar -x -C "$work/tavlo-$version"

cd "$work/tavlo-$version"
if [[ -n ${DEB_VERSION_SUFFIX:-} ]]; then
  entry_time=$(($(dpkg-parsechangelog -S Timestamp) + 60))
  {
    printf 'tavlo (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Rebuilt with a higher version to test upgrades.\n\n'
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -S Maintainer)" "$(LC_ALL=C date -u -R -d "@$entry_time")"
    cat debian/changelog
  } >debian/changelog.new
  mv debian/changelog.new debian/changelog
fi
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  nice dpkg-buildpackage --build=full -us -uc "${cross[@]}" >"$work/build.log" 2>&1 ||
  { tail -n 15 "$work/build.log" >&2; echo "build failed: $work/build.log" >&2; exit 1; }

deb=tavlo_${version}_${arch}.deb
cp "$work/$deb" "$out/$deb"
ls -l "$out/$deb" >&2
echo "$out/$deb"
