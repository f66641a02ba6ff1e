#!/usr/bin/env bash
# make bench: every workload against tavlo (Release build) and against its reference,
# in the same run, on loopback; one table of figures, references, ratios and targets,
# and build/bench/result.json. See bench/README.md.
#
# Usage: bench/run.sh [workload...]
#   workloads: healthz small large notes churn import startup allocs (default: all of them)
#              aa: the A/A check (each figure measured twice in a row; not in the default set)
# Settings (environment, or make variables: make bench DURATION=3s):
#   DURATION=10s      each wrk run, each write-ceiling and read-floor loop
#   THREADS=2 CONNECTIONS=64   wrk
#   IMPORT_RUNS=5 STARTS=20 ALLOC_REQUESTS=2000
#   PORT=N            first of three loopback ports (tavlo, nginx, a closed one);
#                     default: the first free three from 28180 on
#   TAVLO_BIN=path    measure this binary instead of building build/release/tavlo
#   KEEP_WORK=1       keep the temporary folder (databases, logs)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DURATION=${DURATION:-10s}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-64}
IMPORT_RUNS=${IMPORT_RUNS:-5}
STARTS=${STARTS:-20}
ALLOC_REQUESTS=${ALLOC_REQUESTS:-2000}

# Three free loopback ports in a row: tavlo, nginx, and one nobody listens on.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if [[ -z ${PORT:-} ]]; then
  for PORT in $(seq 28180 10 28980); do
    port_free $PORT && port_free $((PORT + 1)) && port_free $((PORT + 2)) && break
  done
fi
NGINX_PORT=$((PORT + 1))
CLOSED_PORT=$((PORT + 2))
OUT=$ROOT/build/bench
TOOLS=$OUT
URL=http://127.0.0.1:$PORT
NGINX_URL=http://127.0.0.1:$NGINX_PORT
CLK_TCK=$(getconf CLK_TCK)
NOTE_KEYS=200

case $DURATION in
  *ms) SECONDS_EACH=$(awk -v v="${DURATION%ms}" 'BEGIN { print v / 1000 }') ;;
  *s) SECONDS_EACH=${DURATION%s} ;;
  *m) SECONDS_EACH=$((${DURATION%m} * 60)) ;;
  *) SECONDS_EACH=$DURATION ;;
esac

ALL=(healthz small large notes churn import startup allocs)
WANTED=("${@:-${ALL[@]}}")
for w in "${WANTED[@]}"; do
  case " ${ALL[*]} aa " in *" $w "*) ;; *) echo "unknown workload: $w (known: ${ALL[*]} aa)" >&2; exit 2 ;; esac
done

# --- build -------------------------------------------------------------------------
./scripts/install-deps.sh bench
if [[ -z ${TAVLO_BIN:-} ]]; then
  ./scripts/install-deps.sh binary
  cmake --preset release >/dev/null
  cmake --build --preset release --target tavlo
  BIN=$ROOT/build/release/tavlo
else
  BIN=$(realpath "$TAVLO_BIN")
fi
mkdir -p "$OUT"
CC=${CC:-cc}
CFLAGS=(-O2 -g -Wall -Wextra -std=gnu11)
$CC "${CFLAGS[@]}" -o "$TOOLS/read_floor" bench/read_floor.c -lsqlite3
$CC "${CFLAGS[@]}" -o "$TOOLS/write_ceiling" bench/write_ceiling.c -lsqlite3 -lpthread
$CC "${CFLAGS[@]}" -o "$TOOLS/startup" bench/startup.c
$CC "${CFLAGS[@]}" -o "$TOOLS/seqget" bench/seqget.c
$CC "${CFLAGS[@]}" -o "$TOOLS/rss_sampler" bench/rss_sampler.c
$CC "${CFLAGS[@]}" -fPIC -shared -o "$TOOLS/alloc_count.so" bench/alloc_count.c -ldl

