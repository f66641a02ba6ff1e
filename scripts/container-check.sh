#!/usr/bin/env bash
# make container-check: builds the image and tries it as a user would. It runs the image
# with a named volume, asks /healthz, runs the image's HEALTHCHECK, writes a note, stops
# the container (which must take under 1 s), starts it again, then replaces it with a
# new container on the same volume, checking the note each time; at the end it prints
# the image's size and the size of each layer the Dockerfile adds. The containers and
# the volume it made are removed; the image is kept.
#
# The stop is given a 1 s grace (`stop -t 1`): the container must end from SIGTERM within
# it (exit status 143), where without tini the runtime would kill it after the grace
# (137). The wall time of the stop command is printed too; it also holds the image tool's
# own work, which the tool's stop of a container that has already ended shows.
#
# Needs an image tool and a few minutes, so CI does not run it.
#   CONTAINER_CLI=docker (default), or any command that takes docker's arguments, such
#     as a podman wrapper
#   CONTAINER_CHECK_NETWORK=publish (default: -p 127.0.0.1:PORT:8080) or host
#     (--network=host, the service told to listen on 127.0.0.1:PORT)
#   CONTAINER_CHECK_PORT=PORT   the loopback port to use (default: a free one from 18090)
#   CONTAINER_CHECK_TAG=tavlo:container-check
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${CONTAINER_CLI:-docker}
network=${CONTAINER_CHECK_NETWORK:-publish}
tag=${CONTAINER_CHECK_TAG:-tavlo:container-check}
name=tavlo-check-$$
volume=tavlo-check-data-$$

command -v curl >/dev/null || { echo "container-check needs curl" >&2; exit 2; }
command -v "$cli" >/dev/null || { echo "no image tool: '$cli' (set CONTAINER_CLI)" >&2; exit 2; }

work=$(mktemp -d)
made_volume=
cleanup() {
  "$cli" rm -f "$name" >/dev/null 2>&1 || true
  [[ -n "$made_volume" ]] && { "$cli" volume rm -f "$volume" >/dev/null 2>&1 || true; }
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
pass() { printf 'ok    %s\n' "$*"; }
fail() { printf 'FAIL  %s\n' "$*"; failed=1; }
# A failure after which the later steps cannot run: what the tool and the container
# said, then out.
fatal() {
  printf 'FAIL  %s\n' "$*"
  echo "---- last lines from $cli"
  tail -n 20 "$work/cli.log" 2>/dev/null || true
  if "$cli" container inspect "$name" >/dev/null 2>&1; then
    echo "---- log of $name"
    "$cli" logs "$name" 2>&1 | tail -n 20 || true
  fi
  exit 1
}
# The tool's commands that change containers, their chatter kept in a log for failures.
quietly() { "$cli" "$@" >>"$work/cli.log" 2>&1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

if [[ -n "${CONTAINER_CHECK_PORT:-}" ]]; then
  port=$CONTAINER_CHECK_PORT
else
  # The first port from 18090 on which nothing listens.
  for port in $(seq 18090 18190); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
fi
case "$network" in
  publish) net_args=(-p "127.0.0.1:$port:8080") ;;
  host) net_args=(--network=host -e "TAVLO_ADDR=127.0.0.1:$port") ;;
  *) echo "CONTAINER_CHECK_NETWORK must be publish or host" >&2; exit 2 ;;
esac
base_url=http://127.0.0.1:$port

echo "== container-check with '$cli', image $tag, port $port ($network)"

# --- The image
started=$(now_ms)
if ! "$cli" build -t "$tag" . >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  fatal "build of $tag (last lines of its log above)"
fi
pass "built $tag in $((($(now_ms) - started) / 1000)) s"

entrypoint=$("$cli" image inspect --format '{{json .Config.Entrypoint}}' "$tag")
if [[ "$entrypoint" == '["/usr/bin/tini","--","/usr/local/bin/tavlo"]' ]]; then
  pass "entry point $entrypoint"
else
  fail "entry point $entrypoint, expected tini before the service"
fi

# --- Running on a named volume
quietly volume create "$volume" || fatal "volume create"
made_volume=1

run_container() {
  quietly run -d --name "$name" -v "$volume:/data" "${net_args[@]}" "$tag" || fatal "run of $tag"
}

# Waits until /healthz answers {"status":"ok"}; prints how long that took.
wait_healthy() {
  local since body
  since=$(now_ms)
  for _ in $(seq 150); do
    body=$(curl -fsS --max-time 2 "$base_url/healthz" 2>/dev/null || true)
    if [[ "$body" == '{"status":"ok"}' ]]; then
      pass "GET /healthz answers $body ($(($(now_ms) - since)) ms after $1)"
      return 0
    fi
    sleep 0.2
  done
  fatal "GET /healthz did not answer {\"status\":\"ok\"} within 30 s of $1 (last: '$body')"
}

