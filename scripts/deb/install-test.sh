#!/usr/bin/env bash
# Install test of the Debian package in a fresh minbase chroot of its release and
# architecture; a foreign architecture (arm64, armhf) runs under qemu-user through
# binfmt_misc.
# Usage (as root):
#   [SUITE=bookworm|trixie] scripts/deb/install-test.sh ARCH DEB NEWER_DEB
#     DEB        the package to test, built for SUITE (default: this machine's release)
#     NEWER_DEB  the same package rebuilt with a higher version, for the upgrade
#   scripts/deb/install-test.sh release-upgrade ARCH DEB12 DEB13
#     the upgrade of the system from Debian 12 to 13 with the package installed from an
#     apt source of its own, as a user of a repository with one suite per release has it
# Steps: apt-get install ./DEB (only runtime packages may come with it); start the
# installed binary as the unit would (its Environment= lines, an unprivileged user, state
# in /var/lib/tavlo through /var/lib/private/tavlo, its UMask=), in a network namespace of
# its own so that the unit's own port is free; check /healthz, `tavlo health` and a write;
# reinstall the same version, upgrade to NEWER_DEB, each time checking the write is still
# there; purge and check that nothing of the package is left.
# release-upgrade: on Debian 12, apt-get install tavlo from the source's bookworm suite
# (DEB12), start it and write; then every source, the package's too, moved from bookworm
# to trixie and apt-get full-upgrade, as Debian's release notes say: the system is Debian
# 13, tavlo is DEB13, its dependencies 13's libraries, and the write is still there.
# The base systems are cached under build/chroot/ (scripts/deb/chroot.sh base).
set -euo pipefail

mode=install
if [[ ${1:-} == release-upgrade ]]; then
  mode=release-upgrade
  shift
fi
arch=${1:?usage: $0 [release-upgrade] ARCH DEB NEWER_DEB}
deb=$(realpath "${2:?usage: $0 [release-upgrade] ARCH DEB NEWER_DEB}")
newer=$(realpath "${3:?usage: $0 [release-upgrade] ARCH DEB NEWER_DEB}")
suite=${SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
[[ $mode == install ]] || suite=bookworm
work=$(mktemp -d /tmp/tavlo-deb-test.XXXXXX)
root=$work/root
netns=tavlo-deb-test-$$
# systemd gives a dynamic user an id from 61184-65519; any free id of that range will do.
service_uid=61184

say() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
cleanup() {
  stop_service
  for m in dev proc; do umount "$root/$m" 2>/dev/null || umount -l "$root/$m" 2>/dev/null || true; done
  ip netns delete "$netns" 2>/dev/null || true
  # /dev is this machine's own: never delete through a mount that is still there.
  if grep -q " $root/" /proc/mounts; then
    echo "still mounted under $root: $work left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# A foreign architecture's programs run through qemu-user-static's binfmt_misc entries
# (registered with the F flag, so they work inside the chroot too).
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  qemu=$(case $arch in arm64) echo qemu-aarch64 ;; armhf) echo qemu-arm ;; *) echo "qemu-$arch" ;; esac)
  update-binfmts --enable "$qemu" 2>/dev/null || true
  [[ -e /proc/sys/fs/binfmt_misc/$qemu ]] || fail "no binfmt_misc entry $qemu: install qemu-user-static and binfmt-support"
fi

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

base=$("$(dirname "$0")/chroot.sh" base "$suite" "$arch")
mkdir -p "$root"
tar -C "$root" -xf "$base"
chmod 755 "$root"
cp /etc/resolv.conf "$root/etc/"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp "$deb" "$newer" "$root/tmp/"
in_root apt-get update -q >/dev/null

