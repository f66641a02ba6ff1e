#!/usr/bin/env bash
# make bench: every workload against tavlo (Release build) and against its reference,
# in the same run, on loopback; one table of figures, references, ratios and targets,
# and build/bench/result.json. See bench/README.md.
#
# Usage: bench/run.sh [workload...]
#   workloads: healthz small large committing rebuilt notes churn import startup allocs huge slow
#              polled (default: all of them)
#              aa: the A/A check (each figure measured twice in a row; not in the default set)
# Settings (environment, or make variables: make bench DURATION=3s):
#   DURATION=10s      measured time of each side of each workload (whole seconds or minutes)
#   SLICES=10         each side runs in that many slices, alternating with the other's
#   THREADS=2 CONNECTIONS=64   wrk
#   IMPORT_RUNS=5 STARTS=20 ALLOC_REQUESTS=2000
#   SYNC_DELAY_MS=20  the slow disk: milliseconds added to every sync (sync_delay.so)
#   STORM=60s         the slow disk's write storm: 16 writers, across checkpoints
#   POLL=20s          each run of the write latency under polling readers (and the pauses)
#   PORT=N            first of three loopback ports (tavlo, nginx, a closed one);
#                     default: the first free three from 28180 on
#   TAVLO_BIN=path    measure this binary instead of building build/release/tavlo
#   KEEP_WORK=1       keep the temporary folder (databases, logs)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

DURATION=${DURATION:-10s}
SLICES=${SLICES:-10}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-64}
IMPORT_RUNS=${IMPORT_RUNS:-5}
STARTS=${STARTS:-20}
ALLOC_REQUESTS=${ALLOC_REQUESTS:-2000}
SYNC_DELAY_MS=${SYNC_DELAY_MS:-20}
STORM=${STORM:-60s}
POLL=${POLL:-20s}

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

seconds_of() {
  case $1 in
    *s) echo "${1%s}" ;;
    *m) echo $((${1%m} * 60)) ;;
    *) echo "$1" ;;
  esac
}
SECONDS_EACH=$(seconds_of "$DURATION")
STORM_S=$(seconds_of "$STORM")
POLL_S=$(seconds_of "$POLL")
[[ $SECONDS_EACH =~ ^[0-9]+$ && $SECONDS_EACH -gt 0 && $SLICES =~ ^[0-9]+$ && $SLICES -gt 0 &&
   $STORM_S =~ ^[0-9]+$ && $STORM_S -gt 0 && $POLL_S =~ ^[0-9]+$ && $POLL_S -gt 0 && $SYNC_DELAY_MS =~ ^[0-9]+$ ]] ||
  { echo "DURATION, STORM and POLL must be whole seconds (10s) or minutes (1m), SLICES a count, SYNC_DELAY_MS ms" >&2; exit 2; }
SLICE_S=$((SECONDS_EACH / SLICES))
((SLICE_S >= 1)) || SLICE_S=1

