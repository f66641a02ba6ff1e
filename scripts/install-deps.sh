#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tavlo need.
# The one list of packages: make run, make test, CI and the Dockerfile all use it.
# Usage: install-deps.sh [build|binary|image|runtime|bench|docs|deb|list-runtime] [ARCH]   (default: build)
#   build    everything for development: the release binary, the tests, sanitizers, fuzzing
#   binary   only what `cmake --preset release && cmake --build --preset release` needs
#            (the container's build stage)
#   image    the container's build stage: binary, and the target's runtime libraries, from
#            which the runtime stage is filled (scripts/image-root.sh; tini is downloaded
#            there, not installed, as the target's would replace this machine's)
#   runtime  what the release binary and the container's entry point need at run time
#            (the container's Debian stage)
#   docs     the release binary and the tools the recipes of docs/operating.md use
#   deb      building the Debian package and checking it (make deb, deb-check, repro-check);
#            with ARCH, its cross build and qemu to run its install test
#   ARCH     a Debian architecture to build for with a cross compiler (arm64, armhf; the
#            presets release-ARCH and test-ARCH). Adds the architecture to dpkg, installs
#            the cross compiler and the target's -dev packages (pkg:ARCH), and for build
#            also the emulator that runs the target's tests (qemu-user-static, registered
#            with binfmt_misc). Without ARCH, or this machine's own, the native set.
set -euo pipefail

# Build tools that run on the build machine, whatever the target.
tool_packages=(make cmake ninja-build pkg-config)
# The compiler; for another architecture, Debian's cross compiler g++-<triple> instead.
compiler_packages=(g++)
# Headers and libraries the release binary is built from; for another architecture,
# the same packages of that architecture.
library_packages=(
  libboost1.81-dev
  libsqlite3-dev libutf8proc-dev libcurl4-openssl-dev
)
# The tests' libraries (of the target's architecture, like the ones above): GoogleTest,
# and libfuse3 for powerfs, the file system that cuts the power under the service.
test_library_packages=(libgtest-dev libfuse3-dev)
# readelf, which reads the ELF files of any architecture: the image's build stage finds
# with it the target's libraries that its runtime stage needs (scripts/image-root.sh).
image_tool_packages=(binutils)
# Tools the tests and development use on the build machine.
test_tool_packages=(
  git sqlite3 curl
  # The stop test starts the service as the container does: under tini, in a PID
  # namespace of its own made by unshare.
  tini util-linux
  # fusermount3, and the kernel module's set-up: powerfs (tests/power) mounts with them.
  fuse3
)
# libFuzzer's runtime for the fuzz build (native only).
fuzz_packages=(clang libclang-rt-14-dev)
# Runs the target's test programs and the binaries they start (cross builds only).
emulator_packages=(qemu-user-static binfmt-support)
# Load generation and timing for bench/ only.
bench_packages=(wrk nginx-light curl gcc libsqlite3-dev)
# The tools of the operator's guide's recipes (make docs-check), beside the release build.
docs_packages=(git curl jq sqlite3 iproute2 openssl nginx-light apache2-utils)
# Packaging and its checks: make deb, deb-check and repro-check.
deb_packages=(
  build-essential debhelper git lintian piuparts debootstrap curl
  diffoscope-minimal faketime
)
# What the release binary links against and loads at run time, and the certificate
# authorities the probe's libcurl checks an https redirect against.
runtime_library_packages=(libsqlite3-0 libutf8proc2 libcurl4 libstdc++6 ca-certificates)
# tini, the container's PID 1: it forwards the stop signal to the service and reaps.
# The image's empty runtime stage takes its static build from the package.
init_packages=(tini)
runtime_packages=("${runtime_library_packages[@]}" "${init_packages[@]}")

usage() {
  echo "usage: $0 [build|binary|image|runtime|bench|docs|deb|list-runtime] [ARCH]" >&2
  exit 2
}

