#!/usr/bin/env bash
# Usage: image-root.sh <arch> <binary> <root>
# Fills <root> with everything the container's runtime stage holds beside the binary,
# taken from the Debian packages of <arch> (amd64, arm64, armhf) installed here, so that
# the stage can start from an empty image and run nothing itself:
#   - the shared libraries the binary needs, those it opens at run time (the health probe's
#     libcurl) and theirs, found by walking the ELF files' DT_NEEDED entries, not from a list;
#   - the dynamic loader the binary names;
#   - tini, the static build of the target's package, as /usr/bin/tini (PID 1);
#   - the few files glibc and the probe read (see below), and the time zone data;
#   - the copyright file of every package a file was taken from;
#   - /data for the database, owned by 1000:1000, and /tmp.
# Everything is read with readelf, which reads ELF files of any architecture, so a cross
# build fills the root without running anything of the target's.
# The target's tini package must be unpacked at $TINI_ROOT (default /tini), as
# `apt-get download tini:<arch>` and `dpkg-deb -x` leave it.
set -euo pipefail

arch=${1:?usage: $0 <arch> <binary> <root>}
binary=${2:?usage: $0 <arch> <binary> <root>}
root=${3:?usage: $0 <arch> <binary> <root>}
tini_root=${TINI_ROOT:-/tini}

fail() { echo "image-root.sh: $*" >&2; exit 1; }

# The target's library folders, named after the folder its libc6 installs libc.so.6 in.
libc6_files=$(dpkg -L "libc6:$arch" 2>/dev/null) || fail "libc6:$arch is not installed"
libc=$(grep -E '^(/usr)?/lib/[^/]+/libc\.so\.6$' <<<"$libc6_files") || true
libc=${libc%%$'\n'*}
[[ -n "$libc" ]] || fail "libc6:$arch has no libc.so.6"
multiarch=$(basename "$(dirname "$libc")")
library_dirs=("/lib/$multiarch" "/usr/lib/$multiarch")
# Where the loader looks for them in the image: the first folder of its default search path.
image_library_dir=/usr/lib/$multiarch

# The libraries an ELF file names in its dynamic section.
needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p'
}
# The libraries a program opens itself with dlopen: names of the form libX.so.N among its
# constant strings. The probe opens libcurl this way, so that the service's process never
# maps it.
opened() {
  readelf -p .rodata "$1" | grep -oE 'lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+' | sort -u || true
}
loader_of() {
  readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'
}

declare -A packages
taken=()
# Copies the file $1 of this system (following symlinks) to $2 in the root, and notes
# that its package's licence goes along.
place() {
  install -D -m "$(stat -L -c %a "$1")" "$1" "$root$2"
  taken+=("$1")
}
# Adds the packages that installed the files taken to packages. dpkg may know a file
# under its other path of the merged /usr, or only by its link's target.
note_packages() {
  local path candidate spelling line
  declare -A owner
  mapfile -t candidates < <(for path in "${taken[@]}"; do
    for candidate in "$path" "$(realpath "$path")"; do printf '%s\n' "$candidate" "${candidate#/usr}" "/usr${candidate#/usr}"; done
  done | sort -u)
  while IFS= read -r line; do
    [[ "$line" == diversion* ]] && continue
    owner[${line#*: }]=${line%%: *}
  done < <(dpkg -S "${candidates[@]}" 2>/dev/null || true)
  for path in "${taken[@]}"; do
    local found=
    for candidate in "$path" "$(realpath "$path")"; do
      for spelling in "$candidate" "${candidate#/usr}" "/usr${candidate#/usr}"; do
        [[ -z "$found" && -n "${owner[$spelling]:-}" ]] && found=${owner[$spelling]%%:*}
      done
    done
    [[ -n "$found" ]] || fail "no package owns $path"
    packages[$found]=1
  done
}

mkdir -p "$root"

# --- The loader and the libraries
loader=$(loader_of "$binary")
[[ -n "$loader" ]] || fail "$binary names no dynamic loader"
[[ -e "$loader" ]] || fail "the loader $loader of $binary is not installed here"
place "$loader" "$loader"

declare -A done_names
mapfile -t queue < <(needed "$binary"; opened "$binary")
[[ " ${queue[*]} " == *" libc.so.6 "* ]] || fail "$binary needs no libc.so.6: not a dynamic glibc program?"
while ((${#queue[@]})); do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -n "${done_names[$name]:-}" ]] && continue
  done_names[$name]=1
  # The loader is mapped already; libc names it by its own file name.
  [[ "$name" == "$(basename "$loader")" ]] && continue
  found=
  for dir in "${library_dirs[@]}"; do
    [[ -e "$dir/$name" ]] && { found=$dir/$name; break; }
  done
  [[ -n "$found" ]] || fail "$name is not installed for $arch (in ${library_dirs[*]})"
  place "$found" "$image_library_dir/$name"
  mapfile -t -O "${#queue[@]}" queue < <(needed "$found")
done

# --- tini, PID 1: the static build, which needs no library
tini=$tini_root/usr/bin/tini-static
[[ -f "$tini" ]] || fail "no $tini: unpack the target's tini package at $tini_root"
[[ -z "$(loader_of "$tini")" ]] || fail "$tini is not a static program"
install -D -m 755 "$tini" "$root/usr/bin/tini"
install -D -m 644 "$tini_root/usr/share/doc/tini/copyright" "$root/usr/share/doc/tini/copyright"

# --- Files glibc and the probe read
# Names of the service's address (TAVLO_ADDR=localhost:8080) are resolved by glibc, which
# looks in /etc/hosts first as nsswitch.conf says; both lookups are built into libc, so
# no NSS module is loaded. Image tools mount their own /etc/hosts over this one; it is
# there for those that do not. The user table names 1000, the user the service runs as,
# for image tools that look a user up (`--user`, the home folder) and for ps.
install -d -m 755 "$root/etc"
printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$root/etc/nsswitch.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
printf 'root:x:0:0:root:/root:/usr/sbin/nologin\ntavlo:x:1000:1000:tavlo:/data:/usr/sbin/nologin\n' >"$root/etc/passwd"
printf 'root:x:0:\ntavlo:x:1000:\n' >"$root/etc/group"
chmod 644 "$root/etc/"{nsswitch.conf,hosts,passwd,group}
# The probe follows a redirect to https as well, which libcurl checks against Debian's
# bundle of certificate authorities.
# bundle of certificate authorities (made by the package's scripts, so owned by none).
install -D -m 644 /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
packages[ca-certificates]=1
# The log's time stamps are local time: TZ=Europe/Berlin needs the zone's file (the
# aliases among them are symbolic links inside the folder, kept as they are).
mkdir -p "$root/usr/share"
cp -a /usr/share/zoneinfo "$root/usr/share/"
packages[tzdata]=1

# --- Licences of everything taken from a package
note_packages
for package in "${!packages[@]}"; do
  copyright=/usr/share/doc/$package/copyright
  [[ -e "$copyright" ]] || fail "no $copyright"
  install -D -m 644 "$copyright" "$root$copyright"
done

# --- The database's folder, which a new named volume takes with its owner, and /tmp
install -d -m 755 -o 1000 -g 1000 "$root/data"
install -d -m 1777 "$root/tmp"
