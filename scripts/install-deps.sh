#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tavlo need.
# The one list of packages: make run, make test, CI and the Dockerfile all use it.
# Usage: install-deps.sh [build|binary|runtime|bench|list-runtime|deb [ARCH]]   (default: build)
#   build    everything for development: the release binary, the tests, sanitizers, fuzzing
#   binary   only what `cmake --preset release && cmake --build --preset release` needs
#            (the container's build stage)
#   runtime  what the release binary and the container's entry point need at run time
#   deb      building the Debian package (the binary's packages) and checking it; with an
#            ARCH other than this machine's (arm64, armhf), its cross build: the target's
#            libraries from Debian's multiarch archive, and qemu to run its install test
set -euo pipefail

# Compiler, build tools and the headers and libraries the release binary is built from.
binary_packages=(
  g++ make cmake ninja-build pkg-config
  libboost1.81-dev
  libsqlite3-dev libutf8proc-dev libcurl4-openssl-dev
)
build_packages=(
  "${binary_packages[@]}"
  git
  libgtest-dev
  clang libclang-rt-14-dev
  sqlite3 curl
  # The stop test starts the service as the container does: under tini, in a PID
  # namespace of its own made by unshare.
  tini util-linux
)
# Load generation and timing for bench/ only.
bench_packages=(wrk nginx-light curl gcc libsqlite3-dev)
# Packaging and its checks: make deb, deb-check and repro-check.
deb_packages=(
  build-essential debhelper git lintian piuparts debootstrap curl
  diffoscope-minimal faketime
)
# The same build for another architecture: its cross compiler, and the binary's libraries
# (and pkg-config, which brings <triplet>-pkg-config) for that architecture.
cross_deb_packages() {
  local arch=$1 p
  printf '%s\n' "crossbuild-essential-$arch" qemu-user-static binfmt-support
  for p in "${binary_packages[@]}"; do
    case "$p" in
      lib*-dev | pkg-config) echo "$p:$arch" ;;
      *) echo "$p" ;;
    esac
  done
}
# What the release binary links against at run time (the container's slim stage), and
# tini, the container's PID 1: it forwards the stop signal to the service and reaps.
runtime_packages=(
  libsqlite3-0 libutf8proc2 libcurl4 libstdc++6 ca-certificates
  tini
)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  binary) wanted=("${binary_packages[@]}") ;;
  runtime) wanted=("${runtime_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  list-runtime) printf '%s\n' "${runtime_packages[@]}"; exit 0 ;;
  deb)
    target=${2:-$(dpkg --print-architecture)}
    if [[ $target == "$(dpkg --print-architecture)" ]]; then
      wanted=("${deb_packages[@]}" "${binary_packages[@]}")
    else
      mapfile -t wanted < <(printf '%s\n' "${deb_packages[@]}"; cross_deb_packages "$target")
    fi
    ;;
  *) echo "usage: $0 [build|binary|runtime|bench|list-runtime|deb [ARCH]]" >&2; exit 2 ;;
esac

# A name without :ARCH means this machine's architecture (or an architecture-independent
# package): with a second architecture added, dpkg-query lists one line per architecture.
native=$(dpkg --print-architecture)
missing=()
for p in "${wanted[@]}"; do
  arch=$native
  [[ $p == *:* ]] && arch=${p#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$p" 2>/dev/null |
    grep -qE "^($arch|all) install ok installed$" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}" >&2
# A cross build's packages come from the target's part of the archive.
if [[ -n "${target:-}" && $target != "$native" ]] && ! dpkg --print-foreign-architectures | grep -qx "$target"; then
  "${as_root[@]}" dpkg --add-architecture "$target"
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
