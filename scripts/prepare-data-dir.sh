#!/usr/bin/env bash
# Creates the database folder for `make run`. Started as root, the service gives up
# root for user and group 1000 before it opens the database, so the folder must be theirs.
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [[ $(id -u) -eq 0 ]]; then
  chown 1000:1000 "$dir"
  # user 1000 must also be able to reach the folder through its parents
  d=$(dirname "$(realpath "$dir")")
  while [[ "$d" != / ]]; do
    [[ $(( $(stat -c '%a' "$d") % 2 )) -eq 1 ]] || echo "warning: $d is not searchable by others; the service (user 1000) may not reach $dir" >&2
    d=$(dirname "$d")
  done
fi