for p in $PORT $NGINX_PORT $CLOSED_PORT; do
  port_free "$p" || { echo "port $p is in use: set PORT to the first of three free ports" >&2; exit 1; }
done

# --- processes -----------------------------------------------------------------------
work=$(mktemp -d /tmp/tavlo-bench.XXXXXX)
chmod 777 "$work"   # the service is user 1000 when started as root
pid=
ngx_pid=
sampler_pid=
cleanup() {
  set +e
  for p in $pid $ngx_pid $sampler_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [[ -n ${KEEP_WORK:-} ]]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

say() { printf '%s\n' "$*" >&2; }

# start_service LABEL DIR [fresh|existing] [ENV...]: the service on DIR/tavlo.db
start_service() {
  local label=$1 dir=$2 mode=$3
  shift 3
  stop_service
  mkdir -p "$dir" && chmod 777 "$dir"
  [[ $mode == existing ]] || rm -f "$dir"/tavlo.db*
  env "$@" TAVLO_DB="$dir/tavlo.db" TAVLO_ADDR=127.0.0.1:$PORT "$BIN" 2>>"$work/service.log" &
  pid=$!
  [[ $# -eq 0 ]] && echo "$pid $label" >"$work/pid"   # watched by the memory sampler
  for _ in $(seq 400); do
    curl -sf -o /dev/null "$URL/healthz" && return
    sleep 0.01
  done
  say "service did not start:"; cat "$work/service.log" >&2; exit 1
}

stop_service() {
  : >"$work/pid"
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# copy_db FROM_DIR TO_FILE: a stopped service's database with its write-ahead log
copy_db() {
  rm -f "$2" "$2-wal" "$2-shm"
  cp "$1/tavlo.db" "$2"
  [[ -f $1/tavlo.db-wal ]] && cp "$1/tavlo.db-wal" "$2-wal"
  chmod 666 "$2"*
}

# status_kb PID FIELD: a line of /proc/PID/status, in kB
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

# cpu_ticks PID...: user + system time of the processes, in clock ticks
cpu_ticks() {
  local total=0 p stat
  for p; do
    read -r stat <"/proc/$p/stat"
    stat=${stat##*) }
    # shellcheck disable=SC2206
    local -a f=($stat)
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}

# load NAME "PIDS" WRK-ARGS...: one wrk run; sets L_REQ L_RPS L_P99 (ms) L_CPU (us per
# request, over PIDS) and L_ERR (empty when every answer was a 2xx and no socket failed)
load() {
  local name=$1 pids=$2
  shift 2
  local before after
  before=$(cpu_ticks $pids)
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$@" >"$OUT/wrk-$name.txt" 2>&1
  after=$(cpu_ticks $pids)
  L_REQ=$(awk '/requests in/ { print $1 }' "$OUT/wrk-$name.txt")
  L_RPS=$(awk '/^Requests\/sec/ { print $2 }' "$OUT/wrk-$name.txt")
  L_P99=$(awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                             print v * (u == "us" ? 0.001 : u == "s" ? 1000 : 1) }' "$OUT/wrk-$name.txt")
  L_ERR=$(grep -E 'Non-2xx|Socket errors' "$OUT/wrk-$name.txt" | tr -s ' ' | paste -sd ';' || true)
  if [[ -z $L_REQ || $L_REQ -eq 0 ]]; then L_ERR="no requests completed${L_ERR:+; $L_ERR}"; L_REQ=1; fi
  L_CPU=$(awk -v t=$((after - before)) -v hz="$CLK_TCK" -v n="$L_REQ" 'BEGIN { printf "%.3f", t / hz * 1e6 / n }')
  say "  $name: $L_RPS req/s, p99 $L_P99 ms, $L_CPU us CPU per request${L_ERR:+ [$L_ERR]}"
}

# --- references --------------------------------------------------------------------
start_nginx() {  # serves every file in $work/nginx/html, with keep-alive
  local dir=$work/nginx user_line=
  mkdir -p "$dir/html" "$dir/tmp"
  chmod 755 "$dir" "$dir/html"
  [[ $(id -u) -eq 0 ]] && user_line="user nobody nogroup;"
  cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server_tokens off;
  # The cheapest way found to serve files this small: read into a buffer (sendfile with
  # tcp_nopush costs about 40 % more per request here) from a cached open descriptor.
  sendfile off;
  open_file_cache max=16 inactive=600s;
  open_file_cache_valid 600s;
  etag off;
  keepalive_timeout 300s;
  keepalive_requests 100000000;
  types { }
  default_type application/json;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $dir/html;
    add_header Cache-Control no-store;
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  ngx_pid=$!
  for _ in $(seq 200); do
    curl -s -o /dev/null "$NGINX_URL/" && break   # any answer: the worker is up
    kill -0 "$ngx_pid" 2>/dev/null || { say "nginx did not start:"; cat "$dir/error.log" >&2; exit 1; }
    sleep 0.01
  done
  NGINX_PIDS="$ngx_pid $(cat "/proc/$ngx_pid/task/$ngx_pid/children")"
  [[ $NGINX_PIDS == *" "[0-9]* ]] || { say "nginx has no worker:"; cat "$dir/error.log" >&2; exit 1; }
}

stop_nginx() {
  [[ -n $ngx_pid ]] || return 0
  kill "$ngx_pid" 2>/dev/null || true
  wait "$ngx_pid" 2>/dev/null || true
  ngx_pid=
}

# serve_copy NAME PATH: tavlo's answer to PATH, byte for byte, as nginx's file NAME
serve_copy() {
  curl -sf "$URL$2" -o "$work/nginx/html/$1"
  chmod 644 "$work/nginx/html/$1"
  cmp -s "$work/nginx/html/$1" <(curl -sf "$NGINX_URL/$1") || { say "nginx does not serve the copy of $2"; exit 1; }
}

# seed GROUPS ASSIGNMENTS NOTES FORMAT: the body of a POST /import, on stdout
seed() {
  LC_ALL=C awk -v groups="$1" -v assignments="$2" -v notes="$3" -v kind="$4" 'BEGIN {
    printf "{\"groups\":["
    for (g = 0; g < groups; g++) {
      if (kind == "import")
        printf "%s{\"id\":\"custom-%08x-0000-0000-0000-000000000000\",\"name\":\"g%d\",\"startPort\":%d}", g ? "," : "", g, g, 1 + g
      else
        printf "%s{\"id\":\"custom-%08d-0000-0000-0000-000000000000\",\"name\":\"group number %d\",\"code\":\"G%d\",\"startPort\":%d}", g ? "," : "", g, g, g, 10000 + g * 100
    }
    printf "],\"assignments\":{"
    for (a = 0; a < assignments; a++) {
      if (kind == "import")
        printf "%s\"r%d\":\"custom-%08x-0000-0000-0000-000000000000\"", a ? "," : "", a, a % groups
      else
        printf "%s\"tcp:host-%d:%d\":\"custom-%08d-0000-0000-0000-000000000000\"", a ? "," : "", a, 20000 + a, a % groups
    }
    printf "},\"notes\":{"
    for (n = 0; n < notes; n++) {
      if (kind == "import")
        printf "%s\"peer:d%d\":\"note %d\"", n ? "," : "", n, n
      else
        printf "%s\"peer:device-%d\":\"客厅里的第 %d 台设备，放在电视柜上\"", n ? "," : "", n, n
    }
    printf "}}"
  }'
}

# post_import FILE: POST /import; prints the wall time in ms; fails unless 204
post_import() {
  local t
  t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H 'Expect:' -H 'Content-Type: application/json' \
    -X POST --data-binary @"$1" "$URL/import")
  [[ ${t%% *} == 204 ]] || { say "import answered ${t%% *}"; exit 1; }
  awk -v s="${t#* }" 'BEGIN { printf "%.3f", s * 1000 }'
}

# groups_stored: groups in GET /tavlo of the running service
groups_stored() { curl -sf "$URL/tavlo" | grep -o '"startPort"' | wc -l; }

# seeded_service LABEL DIR GROUPS ASSIGNMENTS NOTES: a fresh service holding that seed
seeded_service() {
  start_service "$1" "$2" fresh
  seed "$3" "$4" "$5" seed >"$work/seed-$1.json"
  post_import "$work/seed-$1.json" >/dev/null
  [[ $(groups_stored) -eq $3 ]] || { say "seed of $1 did not store $3 groups"; exit 1; }
}

# The fresh database every write reference starts from: made by the service itself.
template_db() {
  [[ -f $work/template.db ]] && return
  start_service template "$work/template" fresh
  stop_service
  copy_db "$work/template" "$work/template.db"
}

WRITE_CEILING=
WRITE_CEILING_AWAKE=
write_ceiling() {  # sets WRITE_CEILING and WRITE_CEILING_AWAKE (upserts/s), once per run
  [[ -n $WRITE_CEILING ]] && return
  template_db
  local line mode
  for mode in plain awake; do
    copy_db "$work/template" "$work/ceiling.db"
    line=$("$TOOLS/write_ceiling" upsert "$work/ceiling.db" "$SECONDS_EACH" "$NOTE_KEYS" ${mode/plain/})
    say "  write ceiling ($mode): $line"
    line=$(sed -n 's/.*per_second=\([0-9.]*\).*/\1/p' <<<"$line")
    if [[ $mode == plain ]]; then WRITE_CEILING=$line; else WRITE_CEILING_AWAKE=$line; fi
  done
}

# --- results -------------------------------------------------------------------------
ROWS=$work/rows.tsv
: >"$ROWS"
# row KEY WORKLOAD UNIT TAVLO REFERENCE REFERENCE_NAME KIND TARGET [NOTE]
#   KIND: ratio_le, ratio_ge (TAVLO / REFERENCE against TARGET), le (TAVLO <= TARGET),
#         ratio (TAVLO / REFERENCE, no target), report (no reference, no target), aa
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "${9:-}" >>"$ROWS"; }

# --- workloads -------------------------------------------------------------------------
nginx_same_bytes() {  # NAME PATH: nginx's CPU per request for the copy of tavlo's answer
  start_nginx
  serve_copy "$1" "$2"
  load "nginx-$1" "$NGINX_PIDS" "$NGINX_URL/$1"
  stop_nginx
}

run_healthz() {
  say "== GET /healthz"
  start_service healthz "$work/healthz" fresh
  load healthz "$pid" "$URL/healthz"
  local cpu=$L_CPU rps=$L_RPS err=$L_ERR
  nginx_same_bytes healthz /healthz
  row healthz_cpu "GET /healthz, CPU/request" us "$cpu" "$L_CPU" "nginx, same bytes" ratio_le 0.75 \
    "$rps req/s (nginx $L_RPS)${err:+; INVALID: $err}${L_ERR:+; INVALID nginx: $L_ERR}"
  stop_service
}

run_small() {
  say "== GET /tavlo, small store (3 groups, 10 assignments, 5 notes)"
  seeded_service small "$work/small" 3 10 5
  local size
  size=$(curl -sf "$URL/tavlo" | wc -c)
  load tavlo-small "$pid" "$URL/tavlo"
  local cpu=$L_CPU rps=$L_RPS err=$L_ERR
  nginx_same_bytes tavlo-small /tavlo
  row small_cpu "GET /tavlo small ($size B), CPU/request" us "$cpu" "$L_CPU" "nginx, same bytes" ratio_le 1.5 \
    "$rps req/s (nginx $L_RPS)${err:+; INVALID: $err}${L_ERR:+; INVALID nginx: $L_ERR}"
  stop_service
}

large_db() {  # the seeded large store, stopped, copied to $work/large.db
  [[ -f $work/large.db ]] && return
  seeded_service large "$work/large" 50 500 200
  stop_service
  copy_db "$work/large" "$work/large.db"
}

run_large() {
  say "== GET /tavlo, large store (50 groups, 500 assignments, 200 notes)"
  rm -f "$work/large.db"*
  seeded_service large "$work/large" 50 500 200
  local size
  size=$(curl -sf "$URL/tavlo" | wc -c)
  load tavlo-large "$pid" "$URL/tavlo"
  local cpu=$L_CPU rps=$L_RPS err=$L_ERR
  stop_service
  copy_db "$work/large" "$work/large.db"
  copy_db "$work/large" "$work/floor.db"
  local line floor
  line=$("$TOOLS/read_floor" "$work/floor.db" "$SECONDS_EACH")
  say "  read floor: $line"
  floor=$(sed -n 's/.*cpu_us=\([0-9.]*\).*/\1/p' <<<"$line")
  local note=""
  [[ $line == *"rows=50/500/200/0 "* ]] || note="; INVALID: the floor read other rows than the seed's"
  row large_cpu "GET /tavlo large ($size B), CPU/request" us "$cpu" "$floor" "read floor (4 SELECTs)" ratio_le 1.5 \
    "$rps req/s${err:+; INVALID: $err}$note"
}

run_notes() {
  say "== PUT /notes over $NOTE_KEYS keys"
  start_service notes "$work/notes" fresh
  load notes "$pid" -s bench/lua/put_notes.lua "$URL"
  local rps=$L_RPS p99=$L_P99 err=$L_ERR
  stop_service
  write_ceiling
  row notes_rps "PUT /notes, requests/s" "req/s" "$rps" "$WRITE_CEILING" "write ceiling" ratio_ge 0.9 \
    "${err:+INVALID: $err}"
  row notes_p99 "PUT /notes, p99 at $CONNECTIONS connections" ms "$p99" "" "" le 30 "${err:+INVALID: $err}"
  row notes_rps_awake "PUT /notes, requests/s (2)" "req/s" "$rps" "$WRITE_CEILING_AWAKE" \
    "write ceiling, CPUs awake" ratio "" "${err:+INVALID: $err}"
}

run_churn() {
  say "== POST /groups + DELETE /groups/{id}"
  start_service churn "$work/churn" fresh
  load churn "$pid" -s bench/lua/group_churn.lua "$URL"
  local rps=$L_RPS err=$L_ERR
  stop_service
  write_ceiling
  local half
  half=$(awk -v c="$WRITE_CEILING" 'BEGIN { printf "%.1f", c / 2 }')
  row churn_rps "group churn, requests/s" "req/s" "$rps" "$half" "half the write ceiling" ratio_ge 0.85 \
    "${err:+INVALID: $err}"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_import() {
  say "== POST /import of 1,000 groups, 10,000 assignments, 2,000 notes"
  seed 1000 10000 2000 import >"$work/import.json"
  local times=() i t
  for i in $(seq "$IMPORT_RUNS"); do
    start_service import "$work/import" fresh
    t=$(post_import "$work/import.json")
    times+=("$t")
  done
  local stored note=""
  stored=$(groups_stored)
  [[ $stored -eq 1000 ]] || note="INVALID: $stored groups stored"
  stop_service
  copy_db "$work/import" "$work/imported.db"
  template_db
  local refs=() line
  for i in $(seq "$IMPORT_RUNS"); do
    copy_db "$work/template" "$work/import-ref.db"
    line=$("$TOOLS/write_ceiling" import "$work/imported.db" "$work/import-ref.db")
    refs+=("$(sed -n 's/.*ms=\([0-9.]*\).*/\1/p' <<<"$line")")
  done
  [[ $line == *"rows=13000 "* ]] || note="${note:+$note; }INVALID: reference inserted other rows ($line)"
  local tm rm_
  tm=$(printf '%s\n' "${times[@]}" | median)
  rm_=$(printf '%s\n' "${refs[@]}" | median)
  say "  tavlo: ${times[*]} ms; reference: ${refs[*]} ms"
  row import_ms "POST /import ($(wc -c <"$work/import.json") B), time" ms "$tm" "$rm_" \
    "one transaction, prepared" ratio_le 1.5 "median of $IMPORT_RUNS${note:+; $note}"
}

run_startup() {
  say "== idle memory, probe and start-up, on an existing database"
  large_db
  mkdir -p "$work/existing" && chmod 777 "$work/existing"
  copy_db "$work/large" "$work/existing/tavlo.db"
  start_service idle "$work/existing" existing
  local anon rss
  anon=$(status_kb "$pid" RssAnon)
  rss=$(status_kb "$pid" VmRSS)
  say "  idle after one /healthz: RssAnon $anon kB, VmRSS $rss kB"
  row idle_anon "private memory (RssAnon), idle" KiB "$anon" "" "" le 1024
  row idle_rss "RSS (VmRSS), idle" KiB "$rss" "" "" le 4096

  local line status ms note
  line=$(TAVLO_ADDR=127.0.0.1:$PORT "$TOOLS/startup" exit "$STARTS" "$BIN" health)
  say "  tavlo health, service up: $line"
  ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  status=${line##*status=}
  note=""; [[ $status == 0 ]] || note="INVALID: exit status $status, not 0"
  row probe_up "tavlo health, service up" ms "$ms" "" "" report "" "median of $STARTS${note:+; $note}"
  stop_service

  line=$(TAVLO_ADDR=127.0.0.1:$CLOSED_PORT "$TOOLS/startup" exit "$STARTS" "$BIN" health)
  say "  tavlo health, closed port: $line"
  ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  status=${line##*status=}
  note=""; [[ $status == 1 ]] || note="INVALID: exit status $status, not 1"
  row probe_closed "tavlo health, closed port" ms "$ms" "" "" report "" "median of $STARTS${note:+; $note}"

  local floor
  line=$(TAVLO_DB="$work/existing/tavlo.db" TAVLO_ADDR=127.0.0.1:$PORT "$TOOLS/startup" accept "$PORT" "$STARTS" "$BIN")
  say "  start-up: $line"
  ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  line=$("$TOOLS/startup" accept "$PORT" "$STARTS" "$TOOLS/startup" listen "$PORT")
  say "  start-up of a C program that only listens: $line"
  floor=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  row startup "start-up, exec to accepting" ms "$ms" "$floor" "C program that listens" le 6 "median of $STARTS"
}

run_allocs() {
  say "== heap allocations per request (alloc_count.so preloaded, one kept-alive connection)"
  local counts=$work/alloc-counts preload=(LD_PRELOAD="$TOOLS/alloc_count.so" TAVLO_ALLOC_COUNT_FILE="$work/alloc-counts")
  start_service allocs "$work/allocs" fresh "${preload[@]}"
  seed 3 10 5 seed >"$work/seed-allocs.json"
  post_import "$work/seed-allocs.json" >/dev/null
  [[ -s $counts ]] || { say "alloc_count.so did not map its counters"; exit 1; }
  local line per
  line=$("$TOOLS/seqget" "$PORT" /healthz "$ALLOC_REQUESTS" "$counts")
  say "  /healthz: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_healthz "GET /healthz, allocations/request" allocs "$per" "" "" le 2 \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  line=$("$TOOLS/seqget" "$PORT" /tavlo "$ALLOC_REQUESTS" "$counts")
  say "  /tavlo small: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_small "GET /tavlo small, allocations/request" allocs "$per" "" "" report "" \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  large_db
  rm -f "$counts"
  mkdir -p "$work/allocs-large" && chmod 777 "$work/allocs-large"
  copy_db "$work/large" "$work/allocs-large/tavlo.db"
  start_service allocs "$work/allocs-large" existing "${preload[@]}"
  line=$("$TOOLS/seqget" "$PORT" /tavlo $((ALLOC_REQUESTS / 10)) "$counts")
  say "  /tavlo large: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_large "GET /tavlo large, allocations/request" allocs "$per" "" "" report "" \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  stop_service
}

# The A/A check: each figure twice in a row, same binary, same settings.
run_aa() {
  say "== A/A: each figure measured twice"
  local a b
  aa_row() { row "aa_$1" "A/A $2" "$3" "$5" "$4" "first run" aa ""; }
  start_service healthz "$work/healthz" fresh
  load aa-healthz-1 "$pid" "$URL/healthz"; a=$L_CPU
  load aa-healthz-2 "$pid" "$URL/healthz"; b=$L_CPU
  aa_row healthz "GET /healthz, CPU/request" us "$a" "$b"
  start_nginx
  serve_copy healthz /healthz
  stop_service
  load aa-nginx-1 "$NGINX_PIDS" "$NGINX_URL/healthz"; a=$L_CPU
  load aa-nginx-2 "$NGINX_PIDS" "$NGINX_URL/healthz"; b=$L_CPU
  aa_row nginx "nginx /healthz copy, CPU/request" us "$a" "$b"
  stop_nginx
  seeded_service small "$work/small" 3 10 5
  load aa-small-1 "$pid" "$URL/tavlo"; a=$L_CPU
  load aa-small-2 "$pid" "$URL/tavlo"; b=$L_CPU
  aa_row small "GET /tavlo small, CPU/request" us "$a" "$b"
  seeded_service large "$work/large" 50 500 200
  load aa-large-1 "$pid" "$URL/tavlo"; a=$L_CPU
  load aa-large-2 "$pid" "$URL/tavlo"; b=$L_CPU
  aa_row large "GET /tavlo large, CPU/request" us "$a" "$b"
  stop_service
  copy_db "$work/large" "$work/floor.db"
  a=$("$TOOLS/read_floor" "$work/floor.db" "$SECONDS_EACH" | sed -n 's/.*cpu_us=\([0-9.]*\).*/\1/p')
  b=$("$TOOLS/read_floor" "$work/floor.db" "$SECONDS_EACH" | sed -n 's/.*cpu_us=\([0-9.]*\).*/\1/p')
  aa_row floor "read floor, CPU/snapshot" us "$a" "$b"
  start_service notes "$work/notes" fresh
  load aa-notes-1 "$pid" -s bench/lua/put_notes.lua "$URL"; a=$L_RPS
  load aa-notes-2 "$pid" -s bench/lua/put_notes.lua "$URL"; b=$L_RPS
  aa_row notes "PUT /notes, requests/s" "req/s" "$a" "$b"
  stop_service
  local c
  write_ceiling; a=$WRITE_CEILING; c=$WRITE_CEILING_AWAKE
  WRITE_CEILING=; write_ceiling; b=$WRITE_CEILING
  aa_row ceiling "write ceiling, upserts/s" "upserts/s" "$a" "$b"
  aa_row ceiling_awake "write ceiling, CPUs awake, upserts/s" "upserts/s" "$c" "$WRITE_CEILING_AWAKE"
}

# --- the run -----------------------------------------------------------------------------
started_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/pid"
"$TOOLS/rss_sampler" "$work/pid" "$work/memory" 50 &
sampler_pid=$!

for w in "${WANTED[@]}"; do "run_$w"; done
stop_service

kill "$sampler_pid"
wait "$sampler_pid" || true
sampler_pid=
memory=$(cat "$work/memory")
peak=$(sed -n 's/.*peak_rss_anon_kb=\([0-9]*\).*/\1/p' <<<"$memory")
say "memory sampler: $memory"
if [[ " ${WANTED[*]} " != " aa " ]]; then
  row peak_anon "private memory (RssAnon), peak" KiB "$peak" "" "" le 6144 \
    "sampled every 50 ms: ${memory//peak_/}"
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[[ -z $(git status --porcelain -- src CMakeLists.txt 2>/dev/null) ]] || commit="$commit+changes"
header="tavlo $commit, $started_at, $(nproc) CPUs, wrk ${THREADS}x$CONNECTIONS for $DURATION, load average $load_before -> $load_after"

# The table, and the same figures as JSON.
LC_ALL=C awk -F'\t' -v header="$header" -v json="$OUT/result.json" -v duration="$DURATION" \
  -v threads="$THREADS" -v connections="$CONNECTIONS" -v commit="$commit" -v started="$started_at" \
  -v load_before="$load_before" -v load_after="$load_after" '
function num(v) {
  if (v == "") return "-"
  v += 0
  return v >= 1000 ? sprintf("%.0f", v) : v >= 100 ? sprintf("%.1f", v) : v >= 10 ? sprintf("%.2f", v) : sprintf("%.3f", v)
}
function q(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return "\"" s "\"" }
function jnum(v) { return v == "" ? "null" : v + 0 }
BEGIN {
  printf "%s\n\n", header
  fmt = "%-42s %13s  %-42s %6s %9s  %s\n"
  printf fmt, "workload", "tavlo", "reference", "ratio", "target", "result"
  printf fmt, "--------", "-----", "---------", "-----", "------", "------"
  printf "{\n  \"commit\": %s,\n  \"started\": %s,\n  \"duration\": %s,\n  \"wrk_threads\": %d,\n  \"wrk_connections\": %d,\n  \"load_average_before\": %s,\n  \"load_average_after\": %s,\n  \"rows\": [", q(commit), q(started), q(duration), threads, connections, q(load_before), q(load_after) >json
}
{
  key = $1; name = $2; unit = $3; t = $4; r = $5; rname = $6; kind = $7; target = $8; note = $9
  ratio = ""
  if ((kind ~ /^ratio/ || kind == "aa") && r + 0 > 0) ratio = sprintf("%.3f", t / r)
  if (kind == "ratio_le") { goal = "<= " target "x"; met = ratio != "" && ratio + 0 <= target + 0 }
  else if (kind == "ratio_ge") { goal = ">= " target "x"; met = ratio != "" && ratio + 0 >= target + 0 }
  else if (kind == "le") { goal = "<= " target; met = t != "" && t + 0 <= target + 0 }
  else { goal = "-"; met = -1 }
  result = met == -1 ? "reported" : met ? "met" : "MISSED"
  if (kind == "aa") result = ratio == "" ? "-" : sprintf("second/first %+.1f%%", (ratio - 1) * 100)
  if (note ~ /INVALID/) { result = "INVALID"; met = -2 }
  tv = num(t) " " unit
  rv = r == "" ? "-" : num(r) " " unit " (" rname ")"
  printf fmt, name, tv, rv, (ratio == "" ? "-" : sprintf("%.2f", ratio)), goal, result (note == "" ? "" : "  " note)
  printf "%s\n    {\"key\": %s, \"workload\": %s, \"unit\": %s, \"tavlo\": %s, \"reference\": %s, \"reference_name\": %s, \"ratio\": %s, \"kind\": %s, \"target\": %s, \"result\": %s, \"note\": %s}", (NR > 1 ? "," : ""), q(key), q(name), q(unit), jnum(t), jnum(r), q(rname), jnum(ratio), q(kind), jnum(target), q(result), q(note) >json
}
END { printf "\n  ]\n}\n" >json }
' "$ROWS" | tee "$OUT/result.txt"
say ""
say "written: $OUT/result.txt, $OUT/result.json (wrk outputs: $OUT/wrk-*.txt)"
