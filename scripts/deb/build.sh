#!/usr/bin/env bash
# Builds the Debian package for one Debian release from the tracked files of this checkout
# (uncommitted edits of tracked files included, nothing else) and copies the .deb to
# build/deb/.
# Usage: [SUITE=bookworm|trixie] scripts/deb/build.sh [ARCH]
#   SUITE  the release the package is for (default: this machine's). It is built against
#          that release's compiler and libraries: here, or where this machine runs another
#          release, in a chroot of SUITE (scripts/deb/chroot.sh, kept under build/chroot/).
#   ARCH   default this machine's architecture; another (arm64, armhf) is cross-built:
#          dpkg-buildpackage -a, with the target's libraries from the multiarch archive
#          (install-deps.sh deb ARCH).
# The version names the release, as projects that ship one build per release from one
# tree do: debian/changelog's version + "+deb" + the release's number (0.1.0+deb12 for
# bookworm, 0.1.0+deb13 for trixie), through a changelog entry added to the copy. So 12's
# package sorts below 13's of the same version (an upgrade of the system upgrades it) and
# both below the next version, and above the untagged 0.1.0 built before.
# Prints the path of the .deb as its last line; the build's log and the .changes, .buildinfo
# and -dbgsym package stay in build/deb/ARCH/VERSION/.
# Environment:
#   DEB_OUT             where the results go (default build/deb)
#   DEB_VERSION_SUFFIX  builds a higher version, VERSION+SUFFIX (for the upgrade test)
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
native=$(dpkg --print-architecture)
arch=${1:-$native}
suite=${SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
out=$(realpath -m "${DEB_OUT:-$top/build/deb}")
case $suite in
  bookworm) release=12 ;;
  trixie) release=13 ;;
  *) echo "build.sh: no package for the release '$suite' (bookworm, trixie)" >&2; exit 2 ;;
esac

# This machine only copies the tree (git) and reads the changelog (dpkg-dev).
./scripts/install-deps.sh deb

version=$(dpkg-parsechangelog -S Version)+deb$release${DEB_VERSION_SUFFIX:++$DEB_VERSION_SUFFIX}
# dpkg-buildpackage writes its results next to the source tree: a fresh copy of the
# tracked files in a folder of its own keeps build/ and untracked files out of the
# package, and the results in one known place.
work=$out/$arch/$version
rm -rf "$work"
mkdir -p "$work/tavlo-$version"
snapshot=$(git stash create)  # a commit of the working tree; empty when it is clean
git archive "${snapshot:-HEAD}" | tar -x -C "$work/tavlo-$version"

cd "$work/tavlo-$version"
# The release's entry: its version and code name, one minute after the entry below it
# (SOURCE_DATE_EPOCH comes from the top entry, so two builds of one commit still match).
entry_time=$(($(dpkg-parsechangelog -S Timestamp) + 60))
{
  printf 'tavlo (%s) %s; urgency=medium\n\n' "$version" "$suite"
  printf '  * Built for Debian %s (%s).\n' "$release" "$suite"
  [[ -z ${DEB_VERSION_SUFFIX:-} ]] || printf '  * Rebuilt with a higher version to test upgrades.\n'
  printf '\n -- %s  %s\n\n' "$(dpkg-parsechangelog -S Maintainer)" "$(LC_ALL=C date -u -R -d "@$entry_time")"
  cat debian/changelog
} >debian/changelog.new
mv debian/changelog.new debian/changelog

cross=()
[[ $arch == "$native" ]] || cross=(-a "$arch")
target=()
[[ $arch == "$native" ]] || target=("$arch")
# The release's build packages, then the build, with that release's tools: here or in
# its chroot, which sees the copy at the same path.
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  "$top/scripts/deb/chroot.sh" run "$suite" "$work" bash -c '
    cd "tavlo-$1" && shift &&
    ./scripts/install-deps.sh deb "$@" >../deps.log 2>&1 || { tail -n 20 ../deps.log >&2; exit 1; }
  ' bash "$version" "${target[@]}" ||
  { echo "installing the build packages failed: $work/deps.log" >&2; exit 1; }
# dpkg-buildpackage writes its results next to the tree: the chroot sees all of $work.
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  "$top/scripts/deb/chroot.sh" run "$suite" "$work" bash -c '
    cd "tavlo-$1" && shift && exec nice dpkg-buildpackage --build=full -us -uc "$@"
  ' bash "$version" "${cross[@]}" >"$work/build.log" 2>&1 ||
  { tail -n 15 "$work/build.log" >&2; echo "build failed: $work/build.log" >&2; exit 1; }

deb=tavlo_${version}_${arch}.deb
cp "$work/$deb" "$out/$deb"
ls -l "$out/$deb" >&2
echo "$out/$deb"
