#!/usr/bin/env bash
# Usage: check-debian.sh SUITE   (bookworm, trixie, forky; as root)
# Runs `make test` as a newcomer would on that Debian release: in a fresh chroot of it
# (minbase, with make and git), from a clean clone of the current commit, installing
# everything else itself. Exits with make test's status.
# The chroot's base is kept as build/debian-SUITE-base.tar: the first run makes it with
# debootstrap from the mirror this machine's apt uses, later runs unpack it. The chroot
# itself, under build/, is removed at the end, whatever the end.
# forky (Debian 14) is today's testing suite: tried, not supported, and not in CI, as it
# changes from day to day.
set -euo pipefail

suite=${1:?usage: $0 bookworm|trixie|forky}
case "$suite" in
  bookworm | trixie) testing=false ;;
  forky) testing=true ;;
  *) echo "check-debian.sh: no such release here: $suite (bookworm, trixie, forky)" >&2; exit 2 ;;
esac
[[ $(id -u) -eq 0 ]] || { echo "check-debian.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

top=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$top" rev-parse HEAD)
[[ -z $(git -C "$top" status --porcelain --untracked-files=no) ]] ||
  echo "check-debian.sh: uncommitted changes are not part of this run (it tests $commit)" >&2
base=$top/build/debian-$suite-base.tar
mkdir -p "$top/build"
work=$(mktemp -d "$top/build/check-debian-$suite.XXXXXX")
root=$work/root
mkdir "$root"

# The mounts under the chroot, deepest first.
mounts_under_root() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}
cleanup() {
  local status=$? pid m
  # Whatever the suite left running in the chroot (a service, a FUSE daemon) holds its mounts.
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m"
  done < <(mounts_under_root)
  # Never remove through a mount: /dev is the machine's own.
  if [[ -z $(mounts_under_root) ]]; then
    rm -rf "$work"
  else
    echo "check-debian.sh: left $work: still mounted under it: $(mounts_under_root | tr '\n' ' ')" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ ! -f $base ]]; then
  if ! command -v debootstrap >/dev/null; then
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
  fi
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "check-debian.sh: making the $suite base from $mirror" >&2
  # A debootstrap older than the release has no script of its name; the testing suite is
  # made as sid is.
  script=()
  [[ -e /usr/share/debootstrap/scripts/$suite ]] || script=(/usr/share/debootstrap/scripts/sid)
  SECONDS=0
  debootstrap --variant=minbase --include=make,git "$suite" "$root" "$mirror" "${script[@]}" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; echo "check-debian.sh: debootstrap of $suite failed" >&2; exit 1; }
  rm -rf "$root"/var/cache/apt/archives/*.deb
  # A mirror's (or a cache's) Release file of the testing suite may be past its Valid-Until
  # date, as the suite is published daily and a copy of it is not; apt then refuses it.
  # Allowed for the testing suite alone, in its one source line: a stable release's stale
  # Release file still stops the run.
  if [[ $testing == true ]]; then
    sed -i -E 's/^deb (http)/deb [check-valid-until=no] \1/' "$root/etc/apt/sources.list"
    grep -q 'check-valid-until=no' "$root/etc/apt/sources.list" ||
      { echo "check-debian.sh: no source line of $suite to mark in the chroot's sources.list" >&2; exit 1; }
  fi
  tar -C "$root" -cf "$base.part" . && mv "$base.part" "$base"
  echo "check-debian.sh: base made in ${SECONDS}s ($(du -h "$base" | cut -f1))" >&2
else
  tar -C "$root" -xf "$base"
fi

cp /etc/resolv.conf "$root/etc/"
# An installed system has /etc/hosts (the installer, a container runtime writes it); a
# debootstrap of Debian 13 has none, and its resolver then asks DNS for localhost.
[[ -e $root/etc/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
git clone -q --no-checkout "$top" "$root/opt/tavlo"
git -C "$root/opt/tavlo" checkout -q --detach "$commit"

echo "check-debian.sh: make test on Debian $suite, commit $commit" >&2
# Nothing of this machine's environment goes in but the limits on parallel jobs, which
# a shared machine sets.
limits=()
for name in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
  [[ -z ${!name:-} ]] || limits+=("$name=${!name}")
done
SECONDS=0
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 "${limits[@]}" bash -c 'cd /opt/tavlo && make test' || status=$?
echo "check-debian.sh: make test on Debian $suite: exit $status after ${SECONDS}s" >&2
# What a newcomer's disk needs: the base system, the packages and the build.
echo "check-debian.sh: the fresh $suite system holds $(du -sxm "$root" | cut -f1) MB after make test" >&2
exit "$status"
