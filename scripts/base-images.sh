#!/usr/bin/env bash
# Usage: base-images.sh <image tool> [Dockerfile]
# Makes sure the engine holds the Debian base images the Dockerfile's FROM lines name
# (debian:13, debian:13-slim, ...), for this machine's architecture. An image already
# there is used as it is; a missing one is pulled, and where no registry answers (a
# machine that reaches only Debian's package archive) made here instead, as Debian's
# published images are made: a minimal debootstrap of the release, apt told to keep no
# caches, and for -slim also no documentation, manual pages or translations, imported
# with the tool's `import`. Making one takes a few minutes and root (debootstrap); the
# images are kept, as pulled ones would be.
set -euo pipefail

cli=${1:?usage: $0 <image tool> [Dockerfile]}
dockerfile=${2:-Dockerfile}

suite_of() {
  case "$1" in
    12) echo bookworm ;;
    13) echo trixie ;;
    14) echo forky ;;
    *) return 1 ;;
  esac
}

# The Debian images named after FROM (past any --platform option), each once.
mapfile -t wanted < <(awk 'toupper($1) == "FROM" {
    for (i = 2; i <= NF; i++) if ($i !~ /^--/) { print $i; break }
  }' "$dockerfile" | grep -E '^debian:[0-9]+(-slim)?$' | sort -u)

missing=()
for image in "${wanted[@]}"; do
  "$cli" image inspect "$image" >/dev/null 2>&1 && continue
  if timeout 120 "$cli" pull -q "$image" >/dev/null 2>&1; then
    echo "pulled $image"
  else
    missing+=("$image")
  fi
done
((${#missing[@]})) || exit 0

command -v debootstrap >/dev/null || { echo "base-images.sh: cannot pull ${missing[*]} and no debootstrap to make them" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "base-images.sh: making ${missing[*]} needs root (debootstrap)" >&2; exit 1; }

# This machine's mirror, from its apt sources (deb822 or one-line), else Debian's.
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

work=$(mktemp -d /tmp/base-images.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The releases to make, each once for both variants.
mapfile -t versions < <(printf '%s\n' "${missing[@]}" | sed -E 's/^debian:([0-9]+).*/\1/' | sort -u)
for version in "${versions[@]}"; do
  suite=$(suite_of "$version") || { echo "base-images.sh: no Debian release known as $version" >&2; exit 1; }
  root=$work/$suite
  echo "making debian:$version and debian:$version-slim with debootstrap from $mirror (a few minutes)"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; echo "base-images.sh: debootstrap of $suite failed" >&2; exit 1; }
  # The image's sources: this machine's own, with its release's name changed, where it
  # has a deb822 file (the security archive included); else the mirror alone.
  if [[ -f /etc/apt/sources.list.d/debian.sources && -n "$host_suite" ]]; then
    sed "s/\b$host_suite\b/$suite/g" /etc/apt/sources.list.d/debian.sources >"$root/etc/apt/sources.list.d/debian.sources"
  else
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$mirror" "$suite" "$suite" >"$root/etc/apt/sources.list.d/debian.sources"
  fi
  rm -f "$root/etc/apt/sources.list"
  cat >"$root/etc/apt/apt.conf.d/docker-clean" <<'APT'
DPkg::Post-Invoke { "rm -f /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*.deb /var/cache/apt/*.bin || true"; };
APT::Update::Post-Invoke { "rm -f /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*.deb /var/cache/apt/*.bin || true"; };
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT
  rm -rf "$root/var/lib/apt/lists/"* "$root/var/cache/apt/"*.bin "$root/var/cache/apt/archives/"*.deb
  tar -C "$root" -c . | "$cli" import --change 'CMD ["bash"]' - "debian:$version" >/dev/null
  cat >"$root/etc/dpkg/dpkg.cfg.d/docker-slim" <<'DPKG'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/info/*
path-exclude /usr/share/locale/*
path-include /usr/share/locale/locale.alias
DPKG
  find "$root/usr/share/doc" -mindepth 2 ! -name copyright -delete 2>/dev/null || true
  rm -rf "$root/usr/share/man/"* "$root/usr/share/info/"*
  find "$root/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} +
  tar -C "$root" -c . | "$cli" import --change 'CMD ["bash"]' - "debian:$version-slim" >/dev/null
  rm -rf "$root"
  echo "made debian:$version and debian:$version-slim"
done
