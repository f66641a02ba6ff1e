#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tavlo need.
# The one list of packages: make run, make test, CI and the Dockerfile all use it.
# Usage: install-deps.sh [build|binary|image|runtime|bench|docs|deb|coverage] [ARCH]   (default: build)
#        install-deps.sh list MODE [ARCH]   prints MODE's packages, one a line; installs nothing
#        install-deps.sh list-runtime       the same as `list runtime`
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
#   coverage build, and the report of the tests' coverage (make coverage; native only)
#   ARCH     a Debian architecture to build for with a cross compiler (arm64, armhf; the
#            presets release-ARCH and test-ARCH). Adds the architecture to dpkg, installs
#            the cross compiler and the target's -dev packages (pkg:ARCH), and for build
#            also the emulator that runs the target's tests (qemu, registered with
#            binfmt_misc). Without ARCH, or this machine's own, the native set.
#
# The names are those of the running Debian release, read from /etc/os-release: its
# VERSION_CODENAME, on Debian or on a system built on Debian (ID_LIKE=debian, such as
# Raspberry Pi OS, whose ID is its own but whose codename is Debian's; DEBIAN_CODENAME
# where a system has a codename of its own). On another system nothing is installed and
# the packages to install are named. TAVLO_RELEASE overrides the running release:
#   TAVLO_RELEASE=bookworm|trixie|forky  that release's names (to list another release's
#                                  packages, e.g. for a package or image built for it)
#   TAVLO_RELEASE=none             the packages were installed by hand: install nothing
set -euo pipefail

# The releases whose names the lists below know, in the order of the names of an entry
# "name-on-12 / name-on-13 / name-on-14": where the releases name a package differently,
# each release's name stands side by side; a plain name is the same on all. 12 and 13 are
# supported; 14 (forky, Debian's testing suite today) is tried (make check-debian
# SUITE=forky), and its names are those of the day it was last tried.
releases=(bookworm trixie forky)
declare -A release_title=([bookworm]="Debian 12 (bookworm)" [trixie]="Debian 13 (trixie)"
  [forky]="Debian 14 (forky)")
# The newest supported release, whose names an unknown system is shown.
newest_supported=trixie

# Build tools that run on the build machine, whatever the target.
tool_packages=(make cmake ninja-build pkg-config)
# The compiler (g++ 12 on Debian 12, 14 on 13); for another architecture, Debian's cross
# compiler g++-<triple> instead.
compiler_packages=(g++)
# Headers and libraries the release binary is built from; for another architecture,
# the same packages of that architecture.
library_packages=(
  "libboost1.81-dev / libboost1.83-dev / libboost1.92-dev"
  libsqlite3-dev libutf8proc-dev libcurl4-openssl-dev
)
# The tests' libraries (of the target's architecture, like the ones above): GoogleTest,
# and libfuse3 for powerfs, the file system that cuts the power under the service.
test_library_packages=(libgtest-dev libfuse3-dev)
# readelf, which reads the ELF files of any architecture: the image's build stage finds
# with it the target's libraries that its runtime stage needs (scripts/image-root.sh), and
# the run-time library test the loader a binary names (scripts/check-runtime-libs.sh).
# A native g++ brings it; a cross compiler brings only its target's prefixed tools.
elf_tool_packages=(binutils)
# Tools the tests and development use on the build machine.
test_tool_packages=(
  git sqlite3 curl
  # The stop test starts the service as the container does: under tini, in a PID
  # namespace of its own made by unshare.
  tini util-linux
  # fusermount3, and the kernel module's set-up: powerfs (tests/power) mounts with them.
  fuse3
  # make shellcheck (part of make check): every shell script of the tree.
  shellcheck
)
# libFuzzer's runtime for the fuzz build (native only), of the release's clang (14, 19, 21).
fuzz_packages=(clang "libclang-rt-14-dev / libclang-rt-19-dev / libclang-rt-21-dev")
# Runs the target's test programs and the binaries they start (cross builds only). From 13
# on qemu-user is itself static, and qemu-user-binfmt registers it (qemu-user-static is
# only a transitional name there).
emulator_packages=("qemu-user-static / qemu-user / qemu-user" "binfmt-support / qemu-user-binfmt / qemu-user-binfmt")
# The coverage report of make coverage, from gcov's counts.
coverage_packages=(gcovr)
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
# authorities the probe's libcurl checks an https redirect against. Debian 13 renamed
# the libraries whose interface holds a time_t (64 bits on armhf there too: the t64
# names, on every architecture alike), and took utf8proc's next ABI.
runtime_library_packages=(
  libsqlite3-0 "libutf8proc2 / libutf8proc3 / libutf8proc3" "libcurl4 / libcurl4t64 / libcurl4t64" libstdc++6
  ca-certificates
)
# tini, the container's PID 1: it forwards the stop signal to the service and reaps.
# The image's empty runtime stage takes its static build from the package.
init_packages=(tini)

