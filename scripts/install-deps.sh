#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tavlo need.
# The one list of packages: make run, make test, CI and the Dockerfile all use it.
# Usage: install-deps.sh [build|binary|runtime|bench|docs|list-runtime]   (default: build)
#   build    everything for development: the release binary, the tests, sanitizers, fuzzing
#   binary   only what `cmake --preset release && cmake --build --preset release` needs
#            (the container's build stage)
#   runtime  what the release binary and the container's entry point need at run time
#   docs     the release binary and the tools the recipes of docs/operating.md use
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
# The tools of the operator's guide's recipes (make docs-check), beside the release build.
docs_packages=(
  "${binary_packages[@]}"
  git curl jq sqlite3 iproute2 openssl nginx-light apache2-utils
)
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
  docs) wanted=("${docs_packages[@]}") ;;
  list-runtime) printf '%s\n' "${runtime_packages[@]}"; exit 0 ;;
  *) echo "usage: $0 [build|binary|runtime|bench|docs|list-runtime]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