run_container
wait_healthy "run"

pid1=$("$cli" exec "$name" cat /proc/1/comm 2>>"$work/cli.log" || true)
[[ "$pid1" == tini ]] && pass "PID 1 in the container is tini" || fail "PID 1 in the container is '$pid1', not tini"
owner=$("$cli" exec "$name" stat -c %u:%g /data 2>>"$work/cli.log" || true)
[[ "$owner" == 1000:1000 ]] && pass "/data on the new volume belongs to 1000:1000" ||
  fail "/data on the new volume belongs to $owner, not 1000:1000"

# The image's HEALTHCHECK: podman runs it on request; docker runs it on its own interval
# (30 s), so there the health state is awaited.
if "$cli" --version 2>/dev/null | grep -qi podman; then
  if quietly healthcheck run "$name"; then
    pass "HEALTHCHECK (healthcheck run) passes"
  else
    fail "HEALTHCHECK (healthcheck run) fails"
  fi
else
  health=
  for _ in $(seq 90); do
    health=$("$cli" inspect --format '{{if .State.Health}}{{.State.Health.Status}}{{end}}' "$name")
    [[ "$health" == healthy || "$health" == unhealthy ]] && break
    sleep 1
  done
  [[ "$health" == healthy ]] && pass "HEALTHCHECK passes (health state: healthy)" ||
    fail "HEALTHCHECK: health state '$health' after 90 s"
fi

# --- A write that outlives the container
note="written at $(date -u +%FT%TZ) by check $$"
status=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 5 -X PUT "$base_url/notes" \
  -d "{\"key\":\"peer:container-check\",\"text\":\"$note\"}") || true
[[ "$status" == 204 ]] && pass "PUT /notes answered 204" || fatal "PUT /notes answered '$status', not 204"

has_note() {
  local state
  state=$(curl -fsS --max-time 5 "$base_url/tavlo" 2>/dev/null || true)
  if [[ "$state" == *"\"peer:container-check\":\"$note\""* ]]; then
    pass "the note is still there after $1"
  else
    fail "the note is gone after $1: GET /tavlo answered '$state'"
  fi
}

started=$(now_ms)
quietly stop -t 1 "$name" || fatal "stop"
stop_ms=$(($(now_ms) - started))
exit_code=$("$cli" inspect --format '{{.State.ExitCode}}' "$name")
# tini exits with 128 + the signal that ended the service: 143 for SIGTERM; 137 when the
# runtime had to kill it once the grace was over.
if [[ "$exit_code" == 143 ]]; then
  pass "stop with a 1 s grace: ended by SIGTERM within it (exit status 143)"
else
  fail "stop with a 1 s grace: exit status $exit_code, not 143: SIGTERM did not end it within 1 s"
  tail -n 5 "$work/cli.log"
fi
started=$(now_ms)
quietly stop -t 1 "$name" || true
idle_ms=$(($(now_ms) - started))
echo "      the stop command took $stop_ms ms; the same command on the stopped container $idle_ms ms"

quietly start "$name" || fatal "start of the stopped container"
wait_healthy "start"
has_note "stop and start"

quietly rm -f "$name"
run_container
wait_healthy "run of a new container on the same volume"
has_note "a new container on the same volume"
quietly rm -f "$name"

# --- Sizes
human() { numfmt --to=si --suffix=B "$1"; }
size=$("$cli" image inspect --format '{{.Size}}' "$tag")
base=$(awk 'toupper($1) == "FROM" { image = $2 } END { print image }' Dockerfile)
base_size=$("$cli" image inspect --format '{{.Size}}' "$base" 2>/dev/null || echo 0)
echo "== image $tag: $(human "$size") ($size bytes), of which $(human "$base_size") is the base $base"
# The final stage's history is the base image's history with the Dockerfile's steps on top.
base_steps=$("$cli" image history -q "$base" 2>/dev/null | wc -l)
history=$("$cli" image history --no-trunc --format '{{.Size}}	{{.CreatedBy}}' "$tag")
echo "== layers the Dockerfile adds, newest first (size, step):"
awk -F'\t' -v ours=$(($(wc -l <<<"$history") - base_steps)) 'NR <= ours {
  step = $2; gsub(/[ \t]+/, " ", step)
  if (length(step) > 110) step = substr(step, 1, 107) "..."
  printf "  %10s  %s\n", $1, step
}' <<<"$history"

if ((failed)); then
  echo "container-check: FAILED"
  exit 1
fi
echo "container-check: all passed"