usage() {
  echo "usage: $0 [list] [build|binary|image|runtime|bench|docs|deb|coverage] [ARCH] | list-runtime" >&2
  exit 2
}

listing=false
case "${1:-}" in
  list) listing=true; shift; [[ $# -ge 1 ]] || usage ;;
  list-runtime) listing=true; shift; [[ $# -eq 0 ]] || usage; set -- runtime ;;
esac
mode=${1:-build}
native=$(dpkg --print-architecture 2>/dev/null) || native=none  # not a Debian system: said below
arch=${2:-$native}
[[ $# -le 2 ]] || usage
case "$mode" in
  build | binary | image | runtime | bench | docs | deb | coverage) ;;
  *) usage ;;
esac

# The GNU triple (Debian's multiarch name) and emulator of each architecture we cross-build for.
case "$arch" in
  "$native") triple= ;;
  arm64) triple=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triple=arm-linux-gnueabihf qemu=arm ;;
  *) echo "install-deps.sh: no cross build for '$arch' (arm64, armhf)" >&2; exit 2 ;;
esac
if [[ -n $triple && $listing == false ]] && [[ $mode == runtime || $mode == bench || $mode == docs || $mode == coverage ]]; then
  echo "install-deps.sh: $mode is for this machine's architecture only" >&2
  exit 2
fi

# The Debian release this system is or is built on (a codename of $releases), or
# "unknown: <what the system calls itself>". TAVLO_OS_RELEASE names another os-release
# file (the tests of this script use it).
running_release() {
  (
    ID='' ID_LIKE='' VERSION_CODENAME='' DEBIAN_CODENAME='' PRETTY_NAME=''
    file=${TAVLO_OS_RELEASE:-/etc/os-release}
    [[ -r $file ]] || file=/usr/lib/os-release
    # shellcheck disable=SC1090  # os-release is shell assignments by definition
    [[ -r $file ]] && . "$file"
    codename=${DEBIAN_CODENAME:-$VERSION_CODENAME}
    if [[ $ID == debian || " $ID_LIKE " == *" debian "* ]] && [[ " ${releases[*]} " == *" $codename "* ]]; then
      echo "$codename"
    else
      echo "unknown: ${PRETTY_NAME:-${ID:-a system without /etc/os-release}}"
    fi
  )
}

release=${TAVLO_RELEASE:-$(running_release)}
if [[ $release == none ]]; then
  [[ $listing == false ]] || { echo "install-deps.sh: TAVLO_RELEASE=none names no packages to list" >&2; exit 2; }
  echo "install-deps.sh: TAVLO_RELEASE=none: installing nothing, the packages are taken to be there" >&2
  exit 0
fi
release_index=
for i in "${!releases[@]}"; do
  [[ ${releases[$i]} == "$release" ]] && release_index=$i
done
# Unknown: name what is needed, by the names of the newest supported release, and stop
# before the machine is changed in any way.
known_release=$release
if [[ -z $release_index ]]; then
  known_release=$newest_supported
  for i in "${!releases[@]}"; do
    [[ ${releases[$i]} == "$known_release" ]] && release_index=$i
  done
fi

