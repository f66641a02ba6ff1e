#!/usr/bin/env bash
# make docs-check: runs the recipes of docs/operating.md as they are written, in order,
# and stops at the first one that fails. Not part of CI: it needs root, an image tool for
# the container recipes, and several minutes (two image builds).
#
# A recipe is a fenced block opened by "```sh recipe=NAME" (optionally followed by
# "needs=WHAT[,WHAT]"). Each runs in a fresh `bash` with `set -euo pipefail`, in a session
# of its own, with one scratch folder as its working folder for all recipes, as a reader's
# terminal in an empty folder would be: files and background processes one recipe leaves
# are there for the next. This script provides what a reader sets up by hand: the
# guide's variables (below), `tavlo` on the PATH (the Release build), the two images, and
# the cleanup of every process, container and volume the recipes leave behind.
#
# What a recipe needs, and what happens when it is missing (the recipe is skipped with
# the reason printed, unless DOCS_CHECK_NO_SKIP=1 turns every skip into a failure):
#   container  an image tool: CONTAINER_CLI, else docker; the recipes say `docker`, which
#              is then a command on their PATH that calls CONTAINER_CLI
#   lan        an address of this machine other than loopback
#   deb        build/deb/tavlo_*.deb, made by `make deb` when the Makefile has that target
#   deb-pair   two packages of different versions: DOCS_CHECK_OLD_DEB and DOCS_CHECK_NEW_DEB
#   systemd    systemd running as the service manager
#
# Usage: scripts/docs-check.sh
#   DOCS_CHECK_ONLY=REGEX     run only the recipes whose names match (their set-up must too)
#   DOCS_CHECK_OLD_REF=REF    the commit the older image is built from (default: f61aa93,
#                             17 commits before the guide, with the same database schema)
#   DOCS_CHECK_KEEP=1         keep the scratch folder (its path is printed)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
guide=docs/operating.md

[[ $(id -u) -eq 0 ]] || { echo "docs-check runs as root, as the guide's recipes do" >&2; exit 2; }
./scripts/install-deps.sh docs
cmake --preset release >/dev/null
cmake --build --preset release

only=${DOCS_CHECK_ONLY:-}
old_ref=${DOCS_CHECK_OLD_REF:-f61aa93}
cli=${CONTAINER_CLI:-docker}

# --- The scratch folder: the service (user 1000) and nginx's workers (nobody) must reach it.
work=$(mktemp -d /tmp/tavlo-docs.XXXXXX)
chmod 755 "$work"
sessions=()
# The containers and volumes the guide names; none may exist before the run.
guide_containers=(tavlo tavlo-restored)
guide_volumes=(tavlo-data tavlo-restored-data)
containers_used=
cleanup() {
  local status=$? sid
  for sid in "${sessions[@]}"; do kill -TERM -- "-$sid" 2>/dev/null || true; done
  # nginx puts itself in a session of its own; its pid file is in the scratch folder.
  if [[ -s "$work/nginx.pid" ]]; then kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  if [[ -n "$containers_used" ]]; then
    "$cli" rm -f "${guide_containers[@]}" >/dev/null 2>&1 || true
    "$cli" volume rm -f "${guide_volumes[@]}" >/dev/null 2>&1 || true
  fi
  if [[ -n "${DOCS_CHECK_KEEP:-}" ]]; then echo "scratch folder kept: $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT

# The first port from $1 on which nothing listens.
free_port() {
  local port
  for ((port = $1; port < $1 + 100; port++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  echo "no free port from $1" >&2
  exit 1
}

# --- The guide's variables (its "Before you start" block), with this run's values.
PORT=$(free_port 18500)
PORT2=$(free_port $((PORT + 1)))
PROXY_PORT=$(free_port $((PORT2 + 1)))
LAN_IP=$(ip -o -4 addr show scope global 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4; exit }')
IMAGE=tavlo:docs-new
OLD_IMAGE=tavlo:docs-old
export PORT PORT2 PROXY_PORT LAN_IP IMAGE OLD_IMAGE
export PATH=$repo/build/release:$PATH
echo "== docs-check in $work: PORT=$PORT PORT2=$PORT2 PROXY_PORT=$PROXY_PORT LAN_IP=${LAN_IP:-none}"

# The recipes say `docker`; another image tool stands in for it.
if [[ "$cli" != docker ]]; then
  mkdir "$work/.bin"
  printf '#!/bin/sh\nexec %q "$@"\n' "$(realpath "$(command -v "$cli")")" >"$work/.bin/docker"
  chmod 755 "$work/.bin/docker"
  PATH=$work/.bin:$PATH
fi

# --- What recipes need
images_built=
build_images() {
  [[ -n "$images_built" ]] && return 0
  local started=$SECONDS
  echo "   building $IMAGE from this checkout and $OLD_IMAGE from $old_ref (logs in the scratch folder)"
  "$cli" build -t "$IMAGE" "$repo" >"$work/.build-new.log" 2>&1 ||
    { tail -n 30 "$work/.build-new.log"; echo "build of $IMAGE failed" >&2; return 1; }
  git clone --quiet "$repo" "$work/.old-source"
  git -C "$work/.old-source" checkout --quiet "$old_ref"
  "$cli" build -t "$OLD_IMAGE" "$work/.old-source" >"$work/.build-old.log" 2>&1 ||
    { tail -n 30 "$work/.build-old.log"; echo "build of $OLD_IMAGE failed" >&2; return 1; }
  rm -rf "$work/.old-source"
  echo "   both images built in $((SECONDS - started)) s"
  images_built=1
}

# Prints why a recipe cannot run here, or nothing when it can.
missing() {
  local need
  for need in ${1//,/ }; do
    case "$need" in
      container)
        "$cli" version >/dev/null 2>&1 || { echo "no working image tool '$cli' (set CONTAINER_CLI)"; return; } ;;
      lan)
        [[ -n "$LAN_IP" ]] || { echo "this machine has no address other than loopback"; return; } ;;
      deb)
        compgen -G "build/deb/tavlo_*.deb" >/dev/null || grep -q '^deb:' Makefile ||
          { echo "no build/deb/tavlo_*.deb and no 'make deb' in this checkout"; return; } ;;
      deb-pair)
        [[ -n "${DOCS_CHECK_OLD_DEB:-}" && -n "${DOCS_CHECK_NEW_DEB:-}" ]] ||
          { echo "needs two packages of different versions: DOCS_CHECK_OLD_DEB and DOCS_CHECK_NEW_DEB"; return; } ;;
      systemd)
        [[ -d /run/systemd/system ]] || { echo "systemd is not the service manager here"; return; } ;;
      *) echo "unknown need '$need' in $guide"; return ;;
    esac
  done
}