ALL=(healthz small large committing rebuilt notes churn import startup allocs huge slow polled)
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
$CC "${CFLAGS[@]}" -o "$TOOLS/write_ceiling" bench/write_ceiling.c -lsqlite3
$CC "${CFLAGS[@]}" -o "$TOOLS/startup" bench/startup.c
$CC "${CFLAGS[@]}" -o "$TOOLS/seqget" bench/seqget.c
$CC "${CFLAGS[@]}" -o "$TOOLS/rss_sampler" bench/rss_sampler.c
$CC "${CFLAGS[@]}" -fPIC -shared -o "$TOOLS/alloc_count.so" bench/alloc_count.c -ldl
$CC "${CFLAGS[@]}" -fPIC -shared -o "$TOOLS/sync_delay.so" bench/sync_delay.c -ldl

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
  [[ ${POLLED_DIR:-} != /dev/shm/* ]] || rm -rf "$POLLED_DIR"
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

# Paired measurements: a workload and its reference run in alternating slices of SLICE_S
# seconds, SLICES of each, so both meet the same moments of a shared machine (a disk
# whose fsync time changes tenfold within minutes, builds coming and going). Each slice
# adds to its side's totals; totals NAME turns them into figures.
declare -A T_REQ T_TICKS T_SECS T_P99 T_ERR T_UNITS

# wrk_slice NAME "PIDS" WRK-ARGS...: one wrk slice; CPU time over PIDS
wrk_slice() {
  local name=$1 pids=$2
  shift 2
  local before after p out=$work/wrk.out
  before=$(cpu_ticks $pids)
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SLICE_S}s" --latency "$@" >"$out" 2>&1
  for p in $pids; do
    [[ -e /proc/$p/stat ]] && continue
    say "the server (pid $p) died during $name; its log:"; tail -20 "$work/service.log" >&2; exit 1
  done
  after=$(cpu_ticks $pids)
  cat "$out" >>"$OUT/wrk-$name.txt"
  local req secs p99 err
  req=$(awk '/requests in/ { print $1 }' "$out")
  secs=$(awk '/requests in/ { v = $4; sub(/,$/, "", v); u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                              print v * (u == "ms" ? 0.001 : u == "m" ? 60 : 1) }' "$out")
  p99=$(awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                           print v * (u == "us" ? 0.001 : u == "s" ? 1000 : 1) }' "$out")
  err=$(grep -E 'Non-2xx|Socket errors' "$out" | tr -s ' ' | paste -sd ';' || true)
  [[ -n $req && $req -gt 0 ]] || err="no requests completed${err:+; $err}"
  T_REQ[$name]=$((${T_REQ[$name]:-0} + ${req:-0}))
  T_TICKS[$name]=$((${T_TICKS[$name]:-0} + after - before))
  T_SECS[$name]=$(awk -v a="${T_SECS[$name]:-0}" -v b="${secs:-0}" 'BEGIN { print a + b }')
  T_P99[$name]="${T_P99[$name]:-} ${p99:-0}"
  [[ -z $err ]] || T_ERR[$name]="${T_ERR[$name]:+${T_ERR[$name]}; }$err"
}

# warm_up WRK-ARGS...: one uncounted second of wrk (connections, caches, allocator)
warm_up() { wrk -t"$THREADS" -c"$CONNECTIONS" -d1s "$@" >/dev/null 2>&1; }

# drain: waits until the service has answered everything a wrk slice left in flight (a
# write queued behind them on the store's thread), so a reference slice never shares
# the disk with the tail of a tavlo slice
drain() {
  curl -sf -o /dev/null -X PUT -H 'Content-Type: application/json' \
    -d "{\"key\":\"peer:bench-drain\",\"text\":\"$RANDOM\"}" "$URL/notes" ||
    { say "the service did not answer after a slice"; exit 1; }
}

# totals NAME: sets S_REQ, S_RPS, S_CPU (us per request), S_P99 (ms, the worst slice's),
# S_P99S (every slice's) and S_ERR from the slices of NAME
totals() {
  local name=$1
  S_REQ=${T_REQ[$name]:-0}
  S_RPS=$(awk -v n="$S_REQ" -v t="${T_SECS[$name]:-0}" 'BEGIN { printf "%.1f", (t > 0 ? n / t : 0) }')
  S_CPU=$(awk -v t="${T_TICKS[$name]:-0}" -v hz="$CLK_TCK" -v n="$S_REQ" 'BEGIN { printf "%.3f", (n > 0 ? t / hz * 1e6 / n : 0) }')
  S_P99S=$(tr ' ' '\n' <<<"${T_P99[$name]:-}" | sed '/^$/d' | paste -sd/)
  S_P99=$(tr ' ' '\n' <<<"${T_P99[$name]:-}" | sed '/^$/d' | sort -g | tail -1)
  S_ERR=${T_ERR[$name]:-}
  say "  $name: $S_REQ requests, $S_RPS req/s, $S_CPU us CPU per request, p99 per slice $S_P99S ms${S_ERR:+ [$S_ERR]}"
}

# ceiling_slice NAME DB: one slice of the write ceiling on DB; adds upserts and seconds
ceiling_slice() {
  local line
  line=$("$TOOLS/write_ceiling" upsert "$2" "$SLICE_S" "$NOTE_KEYS")
  T_REQ[$1]=$((${T_REQ[$1]:-0} + $(sed -n 's/.*upserts=\([0-9]*\).*/\1/p' <<<"$line")))
  T_SECS[$1]=$(awk -v a="${T_SECS[$1]:-0}" -v b="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")" 'BEGIN { print a + b }')
}

# floor_slice NAME DB: one slice of the read floor on DB; adds snapshots and CPU time
FLOOR_ROWS=
floor_slice() {
  local line n us
  line=$("$TOOLS/read_floor" "$2" "$SLICE_S")
  n=$(sed -n 's/.*snapshots=\([0-9]*\).*/\1/p' <<<"$line")
  us=$(sed -n 's/.*cpu_us=\([0-9.]*\).*/\1/p' <<<"$line")
  FLOOR_ROWS=$(sed -n 's/.*rows=\([0-9/]*\).*/\1/p' <<<"$line")
  T_REQ[$1]=$((${T_REQ[$1]:-0} + n))
  T_UNITS[$1]=$(awk -v a="${T_UNITS[$1]:-0}" -v n="$n" -v us="$us" 'BEGIN { print a + n * us }')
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
        printf "%s{\"id\":\"custom-%08d-0000-0000-0000-000000000000\",\"name\":\"group number %d\",\"code\":\"G%d\",\"startPort\":%d}", g ? "," : "", g, g, g, 10000 + g * 100 % 50000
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

# --- results -------------------------------------------------------------------------
ROWS=$work/rows.tsv
: >"$ROWS"
# row KEY WORKLOAD UNIT TAVLO REFERENCE REFERENCE_NAME KIND TARGET [NOTE]
#   KIND: ratio_le, ratio_ge (TAVLO / REFERENCE against TARGET), le (TAVLO <= TARGET), ge,
#         ratio (TAVLO / REFERENCE, no target), report (no reference, no target), aa
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "${9:-}" >>"$ROWS"; }

# --- workloads -------------------------------------------------------------------------
# wrk_pair A "A_PIDS" A_URL B "B_PIDS" B_URL: SLICES alternating GET slices of A and B
wrk_pair() {
  local i
  rm -f "$OUT/wrk-$1.txt" "$OUT/wrk-$4.txt"
  warm_up "$3"
  warm_up "$6"
  for i in $(seq "$SLICES"); do
    wrk_slice "$1" "$2" "$3"
    wrk_slice "$4" "$5" "$6"
  done
}

# tavlo_vs_nginx KEY WORKLOAD PATH TARGET: tavlo's GET PATH against nginx serving its copy
tavlo_vs_nginx() {
  local key=$1 name=$2 path=$3 target=$4 cpu rps err
  start_nginx
  serve_copy "$key" "$path"
  wrk_pair "tavlo-$key" "$pid" "$URL$path" "nginx-$key" "$NGINX_PIDS" "$NGINX_URL/$key"
  stop_nginx
  totals "tavlo-$key"; cpu=$S_CPU rps=$S_RPS err=$S_ERR
  totals "nginx-$key"
  row "${key}_cpu" "$name, CPU/request" us "$cpu" "$S_CPU" "nginx, same bytes" ratio_le "$target" \
    "$rps req/s (nginx $S_RPS)${err:+; INVALID: $err}${S_ERR:+; INVALID nginx: $S_ERR}"
}

run_healthz() {
  say "== GET /healthz"
  start_service healthz "$work/healthz" fresh
  tavlo_vs_nginx healthz "GET /healthz" /healthz 0.75
  stop_service
}

run_small() {
  say "== GET /tavlo, small store (3 groups, 10 assignments, 5 notes)"
  seeded_service small "$work/small" 3 10 5
  tavlo_vs_nginx small "GET /tavlo small ($(curl -sf "$URL/tavlo" | wc -c) B)" /tavlo 1.2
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
  large_db
  start_service large "$work/large" existing
  tavlo_vs_nginx large "GET /tavlo large ($(curl -sf "$URL/tavlo" | wc -c) B)" /tavlo 1.2
  stop_service
}

# paced_writer SECONDS: one connection of paced_note.lua (about 10 commits a second) in
# the background, as paced_pid; its wrk output is added to $work/paced.txt
paced_writer() {
  wrk -t1 -c1 -d"${1}s" -s bench/lua/paced_note.lua "$URL" -- "$RANDOM" 100 >>"$work/paced.txt" 2>&1 &
  paced_pid=$!
}
paced_commits() { awk '/requests in/ { n += $1 } END { print n + 0 }' "$work/paced.txt"; }

# The small and the large store's GET /tavlo while a writer commits about 10 times a
# second beside the readers, so that the answer is read anew after each commit; nginx
# serves the answer as it was before the first of those commits.
run_committing() {
  say "== GET /tavlo with a writer committing about 10 times a second"
  local key i cpu rps err commits
  for key in small large; do
    if [[ $key == small ]]; then
      seeded_service committing "$work/committing" 3 10 5
    else
      large_db
      mkdir -p "$work/committing" && chmod 777 "$work/committing"
      copy_db "$work/large" "$work/committing/tavlo.db"
      start_service committing "$work/committing" existing
    fi
    start_nginx
    serve_copy "committing-$key" /tavlo
    rm -f "$OUT/wrk-tavlo-committing-$key.txt" "$OUT/wrk-nginx-committing-$key.txt"
    : >"$work/paced.txt"
    warm_up "$URL/tavlo"
    warm_up "$NGINX_URL/committing-$key"
    for i in $(seq "$SLICES"); do
      paced_writer "$SLICE_S"
      wrk_slice "tavlo-committing-$key" "$pid" "$URL/tavlo"
      wait "$paced_pid"
      wrk_slice "nginx-committing-$key" "$NGINX_PIDS" "$NGINX_URL/committing-$key"
    done
    stop_nginx
    stop_service
    commits=$(paced_commits)
    totals "tavlo-committing-$key"; cpu=$S_CPU rps=$S_RPS err=$S_ERR
    totals "nginx-committing-$key"
    row "committing_${key}_cpu" "GET /tavlo $key, 10 commits/s beside, CPU/request" us "$cpu" "$S_CPU" \
      "nginx, same bytes" ratio "" \
      "$rps req/s (nginx $S_RPS); $commits commits in $((SLICES * SLICE_S)) s${err:+; INVALID: $err}${S_ERR:+; INVALID nginx: $S_ERR}"
  done
}

# What a GET /tavlo costs when a commit came right before it, against the read floor: on
# one connection a PUT and a GET in turn, alternating with slices of the PUTs alone,
# whose CPU per write is taken off the pairs'.
run_rebuilt() {
  say "== GET /tavlo large right after each commit (one connection), against the read floor"
  large_db
  mkdir -p "$work/rebuilt" && chmod 777 "$work/rebuilt"
  copy_db "$work/large" "$work/rebuilt/tavlo.db"
  copy_db "$work/large" "$work/floor.db"
  start_service rebuilt "$work/rebuilt" existing
  local THREADS=1 CONNECTIONS=1 lua=bench/lua/write_then_read.lua i note=""
  rm -f "$OUT/wrk-rebuilt-pairs.txt" "$OUT/wrk-rebuilt-writes.txt"
  warm_up -s "$lua" "$URL" -- "warm-$RANDOM"
  for i in $(seq "$SLICES"); do
    wrk_slice rebuilt-pairs "$pid" -s "$lua" "$URL" -- "p$i-$RANDOM"
    wrk_slice rebuilt-writes "$pid" -s "$lua" "$URL" -- "w$i-$RANDOM" writes
    floor_slice rebuilt-floor "$work/floor.db"
  done
  stop_service
  totals rebuilt-pairs; local pair=$S_CPU rps=$S_RPS err=$S_ERR
  totals rebuilt-writes; local write=$S_CPU werr=$S_ERR
  local get floor
  get=$(awk -v p="$pair" -v w="$write" 'BEGIN { printf "%.3f", 2 * p - w }')
  floor=$(awk -v us="${T_UNITS[rebuilt-floor]}" -v n="${T_REQ[rebuilt-floor]}" 'BEGIN { printf "%.3f", us / n }')
  say "  read floor: ${T_REQ[rebuilt-floor]} snapshots of $FLOOR_ROWS rows, $floor us CPU per snapshot"
  [[ $FLOOR_ROWS == 50/500/200/0 ]] || note="; INVALID: the floor read $FLOOR_ROWS rows, not the seed's"
  row rebuilt_cpu "GET /tavlo large after each commit, CPU/request" us "$get" "$floor" "read floor (4 SELECTs)" \
    ratio_le 1.5 "a PUT and a GET $(awk -v p="$pair" 'BEGIN { printf "%.1f", 2 * p }') us, a PUT alone $write us; $rps req/s${err:+; INVALID: $err}${werr:+; INVALID: $werr}$note"
}

# writes_vs_ceiling NAME LUA: tavlo under wrk with LUA, alternating with the write ceiling
writes_vs_ceiling() {
  local name=$1 lua=$2 i
  template_db
  copy_db "$work/template" "$work/ceiling-$name.db"
  start_service "$name" "$work/$name" fresh
  rm -f "$OUT/wrk-$name.txt"
  warm_up -s "$lua" "$URL" -- "warm-$RANDOM"
  drain
  "$TOOLS/write_ceiling" upsert "$work/ceiling-$name.db" 1 "$NOTE_KEYS" >/dev/null
  for i in $(seq "$SLICES"); do
    wrk_slice "$name" "$pid" -s "$lua" "$URL" -- "$i-$RANDOM"
    drain
    ceiling_slice "ceiling-$name" "$work/ceiling-$name.db"
  done
  stop_service
  CEILING=$(awk -v n="${T_REQ[ceiling-$name]}" -v t="${T_SECS[ceiling-$name]}" 'BEGIN { printf "%.1f", n / t }')
  say "  write ceiling: ${T_REQ[ceiling-$name]} upserts, $CEILING upserts/s"
  totals "$name"
}

run_notes() {
  say "== PUT /notes over $NOTE_KEYS keys"
  writes_vs_ceiling notes bench/lua/put_notes.lua
  row notes_rps "PUT /notes, requests/s" "req/s" "$S_RPS" "$CEILING" "write ceiling" ratio_ge 0.9 \
    "${S_ERR:+INVALID: $S_ERR}"
  row notes_p99 "PUT /notes, p99 at $CONNECTIONS connections" ms "$S_P99" "" "" le 30 \
    "worst of $SLICES slices ($S_P99S)${S_ERR:+; INVALID: $S_ERR}"
}

run_churn() {
  say "== POST /groups + DELETE /groups/{id}"
  writes_vs_ceiling churn bench/lua/group_churn.lua
  local half
  half=$(awk -v c="$CEILING" 'BEGIN { printf "%.1f", c / 2 }')
  row churn_rps "group churn, requests/s" "req/s" "$S_RPS" "$half" "half the write ceiling" ratio_ge 0.85 \
    "$(grep -h 'churn answers' "$OUT/wrk-churn.txt" | awk '{ c += $3; d += $5; o += $7 } END { printf "%d created, %d deleted, %d other", c, d, o }')${S_ERR:+; INVALID: $S_ERR}"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_import() {
  say "== POST /import of 1,000 groups, 10,000 assignments, 2,000 notes"
  seed 1000 10000 2000 import >"$work/import.json"
  template_db
  # One import first, untimed: its store is where the reference takes its rows from.
  start_service import "$work/import" fresh
  post_import "$work/import.json" >/dev/null
  local stored note=""
  stored=$(groups_stored)
  [[ $stored -eq 1000 ]] || note="INVALID: $stored groups stored"
  stop_service
  copy_db "$work/import" "$work/imported.db"
  local times=() refs=() i line
  for i in $(seq "$IMPORT_RUNS"); do
    start_service import "$work/import" fresh
    times+=("$(post_import "$work/import.json")")
    stop_service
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

# probe_row KEY LABEL PORT STATUS: tavlo health timed over $STARTS runs against PORT,
# each of which must exit with STATUS
probe_row() {
  local key=$1 label=$2 port=$3 expected=$4 line ms status note=""
  line=$(TAVLO_ADDR=127.0.0.1:$port "$TOOLS/startup" exit "$STARTS" "$BIN" health)
  say "  $label: $line"
  ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  status=${line##*status=}
  [[ $status == "$expected" ]] || note="INVALID: exit status $status, not $expected"
  row "$key" "$label" ms "$ms" "" "" report "" "median of $STARTS${note:+; $note}"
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

  probe_row probe_up "tavlo health, service up" "$PORT" 0
  stop_service
  probe_row probe_closed "tavlo health, closed port" "$CLOSED_PORT" 1

  local line ms floor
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
  local named="tavlo-nas.home.arpa:$PORT"
  line=$("$TOOLS/seqget" "$PORT" /healthz "$ALLOC_REQUESTS" "$counts" "$named" "http://$named")
  say "  /healthz with a browser's Host, Origin and Sec-Fetch-Site: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_healthz_named "GET /healthz by name, with Origin, allocations/request" allocs "$per" "" "" le 2 \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  line=$("$TOOLS/seqget" "$PORT" /tavlo "$ALLOC_REQUESTS" "$counts")
  say "  /tavlo small: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_small "GET /tavlo small, allocations/request" allocs "$per" "" "" le 2 \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  large_db
  rm -f "$counts"
  mkdir -p "$work/allocs-large" && chmod 777 "$work/allocs-large"
  copy_db "$work/large" "$work/allocs-large/tavlo.db"
  start_service allocs "$work/allocs-large" existing "${preload[@]}"
  line=$("$TOOLS/seqget" "$PORT" /tavlo $((ALLOC_REQUESTS / 10)) "$counts")
  say "  /tavlo large: $line"
  per=$(sed -n 's/.*allocations_per_request=\([0-9.]*\).*/\1/p' <<<"$line")
  row allocs_large "GET /tavlo large, allocations/request" allocs "$per" "" "" le 2 \
    "$(sed -n 's/.*bytes_per_request=\([0-9.]*\).*/\1/p' <<<"$line") B/request"
  stop_service
}

# The peak private memory with a state of about 1 MB, read on every connection while a
# writer commits about 10 times a second; a sampler of its own, so that the run's peak
# row stays that of the other workloads.
run_huge() {
  say "== private memory with a state of about 1 MB"
  start_service huge "$work/huge" fresh
  : >"$work/pid"   # neither the run's sampler nor this one sees the seed's import
  seed 900 9000 3900 seed >"$work/seed-huge.json"
  post_import "$work/seed-huge.json" >/dev/null
  [[ $(groups_stored) -eq 900 ]] || { say "seed of huge did not store 900 groups"; exit 1; }
  echo "$pid huge" >"$work/pid-huge"
  local size sampler commits memory
  size=$(curl -sf "$URL/tavlo" | wc -c)
  "$TOOLS/rss_sampler" "$work/pid-huge" "$work/memory-huge" 20 &
  sampler=$!
  : >"$work/paced.txt"
  paced_writer "$SECONDS_EACH"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_EACH}s" "$URL/tavlo" >"$OUT/wrk-huge.txt" 2>&1
  wait "$paced_pid"
  kill "$sampler"
  wait "$sampler" || true
  stop_service
  commits=$(paced_commits)
  memory=$(cat "$work/memory-huge")
  say "  $size B state: $memory; $(wrk_rps "$OUT/wrk-huge.txt") req/s, $commits commits"
  row huge_peak "private memory (RssAnon), peak, $size B state" KiB \
    "$(sed -n 's/.*peak_rss_anon_kb=\([0-9]*\).*/\1/p' <<<"$memory")" "" "" report "" \
    "GET /tavlo on $CONNECTIONS connections, $(wrk_rps "$OUT/wrk-huge.txt") req/s, $commits commits in ${SECONDS_EACH}s$(invalid "$OUT/wrk-huge.txt")"
}

# --- the slow disk ---------------------------------------------------------------------
# wrk_ms FILE PERCENT: wrk's latency at that percentile (--latency), in ms
wrk_ms() {
  awk -v p="$2%" '$1 == p { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                            print v * (u == "us" ? 0.001 : u == "s" ? 1000 : u == "m" ? 60000 : 1) }' "$1"
}
wrk_rps() { awk '/^Requests\/sec/ { print $2 }' "$1"; }
wrk_err() { grep -E 'Non-2xx|Socket errors' "$1" | tr -s ' ' | paste -sd ';' || true; }

# slow_run NAME WRITERS READER SECONDS: WRITERS connections of PUT /notes and, when READER
# is 1, one connection of GET /tavlo beside them, for SECONDS; wrk's outputs in
# $work/NAME-writes.txt and $work/NAME-reads.txt
slow_run() {
  local name=$1 writers=$2 reader=$3 secs=$4 rpid=
  rm -f "$work/$name-writes.txt" "$work/$name-reads.txt"
  if ((reader)); then
    wrk -t1 -c1 -d"${secs}s" --latency "$URL/tavlo" >"$work/$name-reads.txt" 2>&1 &
    rpid=$!
  fi
  if ((writers)); then
    wrk -t$((writers < 2 ? 1 : 2)) -c"$writers" -d"${secs}s" --latency -s bench/lua/put_notes.lua "$URL" \
      -- "$name-$RANDOM" >"$work/$name-writes.txt" 2>&1
  fi
  [[ -z $rpid ]] || wait "$rpid"
  [[ -e /proc/$pid/stat ]] || { say "the server died during $name; its log:"; tail -20 "$work/service.log" >&2; exit 1; }
  cat "$work/$name"-*.txt >>"$OUT/wrk-slow.txt"
  drain
  if ((writers)); then
    say "  $name writes: $(wrk_rps "$work/$name-writes.txt") req/s, p99 $(wrk_ms "$work/$name-writes.txt" 99) ms $(wrk_err "$work/$name-writes.txt")"
  fi
  if ((reader)); then
    say "  $name reads: p50 $(wrk_ms "$work/$name-reads.txt" 50) ms, p99 $(wrk_ms "$work/$name-reads.txt" 99) ms $(wrk_err "$work/$name-reads.txt")"
  fi
}

# invalid FILE...: "; INVALID: ..." when wrk saw errors in any of the files
invalid() {
  local f e out=""
  for f; do
    e=$(wrk_err "$f")
    [[ -z $e ]] || out="$out; INVALID: $e"
  done
  printf '%s' "$out"
}

run_slow() {
  say "== the slow disk: every sync takes $SYNC_DELAY_MS ms more (sync_delay.so preloaded)"
  local shim=(LD_PRELOAD="$TOOLS/sync_delay.so" TAVLO_SYNC_DELAY_MS="$SYNC_DELAY_MS") d=$SECONDS_EACH
  local bound=$((3 * SYNC_DELAY_MS + 10)) n line
  # The reference: one commit (one sync) per write, the plain upsert loop on the same disk.
  template_db
  copy_db "$work/template" "$work/ceiling-slow.db"
  line=$(env "${shim[@]}" "$TOOLS/write_ceiling" upsert "$work/ceiling-slow.db" "$d" "$NOTE_KEYS")
  local ceiling
  ceiling=$(sed -n 's/.*per_second=\([0-9.]*\).*/\1/p' <<<"$line")
  say "  write ceiling on the slow disk: $line"

  start_service slow "$work/slow" fresh "${shim[@]}"
  seed 3 10 5 seed >"$work/seed-slow.json"
  post_import "$work/seed-slow.json" >/dev/null
  rm -f "$OUT/wrk-slow.txt"
  warm_up "$URL/tavlo"
  slow_run idle 0 1 "$d"
  row slow_idle_p50 "slow disk: GET /tavlo idle, p50" ms "$(wrk_ms "$work/idle-reads.txt" 50)" "" "" report "" \
    "$(wrk_rps "$work/idle-reads.txt") req/s$(invalid "$work/idle-reads.txt")"
  row slow_idle_p99 "slow disk: GET /tavlo idle, p99" ms "$(wrk_ms "$work/idle-reads.txt" 99)" "" "" report ""
  for n in 4 1 16; do
    slow_run "w$n" "$n" 0 "$d"
    slow_run "w$n-r" "$n" 1 "$d"
    row "slow_w${n}_rps" "slow disk: $n writer(s), writes/s" "req/s" "$(wrk_rps "$work/w$n-writes.txt")" "$ceiling" \
      "a commit per write" ratio "" "p99 $(wrk_ms "$work/w$n-writes.txt" 99) ms$(invalid "$work/w$n-writes.txt")"
    row "slow_w${n}_reader_rps" "slow disk: $n writer(s) + a reader, writes/s" "req/s" \
      "$(wrk_rps "$work/w$n-r-writes.txt")" "$(wrk_rps "$work/w$n-writes.txt")" "without the reader" ratio_ge 0.8 \
      "p99 $(wrk_ms "$work/w$n-r-writes.txt" 99) ms; reader $(wrk_rps "$work/w$n-r-reads.txt") req/s$(invalid "$work/w$n-r-writes.txt" "$work/w$n-r-reads.txt")"
    if ((n == 4)); then
      row slow_w4_read_p50 "slow disk: GET /tavlo under 4 writers, p50" ms "$(wrk_ms "$work/w4-r-reads.txt" 50)" "" "" le 2 \
        "$(invalid "$work/w4-r-reads.txt")"
      row slow_w4_read_p99 "slow disk: GET /tavlo under 4 writers, p99" ms "$(wrk_ms "$work/w4-r-reads.txt" 99)" "" "" le 10
    fi
  done
  row slow_w16_p99 "slow disk: 16 writers, write p99" ms "$(wrk_ms "$work/w16-writes.txt" 99)" "" "" le "$bound" \
    "3 syncs + 10 ms"

  # The storm: 16 writers that never pause, long enough to cross several checkpoints. The
  # log's file size and the database file's changes (only checkpoints write it) are
  # sampled meanwhile.
  say "  write storm: 16 writers for ${STORM_S}s"
  local samples=$work/storm-samples
  (
    while :; do
      printf '%s %s\n' "$(stat -c %s "$work/slow/tavlo.db-wal" 2>/dev/null || echo 0)" \
        "$(stat -c %Y.%y "$work/slow/tavlo.db" 2>/dev/null)"
      sleep 0.2
    done
  ) >"$samples" &
  local sampler=$!
  slow_run storm 16 0 "$STORM_S"
  local wal_end
  wal_end=$(stat -c %s "$work/slow/tavlo.db-wal" 2>/dev/null || echo 0)
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  local wal_max checkpoints
  wal_max=$(awk '$1 > m { m = $1 } END { print m + 0 }' "$samples")
  checkpoints=$(awk '{ $1 = ""; if (NR > 1 && $0 != last) n++; last = $0 } END { print n + 0 }' "$samples")
  row slow_storm_rps "slow disk: ${STORM_S}s of 16 writers, writes/s" "req/s" "$(wrk_rps "$work/storm-writes.txt")" "" "" \
    ge 300 "$(invalid "$work/storm-writes.txt")"
  row slow_storm_p99 "slow disk: ${STORM_S}s of 16 writers, write p99" ms "$(wrk_ms "$work/storm-writes.txt" 99)" "" "" \
    le "$bound" "across checkpoints: the database file changed in $checkpoints of $(wc -l <"$samples") samples 0.2 s apart"
  row slow_storm_wal "slow disk: WAL after ${STORM_S}s of 16 writers" KiB "$((wal_end / 1024))" "" "" report "" \
    "largest seen $((wal_max / 1024)) KiB"
  stop_service
}

# --- writes beside readers that never pause -------------------------------------------------
# write_latency FILE FIELD: a figure of put_notes.lua's closing line (p50 p99 p99.9 max, ms)
write_latency() { sed -n "s/^write latency:.* $2=\([0-9.]*\).*/\1/p" "$1"; }

# polled_run NAME READERS: 2 connections of PUT /notes for POLL and, beside them, READERS
# connections of GET /tavlo without pause, on the service running on $POLLED_DIR; the
# log's length is sampled from its index (the -shm file) every 50 ms, the largest in
# $work/NAME-wal
polled_run() {
  local name=$1 readers=$2 rpid='' sampler db=$POLLED_DIR/tavlo.db
  rm -f "$work/$name-writes.txt" "$work/$name-reads.txt"
  if ((readers)); then
    wrk -t2 -c"$readers" -d"${POLL_S}s" --latency "$URL/tavlo" >"$work/$name-reads.txt" 2>&1 &
    rpid=$!
  fi
  (
    # mxFrame: the frames in the log, at offset 16 of the index
    while :; do od -An -tu4 -j16 -N4 "$db-shm" 2>/dev/null || echo 0; sleep 0.05; done
  ) >"$work/$name-frames" &
  sampler=$!
  wrk -t1 -c2 -d"${POLL_S}s" --latency -s bench/lua/put_notes.lua "$URL" -- "$name-$RANDOM" >"$work/$name-writes.txt" 2>&1
  [[ -z $rpid ]] || wait "$rpid"
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  [[ -e /proc/$pid/stat ]] || { say "the server died during $name; its log:"; tail -20 "$work/service.log" >&2; exit 1; }
  cat "$work/$name"-*.txt >>"$OUT/wrk-polled.txt"
  drain
  local page
  # the page size, from the database file's header (big-endian at offset 16; 1 is 65536)
  page=$(od -An -tu1 -j16 -N2 "$db" | awk '{ p = $1 * 256 + $2; print p == 1 ? 65536 : p }')
  awk -v page="$page" '$1 > m { m = $1 } END { printf "%d", m * (page + 24) / 1024 }' "$work/$name-frames" >"$work/$name-wal"
  say "  $name: writes $(grep '^write latency' "$work/$name-writes.txt"), largest log $(cat "$work/$name-wal") KiB" \
      "$( ((readers)) && echo "; reads $(wrk_rps "$work/$name-reads.txt") req/s")"
}

# The disks: this machine's (fast), the slow disk, and memory (/dev/shm, where a sync
# costs nothing: what is left is the service's own waiting, free of the shared disk's
# changing sync times).
run_polled() {
  say "== write latency with 4 readers polling GET /tavlo without pause, against the same 2 writers alone"
  local disk shim alone with target note
  for disk in fast slow memory; do
    shim=()
    POLLED_DIR=$work/polled
    [[ $disk == slow ]] && shim=(LD_PRELOAD="$TOOLS/sync_delay.so" TAVLO_SYNC_DELAY_MS="$SYNC_DELAY_MS")
    [[ $disk == memory ]] && POLLED_DIR=$(mktemp -d /dev/shm/tavlo-bench.XXXXXX)
    seed 3 10 300 seed >"$work/seed-polled.json"
    # Each run on a fresh store, so that both start with the same log and meet the
    # checkpoints of its bound alike.
    for readers in 0 4; do
      start_service "polled-$disk" "$POLLED_DIR" fresh "${shim[@]}"
      post_import "$work/seed-polled.json" >/dev/null
      polled_run "$disk-$( ((readers)) && echo readers || echo alone)" "$readers"
      stop_service
    done
    [[ $disk != memory ]] || rm -rf "$POLLED_DIR"
    alone=$(write_latency "$work/$disk-alone-writes.txt" p99.9)
    with=$(write_latency "$work/$disk-readers-writes.txt" p99.9)
    target=$(awk -v a="$alone" 'BEGIN { printf "%.3f", 3 * (a > 10 ? a : 10) }')
    note=$(invalid "$work/$disk-alone-writes.txt" "$work/$disk-readers-writes.txt" "$work/$disk-readers-reads.txt")
    row "polled_${disk}_alone" "$disk disk: 2 writers alone, write p99.9" ms "$alone" "" "" report "" \
      "p50 $(write_latency "$work/$disk-alone-writes.txt" p50) / p99 $(write_latency "$work/$disk-alone-writes.txt" p99) / max $(write_latency "$work/$disk-alone-writes.txt" max) ms$note"
    row "polled_${disk}_readers" "$disk disk: 2 writers + 4 readers, write p99.9" ms "$with" "" "" le "$target" \
      "3x the larger of 10 ms and p99.9 alone; p50 $(write_latency "$work/$disk-readers-writes.txt" p50) / p99 $(write_latency "$work/$disk-readers-writes.txt" p99) ms; reads $(wrk_rps "$work/$disk-readers-reads.txt") req/s$note"
    row "polled_${disk}_max" "$disk disk: 2 writers + 4 readers, write max" ms \
      "$(write_latency "$work/$disk-readers-writes.txt" max)" "" "" le 1000 "$note"
    row "polled_${disk}_wal" "$disk disk: 2 writers + 4 readers, largest log" KiB "$(cat "$work/$disk-readers-wal")" "" "" \
      report "" "sampled every 50 ms; alone $(cat "$work/$disk-alone-wal") KiB"
  done

  # One write at a time, each 100-150 ms after the last answer: within the first 50 ms of
  # the checkpoint the writer's quiet spell (100 ms) starts, on the slow disk.
  say "  writes 0-50 ms after a pause, slow disk, for ${POLL_S}s"
  POLLED_DIR=$work/polled
  start_service paused "$POLLED_DIR" fresh LD_PRELOAD="$TOOLS/sync_delay.so" TAVLO_SYNC_DELAY_MS="$SYNC_DELAY_MS"
  wrk -t1 -c1 -d"${POLL_S}s" -s bench/lua/paused_notes.lua "$URL" -- "paused-$RANDOM" >"$work/paused-writes.txt" 2>&1
  cat "$work/paused-writes.txt" >>"$OUT/wrk-polled.txt"
  stop_service
  local f=$work/paused-writes.txt
  say "  paused: $(grep '^write latency' "$f")"
  row slow_paused_p99 "slow disk: writes 0-50 ms after a pause, p99" ms "$(write_latency "$f" p99)" "" "" \
    le $((4 * SYNC_DELAY_MS + 10)) \
    "one checkpoint's two syncs and its own commit's two (it starts the log over, whose new header SQLite syncs first) + 10 ms; p50 $(write_latency "$f" p50) / max $(write_latency "$f" max) ms, $(sed -n 's/.*requests=\([0-9]*\).*/\1/p' "$f") writes$(invalid "$f")"
}

# The A/A check: each side of a pair is the same thing, measured in alternating slices
# exactly like a workload and its reference; second / first shows the instrument's noise.
run_aa() {
  say "== A/A: the same thing on both sides of each pair"
  aa_row() {  # KEY WORKLOAD UNIT FIRST SECOND
    row "aa_$1" "A/A $2" "$3" "$5" "$4" "first side" aa ""
  }
  start_service healthz "$work/healthz" fresh
  start_nginx
  serve_copy healthz /healthz
  wrk_pair aa-healthz-1 "$pid" "$URL/healthz" aa-healthz-2 "$pid" "$URL/healthz"
  totals aa-healthz-1; local a=$S_CPU
  totals aa-healthz-2; aa_row healthz "GET /healthz, CPU/request" us "$a" "$S_CPU"
  wrk_pair aa-nginx-1 "$NGINX_PIDS" "$NGINX_URL/healthz" aa-nginx-2 "$NGINX_PIDS" "$NGINX_URL/healthz"
  totals aa-nginx-1; a=$S_CPU
  totals aa-nginx-2; aa_row nginx "nginx /healthz copy, CPU/request" us "$a" "$S_CPU"
  stop_nginx
  seeded_service small "$work/small" 3 10 5
  wrk_pair aa-small-1 "$pid" "$URL/tavlo" aa-small-2 "$pid" "$URL/tavlo"
  totals aa-small-1; a=$S_CPU
  totals aa-small-2; aa_row small "GET /tavlo small, CPU/request" us "$a" "$S_CPU"
  large_db
  start_service large "$work/large" existing
  wrk_pair aa-large-1 "$pid" "$URL/tavlo" aa-large-2 "$pid" "$URL/tavlo"
  totals aa-large-1; a=$S_CPU
  totals aa-large-2; aa_row large "GET /tavlo large, CPU/request" us "$a" "$S_CPU"
  stop_service
  copy_db "$work/large" "$work/floor.db"
  local i
  for i in $(seq "$SLICES"); do floor_slice aa-floor-1 "$work/floor.db"; floor_slice aa-floor-2 "$work/floor.db"; done
  aa_row floor "read floor, CPU/snapshot" us \
    "$(awk -v us="${T_UNITS[aa-floor-1]}" -v n="${T_REQ[aa-floor-1]}" 'BEGIN { printf "%.3f", us / n }')" \
    "$(awk -v us="${T_UNITS[aa-floor-2]}" -v n="${T_REQ[aa-floor-2]}" 'BEGIN { printf "%.3f", us / n }')"
  start_service notes "$work/notes" fresh
  for i in $(seq "$SLICES"); do
    wrk_slice aa-notes-1 "$pid" -s bench/lua/put_notes.lua "$URL" -- "a$i-$RANDOM"; drain
    wrk_slice aa-notes-2 "$pid" -s bench/lua/put_notes.lua "$URL" -- "b$i-$RANDOM"; drain
  done
  stop_service
  totals aa-notes-1; a=$S_RPS
  totals aa-notes-2; aa_row notes "PUT /notes, requests/s" "req/s" "$a" "$S_RPS"
  template_db
  copy_db "$work/template" "$work/ceiling-aa.db"
  for i in $(seq "$SLICES"); do
    ceiling_slice aa-ceiling-1 "$work/ceiling-aa.db"; ceiling_slice aa-ceiling-2 "$work/ceiling-aa.db"
  done
  aa_row ceiling "write ceiling, upserts/s" "upserts/s" \
    "$(awk -v n="${T_REQ[aa-ceiling-1]}" -v t="${T_SECS[aa-ceiling-1]}" 'BEGIN { printf "%.1f", n / t }')" \
    "$(awk -v n="${T_REQ[aa-ceiling-2]}" -v t="${T_SECS[aa-ceiling-2]}" 'BEGIN { printf "%.1f", n / t }')"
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
  nothing=""
  [[ $memory == samples=0\ * ]] && nothing="; INVALID: no sample"
  row peak_anon "private memory (RssAnon), peak" KiB "$peak" "" "" le 6144 \
    "sampled every 50 ms: ${memory//peak_/}$nothing"
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[[ -z $(git status --porcelain -- src CMakeLists.txt 2>/dev/null) ]] || commit="$commit+changes"
header="tavlo $commit, $started_at, $(nproc) CPUs, wrk ${THREADS}x$CONNECTIONS, $DURATION a side in $SLICES alternating slices, load average $load_before -> $load_after"

# The table, and the same figures as JSON.
LC_ALL=C awk -F'\t' -v header="$header" -v json="$OUT/result.json" -v duration="$DURATION" \
  -v threads="$THREADS" -v connections="$CONNECTIONS" -v slices="$SLICES" -v commit="$commit" -v started="$started_at" \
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
  printf "{\n  \"commit\": %s,\n  \"started\": %s,\n  \"duration\": %s,\n  \"slices\": %d,\n  \"wrk_threads\": %d,\n  \"wrk_connections\": %d,\n  \"load_average_before\": %s,\n  \"load_average_after\": %s,\n  \"rows\": [", q(commit), q(started), q(duration), slices, threads, connections, q(load_before), q(load_after) >json
}
{
  key = $1; name = $2; unit = $3; t = $4; r = $5; rname = $6; kind = $7; target = $8; note = $9
  ratio = ""
  if ((kind ~ /^ratio/ || kind == "aa") && r + 0 > 0) ratio = sprintf("%.3f", t / r)
  if (kind == "ratio_le") { goal = "<= " target "x"; met = ratio != "" && ratio + 0 <= target + 0 }
  else if (kind == "ratio_ge") { goal = ">= " target "x"; met = ratio != "" && ratio + 0 >= target + 0 }
  else if (kind == "le") { goal = "<= " target; met = t != "" && t + 0 <= target + 0 }
  else if (kind == "ge") { goal = ">= " target; met = t != "" && t + 0 >= target + 0 }
  else { goal = "-"; met = -1 }
  result = met == -1 ? "reported" : met ? "met" : "MISSED"
  if (kind == "aa") result = ratio == "" ? "-" : sprintf("second/first %+.1f%%", (ratio - 1) * 100)
  if (t == "" || (kind ~ /^ratio/ && (t + 0 <= 0 || r + 0 <= 0))) {
    note = "INVALID: no figure" (note == "" ? "" : "; " note)
  }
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
