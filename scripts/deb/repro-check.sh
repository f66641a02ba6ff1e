#!/usr/bin/env bash
# Reproducibility check: builds the last commit twice, from two clones in different
# folders, one after the other, and compares the results byte for byte:
#   - the Debian package (scripts/deb/build.sh): both .deb files (tavlo and its -dbgsym)
#     and the unstripped binary;
#   - the plain Release binary (what `make build-release` builds).
# The second build differs in what must not matter: folder (and its length), umask (077
# instead of 022), locale (C instead of C.UTF-8), time zone, and the clock (397 days
# later, through faketime). Timestamps in the package come from SOURCE_DATE_EPOCH, which
# dpkg-buildpackage takes from debian/changelog.
# On a mismatch, diffoscope shows what differs (its report stays in the work folder).
# Usage: scripts/deb/repro-check.sh   (as root; takes four full builds: many minutes)
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
arch=$(dpkg --print-architecture)
commit=$(git -C "$top" rev-parse HEAD)
[[ -z $(git -C "$top" status --porcelain --untracked-files=no) ]] ||
  echo "note: uncommitted changes are not part of this check; it builds $commit" >&2
"$top/scripts/install-deps.sh" deb

work=$(mktemp -d /tmp/tavlo-repro.XXXXXX)
one=$work/a/tavlo
two=$work/second-build/somewhere/deeper/tavlo
for clone in "$one" "$two"; do
  git clone -q "$top" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
done

# build CLONE: the package and the plain Release build of one clone.
build() (
  cd "$1"
  DEB_OUT=$1/build/deb scripts/deb/build.sh >/dev/null
  cmake --preset release >/dev/null
  nice cmake --build --preset release >/dev/null
)
echo "build 1: $one (umask 022, C.UTF-8, UTC, today)"
(umask 022 && LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC build "$one")
echo "build 2: $two (umask 077, C, UTC+14, in 397 days)"
(umask 077 && LC_ALL=C LANG=C TZ=Pacific/Kiritimati faketime -f +397d bash -c "$(declare -f build); build $two")

# build.sh tags the version with this machine's release (0.1.0+deb12).
version=$(dpkg-parsechangelog -l "$one/debian/changelog" -S Version)+deb$(. /etc/os-release && echo "$VERSION_ID")
results=(
  "build/deb/tavlo_${version}_$arch.deb"
  "build/deb/$arch/$version/tavlo-dbgsym_${version}_$arch.deb"
  "build/deb/$arch/$version/tavlo-$version/obj-$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tavlo"
  "build/release/tavlo"
)
failed=0
for result in "${results[@]}"; do
  sums=$(sha256sum "$one/$result" "$two/$result" | awk '{print $1}' | sort -u)
  if [[ $(wc -l <<<"$sums") == 1 ]]; then
    echo "same   $sums  $result"
  else
    echo "DIFFER $result"
    sha256sum "$one/$result" "$two/$result"
    report=$work/diffoscope-$(basename "$result").txt
    diffoscope --text "$report" "$one/$result" "$two/$result" >/dev/null || true
    head -n 60 "$report"
    echo "(the whole report: $report)"
    failed=1
  fi
done
if ((failed)); then
  echo "not reproducible; the two builds stay in $work"
  exit 1
fi
rm -rf "$work"
echo "reproducible: both builds of $commit are byte-identical"
