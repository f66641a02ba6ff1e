#!/usr/bin/env bash
# Usage: check-runtime-libs.sh <binary>
# Fails when the binary loads a shared library that the container's runtime stage would
# not have: every library must belong to a package of `install-deps.sh list-runtime` or
# to one of their dependencies (Depends and Pre-Depends, followed through installed
# packages). Sanitizer runtimes, present only in test builds, are let through.
# The libraries are those the binary's dynamic loader lists for it (what ldd prints), and
# those it loads at run time (the health probe's libcurl) with everything listed for them.
# A binary of another architecture (a cross build) is checked the same way: its own
# loader and the binary run under the emulator registered with binfmt_misc, against the
# packages of that architecture installed here.
set -euo pipefail

binary=${1:?usage: $0 <binary>}
here=$(cd "$(dirname "$0")" && pwd)

# Every installed package with the names it depends on (Depends and Pre-Depends, every
# alternative, without versions or architectures) and the virtual names it provides.
declare -A depends provider
while read -r kind name value; do
  case "$kind" in
    P) depends[$name]= ;;
    D) depends[$name]+=" $value" ;;
    V) provider[$value]=$name ;;
  esac
done < <(dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n' | awk -F'\t' '
  function names(field, kind, package,   parts, n, i, name) {
    n = split(field, parts, /[,|]/)
    for (i = 1; i <= n; i++) {
      name = parts[i]
      gsub(/\([^)]*\)/, "", name); sub(/:[a-z0-9-]+/, "", name); gsub(/[ \t]/, "", name)
      if (name == "") continue
      if (kind == "D") print "D", package, name; else print "V", name, package
    }
  }
  { print "P", $1; names($2, "D", $1); names($3, "V", $1) }')

declare -A allowed
queue=()
while read -r p; do queue+=("$p"); done < <("$here/install-deps.sh" list-runtime)
while ((${#queue[@]})); do
  p=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -n "${allowed[$p]:-}" ]] && continue
  if [[ -z "${depends[$p]+installed}" ]]; then
    # a virtual name, or a package not installed here, which owns none of our libraries
    [[ -n "${provider[$p]:-}" ]] && queue+=("${provider[$p]}")
    continue
  fi
  allowed[$p]=1
  read -r -a next <<<"${depends[$p]}"
  queue+=("${next[@]}")
done

failed=0
paths=()
# The loader the binary names: ldd asks the host's own loaders, which refuse a binary of
# another architecture; the binary's loader lists its libraries the same way.
loader=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
[[ -n "$loader" ]] || { echo "$binary names no dynamic loader" >&2; exit 1; }
# Appends the libraries the loader lists for $1 to paths.
add_linked() {
  local libraries line
  libraries=$("$loader" --list "$1") || { echo "$loader --list failed on $1" >&2; exit 1; }
  while read -r line; do
    case "$line" in
      *"not found"*) echo "MISSING  $line (needed by $1)"; failed=1 ;;
      *" => "/*) paths+=("$(awk '{print $3}' <<<"$line")") ;;
      /*) paths+=("$(awk '{print $1}' <<<"$line")") ;;
      *) ;;  # the vDSO, which no package ships
    esac
  done <<<"$libraries"
}

# The libraries the binary opens itself at run time, as the dynamic loader found them:
# their paths, or "MISSING <name>" for one it could not load. The probe is the only part
# that does so, and loads before it connects: asked of a closed port it loads everything
# and ends at once.
loaded_at_run_time() {
  LD_DEBUG=libs,files TAVLO_ADDR=127.0.0.1:1 "$binary" health 2>&1 >/dev/null | awk '
    { sub(/^[^\t]*\t/, "") }  # the process id in front of each line
    function library(line) { sub(/^file=/, "", line); sub(/ \[[0-9]+\];.*$/, "", line); return line }
    /^file=.*; +dynamically loaded by / {
      name = library($0)
      if (!(name in mapped)) { wanted[name] = 1; pending = name }
      next
    }
    /^ +trying file=/ { tried = $0; sub(/^ +trying file=/, "", tried); next }
    /^file=.*; +generating link map/ {
      name = library($0)
      mapped[name] = 1
      if (name == pending) { print (name ~ /^\// ? name : tried); delete wanted[name]; pending = "" }
    }
    END { for (name in wanted) print "MISSING " name }'
}

add_linked "$binary"
declare -A at_run_time
while read -r loaded; do
  case "$loaded" in
    "MISSING "*) echo "MISSING  ${loaded#MISSING } (loaded at run time)"; failed=1 ;;
    /*) at_run_time[$loaded]=1; paths+=("$loaded"); add_linked "$loaded" ;;
  esac
done < <(loaded_at_run_time)
mapfile -t paths < <(printf '%s\n' "${paths[@]}" | sort -u)

# dpkg may know a library by its other path under merged /usr, or by its target.
aliases_of() {
  local c
  for c in "$1" "$(realpath "$1")"; do printf '%s\n' "$c" "${c#/usr}" "/usr${c#/usr}"; done
}
declare -A owner
mapfile -t all_aliases < <(for path in "${paths[@]}"; do aliases_of "$path"; done | sort -u)
while IFS= read -r line; do
  [[ "$line" == diversion* ]] && continue
  owner[${line#*: }]=${line%%:*}
done < <(dpkg -S "${all_aliases[@]}" 2>/dev/null || true)

for path in "${paths[@]}"; do
  pkg=
  while read -r alias; do
    [[ -z "$pkg" ]] && pkg=${owner[$alias]:-}
  done < <(aliases_of "$path")
  if [[ -z "$pkg" ]]; then
    echo "UNOWNED  $path"
    failed=1
  elif [[ -n "${allowed[$pkg]:-}" ]]; then
    echo "ok       $path ($pkg${at_run_time[$path]:+, loaded at run time})"
  elif [[ "$pkg" =~ ^lib(asan|ubsan|tsan|lsan)[0-9]+$ ]]; then
    echo "ok       $path ($pkg, sanitizer runtime of a test build)"
  else
    echo "EXTRA    $path ($pkg is not a runtime package nor a dependency of one)"
    failed=1
  fi
done
exit "$failed"
