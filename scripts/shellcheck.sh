#!/usr/bin/env bash
# Usage: shellcheck.sh
# Runs shellcheck, warnings and errors, over every shell script of the tree: the *.sh
# files and every other file whose first line starts sh or bash (.ci/run, debian's
# maintainer scripts). Exits with shellcheck's status; names the scripts it checked.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue  # removed, not yet committed
  if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh( |$)'; then
    scripts+=("$file")
  fi
done < <(git ls-files -z --cached --others --exclude-standard)
[[ ${#scripts[@]} -gt 0 ]] || { echo "shellcheck.sh: no shell scripts found" >&2; exit 1; }
shellcheck -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no warnings"
