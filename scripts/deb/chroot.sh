#!/usr/bin/env bash
# Debian chroots of one release, for building and checking what is built for a release
# other than this machine's (as root). The bases are made once with debootstrap and kept
# under build/chroot/ (delete a file or folder there to start it over).
# Usage:
#   scripts/deb/chroot.sh base SUITE ARCH
#       prints the path of a tarball of a fresh minbase system of SUITE for ARCH,
#       build/chroot/SUITE-ARCH-minbase.tar, with the archive of this machine in its
#       sources (the install tests unpack it into a folder of their own)
#   scripts/deb/chroot.sh run SUITE DIR CMD...
#       runs CMD as root in DIR with SUITE's tools and libraries: on this machine when it
#       runs SUITE, else in the build chroot of SUITE for this machine's architecture,
#       build/chroot/SUITE-ARCH/ (made from the base and kept with whatever CMD installed
#       there, so that the next build finds its packages), with DIR mounted at the same
#       path. The mounts live in a mount namespace of their own and end with CMD.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
dir=$top/build/chroot
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
native=$(dpkg --print-architecture)
host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

fail() { echo "chroot.sh: $*" >&2; exit 1; }
usage() { fail "usage: $0 base SUITE ARCH | run SUITE DIR CMD..."; }

# The sources of SUITE, this machine's with the code name replaced (its -updates and
# -security suites follow).
write_sources() {
  local root=$1 suite=$2
  mkdir -p "$root/etc/apt/sources.list.d"
  sed "s/\b$host_suite\b/$suite/g" /etc/apt/sources.list.d/debian.sources >"$root/etc/apt/sources.list.d/debian.sources"
  rm -f "$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/"
}

base() {
  local suite=$1 arch=$2 tarball root
  tarball=$dir/$suite-$arch-minbase.tar
  if [[ ! -f $tarball ]]; then
    mkdir -p "$dir"
    root=$(mktemp -d "$dir/.debootstrap-$suite-$arch.XXXXXX")
    chmod 755 "$root"  # the system's / (mktemp makes it 0700)
    echo "debootstrap --variant=minbase --arch $arch $suite (once, cached as $tarball)" >&2
    debootstrap --variant=minbase --arch "$arch" "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
      { tail -n 20 "$root.log" >&2; fail "debootstrap of $suite for $arch (log: $root.log)"; }
    write_sources "$root" "$suite"
    tar -C "$root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$root" "$root.log"
  fi
  echo "$tarball"
}

run() {
  local suite=$1 work=$2 root tarball
  shift 2
  [[ $# -gt 0 ]] || usage
  work=$(realpath "$work")
  if [[ $suite == "$host_suite" ]]; then
    (cd "$work" && "$@")
    return
  fi
  root=$dir/$suite-$native
  if [[ ! -e $root/.ready ]]; then
    tarball=$(base "$suite" "$native")
    rm -rf --one-file-system "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    chmod 755 "$root"
    # No manual pages: a build needs none, and with a second architecture's -dev packages
    # beside the first one's, a page that differs between the two (libpsl-dev's in
    # Debian 13) stops dpkg ("trying to overwrite shared ... which is different").
    printf 'path-exclude=/usr/share/man/*\n' >"$root/etc/dpkg/dpkg.cfg.d/no-manual-pages"
    touch "$root/.ready"
  fi
  cp /etc/resolv.conf "$root/etc/"
  # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
  unshare --mount --propagation private bash -c '
    set -e
    root=$1 work=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root$work"
    mount --bind "$work" "$root$work"
    cd "$root$work"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive ${DEB_BUILD_OPTIONS:+DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS"} \
      bash -c "cd \"\$0\" && exec \"\$@\"" "$work" "$@"
  ' bash "$root" "$work" "$@"
}

case "${1:-}" in
  base) [[ $# -eq 3 ]] || usage; base "$2" "$3" ;;
  run) [[ $# -ge 4 ]] || usage; shift; run "$@" ;;
  *) usage ;;
esac