# The service as its unit starts it, in the network namespace $netns.
unit=$root/lib/systemd/system/tavlo.service
service_pid=
start_service() {
  local environment=() state mode umask exec_start
  mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit")
  state=$(sed -n 's/^StateDirectory=//p' "$unit")
  mode=$(sed -n 's/^StateDirectoryMode=//p' "$unit")
  umask=$(sed -n 's/^UMask=//p' "$unit")
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  # What systemd does for DynamicUser= with StateDirectory=: the folder lives under
  # /var/lib/private (closed to everyone else), /var/lib/<name> links to it, and in the
  # service's own mount namespace an empty tmpfs that anyone may enter covers
  # /var/lib/private, with only the service's folder mounted into it.
  install -d -m 0700 "$root/var/lib/private"
  install -d -m "$mode" -o "$service_uid" -g "$service_uid" "$root/var/lib/private/$state"
  [[ -L $root/var/lib/$state ]] || ln -s "private/$state" "$root/var/lib/$state"
  # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
  ip netns exec "$netns" unshare --mount --propagation private bash -c '
    set -e
    root=$1 state=$2 uid=$3 umask=$4; shift 4
    mkdir -p /run/tavlo-state && mount --bind "$root/var/lib/private/$state" /run/tavlo-state
    mount -t tmpfs -o mode=0755 tmpfs "$root/var/lib/private"
    mkdir "$root/var/lib/private/$state"
    mount --bind /run/tavlo-state "$root/var/lib/private/$state"
    umask "$umask"
    exec chroot "$root" setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs "$@"
  ' bash "$root" "$state" "$service_uid" "$umask" env -i "${environment[@]}" "$exec_start" \
    2>>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 100); do
    in_netns_curl -s -o /dev/null http://127.0.0.1:8080/healthz && return 0
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log"; fail "the service ended at start"; }
    sleep 0.2
  done
  fail "the service did not answer within 20 s"
}
stop_service() {
  [[ -n ${service_pid:-} ]] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
in_netns_curl() { ip netns exec "$netns" curl --noproxy '*' -m 5 "$@"; }
# `tavlo health` with the unit's environment, as the service's user; prints its status.
probe() {
  local environment=()
  mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit")
  ip netns exec "$netns" chroot "$root" setpriv --reuid="$service_uid" --regid="$service_uid" \
    --clear-groups env -i "${environment[@]}" /usr/bin/tavlo health && echo 0 || echo $?
}
# The group written at the first start must be there after each reinstall and upgrade.
check_data_kept() {
  in_netns_curl -fsS http://127.0.0.1:8080/tavlo | grep -q '"name":"kept across upgrades"' ||
    fail "the group written before $1 is gone"
  echo "data kept across $1"
}

# Starts the installed service, checks that it serves and writes the group that
# check_data_kept looks for.
serve_and_write() {
  start_service
  uid=$(awk '/^Uid:/{print $2}' "/proc/$service_pid/status" 2>/dev/null || true)
  # $service_pid is setpriv's, which the service replaced: it is the service's pid.
  [[ $uid == "$service_uid" ]] || fail "the service runs as uid '$uid', not $service_uid"
  echo "service runs as uid $uid"
  healthz=$(in_netns_curl -fsS http://127.0.0.1:8080/healthz)
  [[ $healthz == '{"status":"ok"}' ]] || fail "/healthz answered: $healthz"
  echo "/healthz: $healthz"
  [[ $(probe) == 0 ]] || fail "tavlo health failed against the running service"
  echo "tavlo health: exit 0"
  code=$(in_netns_curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:8080/groups \
    -d '{"name":"kept across upgrades","code":"","startPort":8000}')
  [[ $code == 201 ]] || fail "POST /groups answered $code"
}

ip netns add "$netns"
ip netns exec "$netns" ip link set lo up

if [[ $mode == release-upgrade ]]; then
  # The package's apt source: one flat repository per release, the way the sources of a
  # project that ships one build per release name the release.
  repo=$root/srv/tavlo-apt
  for pair in "bookworm:$deb" "trixie:$newer"; do
    mkdir -p "$repo/${pair%%:*}"
    cp "${pair#*:}" "$repo/${pair%%:*}/"
    (cd "$repo/${pair%%:*}" && dpkg-scanpackages --multiversion . 2>/dev/null >Packages &&
      printf 'Suite: %s\nDate: %s\nSHA256:\n %s %s Packages\n' "${pair%%:*}" "$(LC_ALL=C date -u -R)" \
        "$(sha256sum Packages | cut -d' ' -f1)" "$(stat -c %s Packages)" >Release)
  done
  echo 'deb [trusted=yes] file:/srv/tavlo-apt/bookworm ./' >"$root/etc/apt/sources.list.d/tavlo.list"
  in_root apt-get update -q >/dev/null

  say "Debian $(cat "$root/etc/debian_version"): apt-get install tavlo"
  in_root apt-get install -y -q tavlo >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install tavlo"; }
  in_root dpkg-query -W -f='${Version} ${Depends}\n' tavlo
  serve_and_write
  stop_service

  say "the system moves to Debian 13: every source to trixie, apt-get full-upgrade"
  sed -i 's/\bbookworm\b/trixie/g' "$root/etc/apt/sources.list.d/"*
  in_root apt-get update -q >/dev/null
  in_root apt-get full-upgrade -y -q -o Dpkg::Options::=--force-confnew >"$work/upgrade.log" 2>&1 ||
    { tail -n 40 "$work/upgrade.log"; fail "apt-get full-upgrade"; }
  echo "Debian $(cat "$root/etc/debian_version"), $(grep -c '^Unpacking' "$work/upgrade.log") packages unpacked"
  want=$(dpkg-deb -f "$newer" Version)
  have=$(in_root dpkg-query -W -f='${Version} ${db:Status-Abbrev}' tavlo)
  [[ $have == "$want ii " ]] || fail "after the upgrade tavlo is '$have', not $want installed"
  echo "tavlo $have, depends: $(in_root dpkg-query -W -f='${Depends}' tavlo)"
  start_service
  check_data_kept "the upgrade of the system to Debian 13"
  [[ $(probe) == 0 ]] || fail "tavlo health failed after the upgrade"
  stop_service
  say "release upgrade test for $arch passed"
  exit 0
fi

say "apt-get install ./$(basename "$deb")"
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/before"
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/after"
came_along=$(comm -13 "$work/before" "$work/after" | grep -vx tavlo | tr '\n' ' ')
echo "installed with it: $came_along"
# Only runtime packages: no headers, compilers or build tools.
if grep -qE '(^|\s)(\S+-dev|g\+\+\S*|gcc\S*|cpp\S*|cmake|ninja-build|pkgconf\S*)(\s|$)' <<<"$came_along"; then
  fail "build packages came with the package: $came_along"
fi
in_root dpkg-query -W -f='${Version} ${db:Status-Abbrev}\n' tavlo

say "start the installed binary as its unit does"
serve_and_write
ls -ln "$root/var/lib/private/tavlo/" | tail -n +2
db_owner_mode=$(stat -c '%u %a' "$root/var/lib/tavlo/tavlo.db")
[[ $db_owner_mode == "$service_uid 600" ]] || fail "database owner and mode: $db_owner_mode"
stop_service
[[ $(probe) == 1 ]] || fail "tavlo health did not fail with the service stopped"
echo "tavlo health with the service stopped: exit 1"

say "reinstall the same version"
in_root apt-get install -y -q --reinstall "/tmp/$(basename "$deb")" >>"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; fail "reinstall"; }
start_service
check_data_kept "the reinstall"
stop_service

say "upgrade to ./$(basename "$newer")"
in_root apt-get install -y -q "/tmp/$(basename "$newer")" >>"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; fail "upgrade"; }
in_root dpkg-query -W -f='${Version} ${db:Status-Abbrev}\n' tavlo
start_service
check_data_kept "the upgrade"
[[ $(probe) == 0 ]] || fail "tavlo health failed after the upgrade"
stop_service

say "apt-get purge tavlo"
in_root apt-get purge -y -q tavlo >>"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; fail "purge"; }
! in_root dpkg-query -W tavlo >/dev/null 2>&1 || fail "dpkg still knows tavlo after the purge"
# Every file of the package, its state (the database), the unit's enablement links and
# dpkg's records of it are named after it.
left=$(find "$root" -xdev \( -path "$root/tmp" -o -path "$root/proc" -o -path "$root/dev" \) -prune \
  -o -name '*tavlo*' -print)
[[ -z $left ]] || fail "left after purge: $left"
echo "purged: dpkg knows no tavlo and no file named tavlo is left"
say "install test for $arch passed"
