#!/usr/bin/env bash
# Runs the fuzz targets built by the fuzz preset (build/fuzz/fuzz_<target>).
#
#   fuzz.sh run TARGET SECONDS [BUILD_DIR]   fuzz one target for SECONDS
#   fuzz.sh all SECONDS [BUILD_DIR]          fuzz every built target, one after another
#   fuzz.sh replay TARGET [BUILD_DIR]        run every seed and kept regression input once
#   fuzz.sh minimize TARGET CRASH [BUILD_DIR]
#                                            shrink a crashing input and keep it under
#                                            fuzz/regressions/TARGET/
#
# Seeds live in fuzz/corpus/TARGET, inputs that once broke something in
# fuzz/regressions/TARGET, dictionaries in fuzz/dict/TARGET.dict. What a run learns is kept
# in BUILD_DIR/fuzz-corpus/TARGET for the next run; crashing inputs go to
# BUILD_DIR/fuzz-artifacts/TARGET/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir=$root/fuzz
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

usage() {
  sed -n '2,13p' "$0" >&2
  exit 2
}

binary_of() {
  local bin=$2/fuzz_$1
  [[ -x $bin ]] || { echo "fuzz.sh: $bin not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2; exit 2; }
  echo "$bin"
}

# The folders of kept inputs of a target that exist.
input_dirs() {
  local dir
  for dir in "$fuzz_dir/corpus/$1" "$fuzz_dir/regressions/$1"; do
    [[ -d $dir ]] && echo "$dir"
  done
  return 0
}

# Options for libFuzzer that depend on the target.
target_options() {
  [[ -f $fuzz_dir/dict/$1.dict ]] && echo "-dict=$fuzz_dir/dict/$1.dict"
  # Room for the reader's whole nesting limit of 10,000 levels and a little more.
  [[ $1 == json_read ]] && echo "-max_len=24000"
  return 0
}

# The request target keeps a database in a temporary folder: give it one that goes
# away even when the run ends in a crash, in memory where possible (it commits often).
with_scratch_dir() (
  base=${TMPDIR:-/tmp}
  [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]] && base=/dev/shm
  scratch=$(mktemp -d "$base/tavlo-fuzz-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  TMPDIR=$scratch "$@"
)

run_target() {
  local target=$1 seconds=$2 build=$3 bin work artifacts
  bin=$(binary_of "$target" "$build")
  work=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target
  mkdir -p "$work" "$artifacts"
  echo "== fuzzing $target for ${seconds}s" >&2
  local status=0 options inputs
  mapfile -t options < <(target_options "$target")
  mapfile -t inputs < <(input_dirs "$target")
  # New inputs are written to the first folder only; the kept ones are read.
  with_scratch_dir "$bin" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${options[@]}" "$work" "${inputs[@]}" || status=$?
  if [[ $status -ne 0 ]]; then
    echo "fuzz.sh: $target failed; inputs in $artifacts/" >&2
    echo "  shrink one and keep it: scripts/fuzz.sh minimize $target $artifacts/crash-... $build" >&2
  fi
  return "$status"
}

replay_target() {
  local target=$1 build=$2 bin dir
  bin=$(binary_of "$target" "$build")
  local -a inputs=()
  while IFS= read -r dir; do
    while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$dir" -type f ! -name '*.md' -print0 | sort -z)
  done < <(input_dirs "$target")
  [[ ${#inputs[@]} -gt 0 ]] || { echo "fuzz.sh: no kept inputs for $target" >&2; exit 1; }
  echo "== replaying ${#inputs[@]} inputs of $target" >&2
  with_scratch_dir "$bin" "${inputs[@]}"
}

minimize_target() {
  local target=$1 crash=$2 build=$3 bin kept options
  bin=$(binary_of "$target" "$build")
  mapfile -t options < <(target_options "$target")
  kept=$fuzz_dir/regressions/$target/$(basename "$crash")
  mkdir -p "$(dirname "$kept")"
  with_scratch_dir "$bin" -minimize_crash=1 -max_total_time=120 -exact_artifact_path="$kept" \
    "${options[@]}" "$crash"
  echo "kept $kept; give it a name that says what it broke" >&2
}

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
  run)
    [[ $# -ge 2 ]] || usage
    run_target "$1" "$2" "${3:-$root/build/fuzz}"
    ;;
  all)
    [[ $# -ge 1 ]] || usage
    build=${2:-$root/build/fuzz}
    failed=0
    for bin in "$build"/fuzz_*; do
      [[ -x $bin && -f $bin ]] || continue
      run_target "${bin##*/fuzz_}" "$1" "$build" || failed=1
    done
    exit "$failed"
    ;;
  replay)
    [[ $# -ge 1 ]] || usage
    replay_target "$1" "${2:-$root/build/fuzz}"
    ;;
  minimize)
    [[ $# -ge 2 ]] || usage
    minimize_target "$1" "$2" "${3:-$root/build/fuzz}"
    ;;
  *)
    usage
    ;;
esac