mode=${1:-build}
native=$(dpkg --print-architecture)
arch=${2:-$native}
[[ $# -le 2 ]] || usage

# The GNU triple (Debian's multiarch name) and emulator of each architecture we cross-build for.
case "$arch" in
  "$native") triple= ;;
  arm64) triple=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=arm ;;
  *) echo "install-deps.sh: no cross build for '$arch' (arm64, armhf)" >&2; exit 2 ;;
esac

# The packages of $@ for the target: pkg:ARCH when cross-building.
for_target() {
  local p
  for p in "$@"; do printf '%s\n' "${p}${triple:+:$arch}"; done
}
# The compiler for the target.
target_compiler() {
  if [[ -n $triple ]]; then echo "g++-$triple"; else printf '%s\n' "${compiler_packages[@]}"; fi
}

case "$mode" in
  build)
    mapfile -t wanted < <(printf '%s\n' "${tool_packages[@]}" "${test_tool_packages[@]}"
      target_compiler
      for_target "${library_packages[@]}" "${test_library_packages[@]}"
      if [[ -n $triple ]]; then printf '%s\n' "${emulator_packages[@]}"; else printf '%s\n' "${fuzz_packages[@]}"; fi)
    ;;
  binary | image)
    mapfile -t wanted < <(printf '%s\n' "${tool_packages[@]}"; target_compiler; for_target "${library_packages[@]}"
      if [[ $mode == image ]]; then printf '%s\n' "${image_tool_packages[@]}"; for_target "${runtime_library_packages[@]}"; fi)
    ;;
  deb)
    # A cross build through dpkg-buildpackage -a takes Debian's whole cross tool set
    # (crossbuild-essential) and <triple>-pkg-config, which the target's pkg-config brings.
    mapfile -t wanted < <(printf '%s\n' "${deb_packages[@]}" "${tool_packages[@]}"
      for_target "${library_packages[@]}"
      if [[ -n $triple ]]; then
        printf '%s\n' "crossbuild-essential-$arch" "pkg-config:$arch" "${emulator_packages[@]}"
      else
        printf '%s\n' "${compiler_packages[@]}"
      fi)
    ;;
  runtime | bench | docs | list-runtime)
    [[ -z $triple ]] || { echo "install-deps.sh: $mode is for this machine's architecture only" >&2; exit 2; }
    case "$mode" in
      runtime) wanted=("${runtime_packages[@]}") ;;
      bench) wanted=("${bench_packages[@]}") ;;
      docs) wanted=("${tool_packages[@]}" "${compiler_packages[@]}" "${library_packages[@]}" "${docs_packages[@]}") ;;
      list-runtime) printf '%s\n' "${runtime_packages[@]}"; exit 0 ;;
    esac
    ;;
  *) usage ;;
esac

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
need_root() {
  [[ ${#as_root[@]} -eq 0 ]] || command -v sudo >/dev/null ||
    { echo "need root or sudo to $*" >&2; exit 1; }
}

# A foreign architecture's packages come from the same archive once dpkg knows it; its
# packages are then missing, so the package lists are updated below.
if [[ -n $triple ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  need_root "add the dpkg architecture $arch"
  echo "adding the dpkg architecture $arch" >&2
  "${as_root[@]}" dpkg --add-architecture "$arch"
fi

# Installed for the architecture asked for (pkg:ARCH), or else for this machine's own or
# for all: with a foreign architecture added, one name may be installed several times.
installed() {
  local name=${1%%:*} want=$native
  [[ $1 == *:* ]] && want=${1#*:}
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -qxE "($want|all) install ok installed"
}
missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  need_root "install: ${missing[*]}"
  echo "installing: ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The target's programs run through the kernel's binfmt_misc, which hands them to qemu:
# the test programs and, above all, the service's binary that the process tests start.
if [[ ( $mode == build || $mode == deb ) && -n $triple ]]; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [[ ! -e $binfmt/register ]]; then
    need_root "mount binfmt_misc"
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [[ ! -e $binfmt/qemu-$qemu ]]; then
    need_root "register qemu-$qemu with binfmt_misc"
    "${as_root[@]}" update-binfmts --enable "qemu-$qemu"
  fi
fi
