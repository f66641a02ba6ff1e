#!/usr/bin/env bash
# Load runs against a Release build on loopback. Prints, per scenario, requests/s,
# p99 latency and the service's peak RSS. Usage: bench/run.sh [scenario...]
# Scenarios: healthz tavlo notes churn import probe (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-deps.sh bench
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

BIN=$PWD/build/release/tavlo
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-50}
PORT=${PORT:-18080}
URL=http://127.0.0.1:$PORT
work=$(mktemp -d /tmp/tavlo-bench.XXXXXX)
chmod 777 "$work"   # the service is user 1000 when started as root
pid=
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

start_service() {
  [[ -n "$pid" ]] && { kill "$pid"; wait "$pid" 2>/dev/null || true; }
  rm -f "$work"/tavlo.db*
  TAVLO_DB=$work/tavlo.db TAVLO_ADDR=127.0.0.1:$PORT "$BIN" 2>"$work/log" &
  pid=$!
  for _ in $(seq 100); do curl -sf "$URL/healthz" >/dev/null && return; sleep 0.05; done
  echo "service did not start:"; cat "$work/log"; exit 1
}

peak_rss() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$pid/status"; }

# wrk with one thread (the service has the other core); prints the figures we keep.
load() {
  local name=$1; shift
  wrk -t1 -c"$CONNECTIONS" -d"$DURATION" --latency "$@" >"$work/wrk" 2>&1
  local rps p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk")
  errors=$(grep -E 'Non-2xx|Socket errors' "$work/wrk" | tr -s ' ' | paste -sd ';' || true)
  printf '%-14s %10s req/s  p99 %-9s peak RSS %s %s\n' "$name" "$rps" "$p99" "$(peak_rss)" "$errors"
}

seed_snapshot() {  # 50 groups, 500 assignments, 200 notes: about 50 KB of JSON
  {
    printf '{"groups":['
    for g in $(seq 0 49); do
      printf '%s{"id":"custom-%08d-0000-0000-0000-000000000000","name":"group number %d","code":"G%d","startPort":%d}' \
        "$([[ $g -gt 0 ]] && echo ,)" "$g" "$g" "$g" $((10000 + g * 100))
    done
    printf '],"assignments":{'
    for a in $(seq 0 499); do
      printf '%s"tcp:host-%d:%d":"custom-%08d-0000-0000-0000-000000000000"' "$([[ $a -gt 0 ]] && echo ,)" "$a" $((20000 + a)) $((a % 50))
    done
    printf '},"notes":{'
    for n in $(seq 0 199); do
      printf '%s"peer:device-%d":"客厅里的第 %d 台设备，放在电视柜上"' "$([[ $n -gt 0 ]] && echo ,)" "$n" "$n"
    done
    printf '}}'
  } >"$work/seed.json"
  curl -sf -X POST --data-binary @"$work/seed.json" "$URL/import"
}

import_payload() {  # 1,000 groups, 10,000 assignments, 2,000 notes, under 1 MiB
  {
    printf '{"groups":['
    for g in $(seq 0 999); do
      printf '%s{"id":"custom-%08x-0000-0000-0000-000000000000","name":"g%d","startPort":%d}' "$([[ $g -gt 0 ]] && echo ,)" "$g" "$g" $((1 + g))
    done
    printf '],"assignments":{'
    for a in $(seq 0 9999); do
      printf '%s"r%d":"custom-%08x-0000-0000-0000-000000000000"' "$([[ $a -gt 0 ]] && echo ,)" "$a" $((a % 1000))
    done
    printf '},"notes":{'
    for n in $(seq 0 1999); do
      printf '%s"peer:d%d":"note %d"' "$([[ $n -gt 0 ]] && echo ,)" "$n" "$n"
    done
    printf '}}'
  } >"$work/import.json"
}

run_scenario() {
  case $1 in
    healthz) start_service; load "GET /healthz" "$URL/healthz" ;;
    tavlo)
      start_service; seed_snapshot
      echo "snapshot size: $(curl -s "$URL/tavlo" | wc -c) bytes"
      load "GET /tavlo" "$URL/tavlo" ;;
    notes) start_service; load "PUT /notes" -s bench/lua/put_notes.lua "$URL" ;;
    churn) start_service; load "group churn" -s bench/lua/group_churn.lua "$URL" ;;
    import)
      start_service; import_payload
      echo "import payload: $(wc -c <"$work/import.json") bytes"
      local total=0 runs=5
      for _ in $(seq $runs); do
        start_service
        t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -X POST --data-binary @"$work/import.json" "$URL/import")
        [[ ${t%% *} == 204 ]] || { echo "import answered ${t%% *}"; exit 1; }
        echo "import: ${t#* } s   peak RSS $(peak_rss)"
      done
      echo "stored: $(curl -s "$URL/tavlo" | grep -o '"startPort"' | wc -l) groups" ;;
    probe)
      start_service
      TAVLO_ADDR=127.0.0.1:$PORT hyperfine -N --warmup 3 --runs 50 "$BIN health" 2>&1 | grep -E 'Time|Range' ;;
    *) echo "unknown scenario $1"; exit 2 ;;
  esac
}

for s in "${@:-healthz tavlo notes churn import probe}"; do
  for one in $s; do run_scenario "$one"; done
done