# Makes what a runnable recipe uses.
provide() {
  local need name
  for need in ${1//,/ }; do
    case "$need" in
      container)
        if [[ -z "$containers_used" ]]; then
          for name in "${guide_containers[@]}"; do
            if "$cli" container inspect "$name" >/dev/null 2>&1; then
              echo "a container '$name' exists; the guide's recipes would use it. Remove it first." >&2
              return 1
            fi
          done
          for name in "${guide_volumes[@]}"; do
            if "$cli" volume inspect "$name" >/dev/null 2>&1; then
              echo "a volume '$name' exists; the guide's recipes would use it. Remove it first." >&2
              return 1
            fi
          done
          containers_used=1
        fi
        build_images ;;
      deb)
        compgen -G "build/deb/tavlo_*.deb" >/dev/null || make deb
        DEB=$(ls -t build/deb/tavlo_*.deb | head -n 1)
        export DEB=$repo/$DEB ;;
      deb-pair)
        export OLD_DEB=$DOCS_CHECK_OLD_DEB NEW_DEB=$DOCS_CHECK_NEW_DEB ;;
    esac
  done
}

# --- The recipes, in the guide's order: "name<TAB>needs" per recipe, its text in a file.
mkdir "$work/.recipes"
awk -v dir="$work/.recipes" '
  /^```sh recipe=/ {
    name = ""; needs = ""
    for (i = 2; i <= NF; i++) {
      if ($i ~ /^recipe=/) name = substr($i, 8)
      else if ($i ~ /^needs=/) needs = substr($i, 7)
    }
    if (name in seen) { print "recipe " name " appears twice" > "/dev/stderr"; exit 1 }
    seen[name] = 1
    file = sprintf("%s/%03d-%s.sh", dir, ++count, name)
    printf "%s\t%s\t%s\n", file, name, needs
    inside = 1
    next
  }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file }
' "$guide" >"$work/.recipes/index"
[[ -s "$work/.recipes/index" ]] || { echo "no recipes found in $guide" >&2; exit 1; }

ran=0
skipped=()
while IFS=$'\t' read -r file name needs; do
  [[ -n "$only" && ! "$name" =~ $only ]] && continue
  reason=$(missing "$needs")
  if [[ -n "$reason" ]]; then
    if [[ -n "${DOCS_CHECK_NO_SKIP:-}" ]]; then
      echo "FAIL  $name: cannot run: $reason"
      exit 1
    fi
    echo "SKIP  $name: $reason"
    skipped+=("$name ($reason)")
    continue
  fi
  provide "$needs"
  echo "----  $name"
  started=$SECONDS
  # A session of its own, so that whatever it leaves running can be ended at the end.
  (cd "$work" && exec setsid bash -euo pipefail "$file") </dev/null >"$file.log" 2>&1 &
  sessions+=("$!")
  status=0
  wait "$!" || status=$?
  sed 's/^/      /' "$file.log"
  if ((status != 0)); then
    echo "FAIL  $name (exit status $status after $((SECONDS - started)) s)"
    exit 1
  fi
  echo "ok    $name ($((SECONDS - started)) s)"
  ran=$((ran + 1))
done <"$work/.recipes/index"

echo "== docs-check: $ran recipes passed, ${#skipped[@]} skipped"
for s in "${skipped[@]}"; do echo "   skipped: $s"; done