# Replaces each entry of the named list by its name on the chosen release.
resolve() {
  local -n list=$1
  local entry resolved=()
  local -a side_by_side
  for entry in "${list[@]}"; do
    read -r -a side_by_side <<<"${entry//\// }"
    if [[ ${#side_by_side[@]} -eq 1 ]]; then
      resolved+=("$entry")
    elif [[ ${#side_by_side[@]} -eq ${#releases[@]} ]]; then
      resolved+=("${side_by_side[$release_index]}")
    else
      echo "install-deps.sh: '$entry' names ${#side_by_side[@]} packages for ${#releases[@]} releases" >&2
      exit 1
    fi
  done
  list=("${resolved[@]}")
}
for list in tool_packages compiler_packages library_packages test_library_packages elf_tool_packages \
  test_tool_packages fuzz_packages emulator_packages bench_packages docs_packages deb_packages \
  runtime_library_packages init_packages; do
  resolve "$list"
done
runtime_packages=("${runtime_library_packages[@]}" "${init_packages[@]}")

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
  build | coverage)
    mapfile -t wanted < <(printf '%s\n' "${tool_packages[@]}" "${test_tool_packages[@]}" "${elf_tool_packages[@]}"
      target_compiler
      for_target "${library_packages[@]}" "${test_library_packages[@]}"
      if [[ -n $triple ]]; then printf '%s\n' "${emulator_packages[@]}"; else printf '%s\n' "${fuzz_packages[@]}"; fi
      if [[ $mode == coverage ]]; then printf '%s\n' "${coverage_packages[@]}"; fi)
    ;;
  binary | image)
    mapfile -t wanted < <(printf '%s\n' "${tool_packages[@]}"; target_compiler; for_target "${library_packages[@]}"
      if [[ $mode == image ]]; then printf '%s\n' "${elf_tool_packages[@]}"; for_target "${runtime_library_packages[@]}"; fi)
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
  runtime) mapfile -t wanted < <(for_target "${runtime_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  docs) wanted=("${tool_packages[@]}" "${compiler_packages[@]}" "${library_packages[@]}" "${docs_packages[@]}") ;;
esac

# Words joined as a sentence does: "a, b or c" (the conjunction first).
join_words() {
  local conjunction=$1 text=$2
  shift 2
  while [[ $# -gt 1 ]]; do text+=", $1"; shift; done
  [[ $# -eq 0 ]] || text+=" $conjunction $1"
  echo "$text"
}
titles=()
for r in "${releases[@]}"; do titles+=("${release_title[$r]}"); done
if [[ $known_release != "$release" && $listing == true ]]; then
  echo "install-deps.sh: ${release#unknown: } is not $(join_words or "${titles[@]}")," \
    "nor a system built on one; TAVLO_RELEASE=$(join_words or "${releases[@]}") names the release to list" >&2
  exit 1
fi
if [[ $listing == true ]]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
if [[ $known_release != "$release" ]]; then
  {
    echo "install-deps.sh: ${release#unknown: } is not a system whose package names this script knows:"
    echo "  it knows $(join_words and "${titles[@]}"), and the systems built on them"
    echo "  (their /etc/os-release says ID=debian or ID_LIKE=debian, and the Debian codename)."
    echo "Nothing was installed. For '$mode'${triple:+ for $arch}, install what these packages of"
    echo "${release_title[$known_release]} give, by your system's names:"
    printf '  %s\n' "${wanted[@]}"
    echo "then run again with TAVLO_RELEASE=none (nothing is installed), or with"
    echo "TAVLO_RELEASE=$(join_words or "${releases[@]}") where that release's names are your system's."
  } >&2
  exit 1
fi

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
  echo "installing for ${release_title[$release]}: ${missing[*]}" >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "install-deps.sh: installed ${#missing[@]} packages in ${SECONDS}s" >&2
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
    # Debian 13's qemu-user-binfmt leaves the registration to systemd-binfmt, which a
    # container or chroot does not run: its line goes to the kernel as systemd would
    # write it. Debian 12's binfmt-support registers on request.
    conf=/usr/lib/binfmt.d/qemu-$qemu.conf
    if [[ -r $conf ]]; then
      grep -v '^#' "$conf" | "${as_root[@]}" tee "$binfmt/register" >/dev/null
    else
      "${as_root[@]}" update-binfmts --enable "qemu-$qemu"
    fi
  fi
fi
