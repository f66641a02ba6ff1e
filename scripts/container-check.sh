#!/usr/bin/env bash
# make container-check: builds the image and tries it as a user would. It runs the image
# with a named volume, asks /healthz, runs the image's HEALTHCHECK, writes a note, stops
# the container (which must end on SIGTERM within the grace), starts it again, then
# replaces it with a new container on the same volume, checking the note each time.
# It runs the service on TAVLO_ADDR=localhost:PORT and the probe inside the container.
# Then the two hardened runs (see below), each on a volume of its own: an import of about
# 640 KB, 300 writes, the snapshot and the stop. Then compose.yaml with the tool's compose
# command (docker compose, docker-compose or podman-compose, the first there is): the
# port, the volume, the restart policy (the service ended from outside is started
# again), the HEALTHCHECK and the stop. The image has no shell, so what is inside (PID 1,
# the owner of /data, the binary) is looked at from outside (`top`, the volume, `cp`). The
# binary must be byte for byte the one `make build-release ARCH=<the platform's>` builds
# on the Debian release of the image's build stage (which that make installs the cross
# compiler for, if missing): here if this machine runs that release, else in a chroot of
# it (scripts/deb/chroot.sh, kept under build/chroot/), from a copy of the tracked files. At the end it
# prints the image's size and the size of each layer, as the tool counts them (podman
# the layers' archives, Docker the files).
#
# With Docker the image the runs try is BuildKit's (DOCKER_BUILDKIT=1); the legacy builder
# (DOCKER_BUILDKIT=0, the default of Debian 12's docker.io) builds it too, for this
# machine's platform, and its image must hold the same files, settings and binary (a
# client of 23.0 or later without buildx has only the legacy builder: its image is the
# one tried). When no Docker engine answers and this machine has `dockerd` but runs
# none, the check starts one and stops it at the end; base images it cannot pull it makes with debootstrap
# (scripts/base-images.sh, kept as pulled ones would be). Everything else it made goes at
# the end: containers, volumes, the images it built (BuildKit's build cache stays, as
# after any build: `docker builder prune`).
#
# The stop is given a 1 s grace (`stop -t 1`; 2 s for a platform run under emulation):
# the container must end from SIGTERM within it (exit status 143), where without tini
# the runtime would kill it after the grace (137), and tini must not complain in the log
# (it cannot pass the signal on without the right to). The wall time of the stop command is
# printed too; it also holds the image tool's own work, which the tool's stop of a
# container that has already ended shows. Without that work: with the engine on this
# machine, SIGTERM is also sent straight to the container's PID 1 and the time to the
# container's end is printed (under the grace, or the check fails).
#
# The hardened runs, as careful operators start services:
#   --read-only --cap-drop ALL --security-opt no-new-privileges
#       (a read-only root file system, the image's user 1000:1000; the volume, new,
#       takes /data's owner 1000:1000)
#   --user 0:0 --cap-drop ALL --cap-add SETUID --cap-add SETGID --cap-add KILL
#       (root, so tini stays root, with only what the service needs to drop to 1000 and
#       what tini needs to pass the stop signal on to it)
# and, as a counter-check, root with no capabilities at all: the service cannot drop
# root and must exit with status 1 and its log line.
#
# Needs an image tool and a few minutes (more for a platform run under emulation), so CI
# does not run it.
#   PLATFORM=linux/arm64 (or linux/arm/v7, linux/amd64): the platform to build and run;
#     default the tool's own. Another architecture runs under emulation (qemu via
#     binfmt_misc, as Docker Desktop and docker/setup-qemu-action provide).
#   CONTAINER_CLI=docker (default), or any command that takes docker's arguments, such
#     as a podman wrapper
#   CONTAINER_CHECK_NETWORK=publish (default: -p 127.0.0.1:PORT:8080) or host
#     (--network=host, the service told to listen on 127.0.0.1:PORT; compose.yaml, which
#     publishes its port, is then not tried)
#   CONTAINER_CHECK_PORT=PORT   the loopback port to use (default: a free one from 18090)
#   CONTAINER_CHECK_TAG=tavlo:container-check (with the platform's architecture appended
#     when PLATFORM is set, e.g. tavlo:container-check-arm64)
set -euo pipefail
# The whole script is one group, read before any of it runs: a change to the file while
# a check runs (they take many minutes) does not reach into the running one.
{
cd "$(dirname "$0")/.."

cli=${CONTAINER_CLI:-docker}
network=${CONTAINER_CHECK_NETWORK:-publish}
platform=${PLATFORM:-}
# The machine's own platform, as image tools name it.
case "$(uname -m)" in
  x86_64) native=linux/amd64 ;;
  aarch64) native=linux/arm64 ;;
  armv7l) native=linux/arm/v7 ;;
  *) native=unknown ;;
esac
emulated=
[[ -n "$platform" && "$platform" != "$native" ]] && emulated=1
suffix=
[[ -n "$platform" ]] && suffix=-$(cut -d/ -f2 <<<"$platform")
tag=${CONTAINER_CHECK_TAG:-tavlo:container-check$suffix}
# A foreign CPU is emulated, several times slower: the stop may take up to 2 s.
grace=1
[[ -n "$emulated" ]] && grace=2
name=tavlo-check-$$
volume=tavlo-check-data-$$

command -v curl >/dev/null || { echo "container-check needs curl" >&2; exit 2; }
command -v "$cli" >/dev/null || { echo "no image tool: '$cli' (set CONTAINER_CLI)" >&2; exit 2; }

work=$(mktemp -d)
made_volumes=()
made_images=()
compose_project=
engine_pid=
cleanup() {
  "$cli" rm -f "$name" >/dev/null 2>&1 || true
  [[ -z "$compose_project" ]] || compose down -v >/dev/null 2>&1 || true
  local v
  for v in "${made_volumes[@]}"; do "$cli" volume rm -f "$v" >/dev/null 2>&1 || true; done
  # Names by force; the unnamed stages only if nothing uses them.
  for v in "${made_images[@]}"; do
    if [[ "$v" == *:* ]]; then "$cli" image rm -f "$v"; else "$cli" image rm "$v"; fi >/dev/null 2>&1 || true
  done
  if [[ -n "$engine_pid" ]]; then
    kill -TERM "$engine_pid" 2>/dev/null || true
    timeout 30 tail -s 0.2 --pid="$engine_pid" -f /dev/null || kill -KILL "$engine_pid" 2>/dev/null || true
  fi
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
tool_version=$("$cli" --version 2>/dev/null || true)
is_podman() { [[ "${tool_version,,}" == *podman* ]]; }

# --- The engine: Docker's daemon started here when none answers and this machine has
# one installed but not running (no service manager started it); stopped again at the end.
if ! is_podman && ! "$cli" info >/dev/null 2>&1; then
  if [[ -z "${DOCKER_HOST:-}" && ! -S /var/run/docker.sock ]] && command -v dockerd >/dev/null && [[ $(id -u) == 0 ]]; then
    dockerd >"$work/dockerd.log" 2>&1 &
    engine_pid=$!
    for _ in $(seq 60); do "$cli" info >/dev/null 2>&1 && break; sleep 0.5; done
    "$cli" info >/dev/null 2>&1 || { tail -n 20 "$work/dockerd.log"; fatal "dockerd, started here, does not answer"; }
    echo "      started dockerd (pid $engine_pid) for the check; it is stopped at the end"
  else
    fatal "'$cli info': no engine answers (start Docker's daemon, or set CONTAINER_CLI)"
  fi
fi
engine=$("$cli" version --format '{{.Server.Version}}' 2>/dev/null || "$cli" --version)
# Docker builds from the base images the Dockerfile names; podman wrappers bring their own.
if ! is_podman; then
  scripts/base-images.sh "$cli" Dockerfile >"$work/base.log" 2>&1 ||
    { cat "$work/base.log"; fatal "the base images the Dockerfile names"; }
  sed 's/^/      /' "$work/base.log"
fi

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

echo "== container-check with '$cli' (engine $engine), image $tag for ${platform:-the native platform}${emulated:+ (emulated)}, port $port ($network)"

# --- The image
# Builds the image $1 with the builder named by $2 (the tool's own, BuildKit, or Docker's
# legacy builder); the image is removed at the end.
build_image() {
  local image=$1 builder=$2 started env=()
  case "$builder" in
    buildkit) env=(DOCKER_BUILDKIT=1) ;;
    legacy) env=(DOCKER_BUILDKIT=0) ;;
  esac
  made_images+=("$image")
  started=$(now_ms)
  if ! env "${env[@]}" "$cli" build ${platform:+--platform "$platform"} -t "$image" . >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fatal "build of $image${env[*]:+ with ${env[*]}} (last lines of its log above)"
  fi
  pass "built $image${env[*]:+ with ${env[*]}} in $((($(now_ms) - started) / 1000)) s"
  # Docker's legacy builder and podman end every stage before the last one as an image
  # without a name (BuildKit keeps them in its cache instead): those this build made or
  # used (named in its log as "---> ID" or "--> ID") and nothing else refers to go too.
  local id
  while read -r id; do made_images+=("$id"); done < <(
    "$cli" images -q --filter dangling=true | awk 'NR == FNR { step[NR] = $1; steps = NR; next }
      { for (i = 1; i <= steps; i++) if (index($1, step[i]) == 1 || index(step[i], $1) == 1) { print $1; next } }' \
      <(sed -nE 's/^ ?-+> ([0-9a-f]{11,64})$/\1/p' "$work/build.log") -)
}
# Docker: the image the runs below try is BuildKit's, as `docker buildx` builds it. The
# legacy builder (the default of Debian 12's docker.io) builds this machine's platform
# only: its image is compared with BuildKit's after the runs. BuildKit is there with
# buildx, or built into clients before 23.0 (DOCKER_BUILDKIT=1); later ones without
# buildx have only the legacy builder, which then builds the image the runs try.
builder=tool
if ! is_podman; then
  client=$("$cli" version --format '{{.Client.Version}}' 2>/dev/null || true)
  if "$cli" buildx version >/dev/null 2>&1 || [[ "$client" =~ ^(18\.09|19\.|20\.) ]]; then
    builder=buildkit
  else
    builder=legacy
    echo "      BuildKit: not tried, the client $client has no buildx (Docker's docker-buildx-plugin, Debian 13's docker-buildx)"
  fi
fi
build_image "$tag" "$builder"

built_for=$("$cli" image inspect --format '{{.Os}}/{{.Architecture}}' "$tag")
if [[ -z "$platform" || "${platform%/v*}" == "$built_for" ]]; then  # the variant (v7) aside
  pass "the image is for $built_for"
else
  fail "the image is for $built_for, not $platform"
fi

entrypoint=$("$cli" image inspect --format '{{json .Config.Entrypoint}}' "$tag")
if [[ "$entrypoint" == '["/usr/bin/tini","--","/usr/local/bin/tavlo"]' ]]; then
  pass "entry point $entrypoint"
else
  fail "entry point $entrypoint, expected tini before the service"
fi
user=$("$cli" image inspect --format '{{.Config.User}}' "$tag")
[[ "$user" == 1000:1000 ]] && pass "the image runs as user $user" || fail "the image runs as user '$user', not 1000:1000"

# --- Running on a named volume
new_volume() {
  quietly volume create "$1" || fatal "volume create $1"
  made_volumes+=("$1")
}
new_volume "$volume"

# Runs the image as $name on the volume $1, with the further options given.
run_container() {
  local on=$1
  shift
  quietly run -d --name "$name" -v "$on:/data" "${net_args[@]}" "$@" "$tag" || fatal "run of $tag $*"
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

run_container "$volume"
wait_healthy "run"

# The image has no shell nor any other program to exec: what is inside is seen from
# outside, with `top` (the container's processes, the first its PID 1) and `cp`.
processes=$("$cli" top "$name" 2>>"$work/cli.log" | tail -n +2 || true)
# Under emulation the command shown starts with the emulator (qemu-binfmt/... /usr/bin/tini).
if grep -qE '(^|[ /])tini( |$)' <<<"${processes%%$'\n'*}" &&
  grep -q '/usr/local/bin/tavlo' <<<"$(tail -n +2 <<<"$processes")"; then
  pass "PID 1 in the container is tini, with the service beside it"
else
  fail "PID 1 in the container is not tini with the service: $cli top shows '$processes'"
fi
# The volume's folder, seen on this machine (`cp` gives files the copier's owner). With
# an engine elsewhere (in a VM) it cannot be seen from here; the run as user 1000 on a
# new volume below still shows that 1000 may write there.
mountpoint=$("$cli" volume inspect --format '{{.Mountpoint}}' "$volume" 2>>"$work/cli.log" || true)
if [[ -d "$mountpoint" ]]; then
  owner=$(stat -c %u:%g "$mountpoint")
  [[ "$owner" == 1000:1000 ]] && pass "/data on the new volume belongs to 1000:1000" ||
    fail "/data on the new volume belongs to $owner, not 1000:1000"
else
  echo "      /data's owner: the volume's folder '$mountpoint' is not on this machine"
fi
# The image's binary, for the comparison with `make build-release` at the end.
quietly cp "$name:/usr/local/bin/tavlo" "$work/image-tavlo" || fail "cp of the binary out of the container"

# The image's HEALTHCHECK in the container $1: podman runs it on request; docker runs it
# on its own interval (30 s), so there the health state is awaited.
check_health() {
  local container=$1 run=$2 health=
  if is_podman; then
    if quietly healthcheck run "$container"; then
      pass "$run: HEALTHCHECK (healthcheck run) passes"
    else
      fail "$run: HEALTHCHECK (healthcheck run) fails"
    fi
    return
  fi
  for _ in $(seq 90); do
    health=$("$cli" inspect --format '{{if .State.Health}}{{.State.Health.Status}}{{end}}' "$container")
    [[ "$health" == healthy || "$health" == unhealthy ]] && break
    sleep 1
  done
  [[ "$health" == healthy ]] && pass "$run: HEALTHCHECK passes (health state: healthy)" ||
    fail "$run: HEALTHCHECK: health state '$health' after 90 s"
}
check_health "$name" "run on a named volume"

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

# Stops the container $1 ($2 names its run) with the grace and checks that SIGTERM ended
# it: tini exits with 128 + the signal that ended the service, 143 for SIGTERM; 137 when
# the runtime had to kill it once the grace was over; 1 with tini's own complaint in the
# log when it could not pass the signal on (root without the KILL capability, the
# service no longer root). Prints the stop command's wall time.
stop_checked() {
  local container=$1 run=$2 started stop_ms idle_ms exit_code complaint
  started=$(now_ms)
  quietly stop -t "$grace" "$container" || fatal "stop ($run)"
  stop_ms=$(($(now_ms) - started))
  exit_code=$("$cli" inspect --format '{{.State.ExitCode}}' "$container")
  complaint=$("$cli" logs "$container" 2>&1 | grep -F 'tini (' || true)
  if [[ "$exit_code" == 143 && -z "$complaint" ]]; then
    pass "$run: stop with a $grace s grace ended it by SIGTERM within it (exit status 143, in $stop_ms ms)"
  else
    fail "$run: stop with a $grace s grace: exit status $exit_code, not 143${complaint:+, tini: $complaint}"
    tail -n 5 "$work/cli.log"
  fi
  started=$(now_ms)
  quietly stop -t "$grace" "$container" || true
  idle_ms=$(($(now_ms) - started))
  echo "      the stop command took $stop_ms ms; the same command on the stopped container $idle_ms ms"
}
stop_checked "$name" "run on a named volume"

quietly start "$name" || fatal "start of the stopped container"
wait_healthy "start"
has_note "stop and start"

# How soon the service ends once SIGTERM reaches tini, without the image tool's own work
# (which the times above hold): the signal sent from this machine to the container's
# PID 1, then its end awaited. Only with the engine on this machine.
pid=$("$cli" inspect --format '{{.State.Pid}}' "$name" 2>>"$work/cli.log" || true)
# It has ended once it is gone or a zombie (the engine's monitor reaps it); the wait
# polls with shell builtins only, which no process start slows down.
running() {
  local _pid _comm state
  read -r _pid _comm state _ 2>/dev/null <"/proc/$pid/stat" && [[ "$state" != Z ]]
}
if [[ "$pid" =~ ^[1-9][0-9]*$ && -e /proc/$pid ]]; then
  started=${EPOCHREALTIME//[!0-9]/}  # microseconds
  kill -TERM "$pid"
  while running && ((${EPOCHREALTIME//[!0-9]/} - started < grace * 1000000)); do :; done
  ended_us=$((${EPOCHREALTIME//[!0-9]/} - started))
  quietly wait "$name" || true
  exit_code=$("$cli" inspect --format '{{.State.ExitCode}}' "$name")
  if [[ "$exit_code" == 143 ]] && ((ended_us < grace * 1000000)); then
    pass "SIGTERM to PID 1 (tini): the container ended $((ended_us / 1000)).$(printf %03d $((ended_us % 1000))) ms later, exit status 143"
  else
    fail "SIGTERM to PID 1 (tini): exit status $exit_code, $((ended_us / 1000)) ms later"
  fi
else
  echo "      the container's PID 1 is not on this machine: no SIGTERM sent from here"
fi

quietly rm -f "$name"
run_container "$volume"
wait_healthy "run of a new container on the same volume"
has_note "a new container on the same volume"
quietly rm -f "$name"

# --- A host name in TAVLO_ADDR: glibc resolves it from the image's own files (no NSS
# module to load), and the probe inside the container reaches the service by it.
data=tavlo-check-localhost-$$
new_volume "$data"
run_container "$data" -e "TAVLO_ADDR=localhost:$port"
probed=
for _ in $(seq 150); do
  if "$cli" exec "$name" tavlo health >>"$work/cli.log" 2>&1; then probed=1; break; fi
  sleep 0.2
done
log=$("$cli" logs "$name" 2>&1 || true)
if [[ -n "$probed" && "$log" == *"tavlo listening on localhost:$port"* ]]; then
  pass "TAVLO_ADDR=localhost:$port: the service listens and \`exec tavlo health\` inside answers 0"
else
  fail "TAVLO_ADDR=localhost:$port: probe ${probed:+passed}${probed:-failed}, log: '$log'"
fi
quietly rm -f "$name"

# --- Hardened runs
# The import: 1000 groups, 4000 assignments and 2600 notes, about 640 KB.
awk 'BEGIN {
  printf "{\"groups\":["
  for (g = 0; g < 1000; g++)
    printf "%s{\"id\":\"g-%032x\",\"name\":\"Group %04d\",\"code\":\"\",\"startPort\":%d,\"accent\":\"#%06x\"}",
      (g ? "," : ""), g + 1, g, 1024 + g, g * 997 % 16777216
  printf "],\"assignments\":{"
  for (a = 0; a < 4000; a++) printf "%s\"tcp:%d\":\"g-%032x\"", (a ? "," : ""), 10000 + a, a % 1000 + 1
  printf "},\"notes\":{"
  text = "a device in the living room, on the second shelf beside the router; ask before restarting it"
  for (n = 0; n < 2600; n++) printf "%s\"peer:device-%04d\":\"%s, number %d\"", (n ? "," : ""), n, text, n
  printf "},\"schemes\":{}}"
}' >"$work/import.json"
import_size=$(stat -c %s "$work/import.json")

# The service's answer to one request: its status, the body kept in $work/body.
call() {
  curl -sS -o "$work/body" -w '%{http_code}' --max-time 30 -X "$1" "$base_url$2" ${3:+--data-binary "$3"} || true
}

# The import, 300 writes (notes, assignments, schemes) and the snapshot, in a container
# started with the options given; $1 names the run.
serve_workload() {
  local run=$1 status i kind failed_writes=0
  shift
  local data=tavlo-check-hardened-$$-$((${#made_volumes[@]}))
  new_volume "$data"
  run_container "$data" "$@"
  wait_healthy "run ($run)"
  status=$(call POST /import "@$work/import.json")
  [[ "$status" == 204 ]] && pass "$run: POST /import of $import_size bytes answered 204" ||
    fail "$run: POST /import answered '$status': $(head -c 200 "$work/body")"
  for i in $(seq 0 299); do
    case $((i % 3)) in
      0) kind=notes status=$(call PUT /notes "{\"key\":\"peer:hardened-$i\",\"text\":\"write $i\"}") ;;
      1) kind=assignments status=$(call PUT /assignments "{\"ruleKey\":\"udp:$i\",\"groupId\":\"g-$(printf %032x $((i + 1)))\"}") ;;
      2) kind=schemes status=$(call PUT /schemes "{\"ruleKey\":\"tcp:$((10000 + i))\",\"scheme\":\"https\"}") ;;
    esac
    if [[ "$status" != 204 ]]; then
      ((failed_writes == 0)) && echo "      PUT /$kind answered '$status': $(head -c 200 "$work/body")"
      failed_writes=$((failed_writes + 1))
    fi
  done
  ((failed_writes == 0)) && pass "$run: 300 writes answered 204" || fail "$run: $failed_writes of 300 writes failed"
  status=$(call GET /tavlo)
  local snapshot_size
  snapshot_size=$(stat -c %s "$work/body")
  if [[ "$status" == 200 ]] && grep -q '"peer:hardened-297":"write 297"' "$work/body" &&
    grep -q '"tcp:10299":"https"' "$work/body" && grep -q '"peer:device-2599":' "$work/body"; then
    pass "$run: GET /tavlo answered 200 with the import and the writes ($snapshot_size bytes)"
  else
    fail "$run: GET /tavlo answered '$status' ($snapshot_size bytes) without the import or the writes"
  fi
  stop_checked "$name" "$run"
  quietly rm -f "$name"
}

# podman mounts writable tmpfs folders (/tmp, /var/tmp) on a read-only root unless told
# not to; docker does not, and neither does this check.
read_only=(--read-only)
is_podman && read_only+=(--read-only-tmpfs=false)
serve_workload "read-only, no capabilities, no privilege gain" \
  "${read_only[@]}" --cap-drop ALL --security-opt no-new-privileges
serve_workload "root with only SETUID, SETGID and KILL" \
  --user 0:0 --cap-drop ALL --cap-add SETUID --cap-add SETGID --cap-add KILL

# Root without any capability cannot become 1000: the service must say so and exit 1.
data=tavlo-check-hardened-$$-none
new_volume "$data"
run_container "$data" --user 0:0 --cap-drop ALL
exit_code=$("$cli" wait "$name" 2>>"$work/cli.log" || true)
log=$("$cli" logs "$name" 2>&1 || true)
if [[ "$exit_code" == 1 && "$log" == *"Operation not permitted"* ]]; then
  pass "root with no capabilities: exit status 1, log: $(tail -n 1 <<<"$log")"
else
  fail "root with no capabilities: exit status '$exit_code', log: '$log'"
fi
quietly rm -f "$name"

# --- Docker's legacy builder: the same image as BuildKit's, file for file
# What an image holds: every file's type, mode, owner, size and name (not its time).
image_files() {
  local container
  container=$("$cli" create "$1" 2>>"$work/cli.log") || fatal "create of $1"
  "$cli" export "$container" | tar -tv --numeric-owner | awk '{ $4 = $5 = ""; print }' | sort
  quietly rm -v "$container"  # with the anonymous volume its /data made
}
# The settings a container takes from its image.
image_config() {
  "$cli" image inspect --format '{{json .Config.User}} {{json .Config.Env}} {{json .Config.Entrypoint}} {{json .Config.Cmd}} {{json .Config.Volumes}} {{json .Config.ExposedPorts}} {{json .Config.Healthcheck}} {{.Os}}/{{.Architecture}}' "$1"
}
if [[ "$builder" != buildkit ]]; then
  :
elif [[ -n "$platform" && "$platform" != "$native" ]]; then
  echo "      legacy builder: not tried for $platform (it builds the engine's own platform only)"
else
  legacy=$tag-legacy
  build_image "$legacy" legacy
  if [[ "$(image_config "$legacy")" == "$(image_config "$tag")" ]]; then
    pass "legacy builder: the image's settings are BuildKit's (user, environment, entry point, volume, port, HEALTHCHECK)"
  else
    fail "legacy builder: the image's settings differ from BuildKit's: $(image_config "$legacy") / $(image_config "$tag")"
  fi
  image_files "$tag" >"$work/buildkit.files"
  if image_files "$legacy" | diff - "$work/buildkit.files" >"$work/files.diff"; then
    pass "legacy builder: the image holds BuildKit's files ($(wc -l <"$work/buildkit.files") entries, same types, modes, owners, sizes)"
  else
    fail "legacy builder: the image's files differ from BuildKit's: $(head -n 6 "$work/files.diff" | tr '\n' ' ')"
  fi
  container=$("$cli" create "$legacy" 2>>"$work/cli.log") || fatal "create of $legacy"
  quietly cp "$container:/usr/local/bin/tavlo" "$work/legacy-tavlo" || fail "cp of the legacy image's binary"
  quietly rm -v "$container"
  cmp -s "$work/legacy-tavlo" "$work/image-tavlo" && pass "legacy builder: the binary is BuildKit's, byte for byte" ||
    fail "legacy builder: the binary differs from BuildKit's"
fi

# --- compose.yaml, with the tool's compose command: the image, the volume, the port,
# the restart policy and the image's HEALTHCHECK as the README's `docker run` line has
# them. The check's image stands in for the file's `tavlo`, on the check's own port;
# the project's containers and volume are removed at the end.
compose_cmd=()
if is_podman; then
  # podman-compose runs `podman`; a wrapper given as CONTAINER_CLI is passed on.
  command -v podman-compose >/dev/null && compose_cmd=(podman-compose --podman-path "$(command -v "$cli")")
elif "$cli" compose version >/dev/null 2>&1; then
  compose_cmd=("$cli" compose)
elif command -v docker-compose >/dev/null; then
  compose_cmd=(docker-compose)
fi
compose() {
  TAVLO_PUBLISH=127.0.0.1:$port "${compose_cmd[@]}" -p "$compose_project" \
    -f compose.yaml -f "$work/compose.override.yaml" "$@" >>"$work/cli.log" 2>&1
}
if [[ "$network" != publish ]]; then
  echo "      compose.yaml: not tried with CONTAINER_CHECK_NETWORK=$network (the file publishes its port)"
elif ((${#compose_cmd[@]} == 0)); then
  echo "      compose.yaml: not tried, no compose command for $cli (docker compose, docker-compose, podman-compose)"
else
  printf 'services:\n  tavlo:\n    image: %s\n' "$tag" >"$work/compose.override.yaml"
  compose_project=tavlo-check-$$
  compose_name="${compose_cmd[*]}"
  compose up -d --no-build || fatal "$compose_name up -d"
  # The service's container, by the labels every compose command sets.
  container=$("$cli" ps -aq --filter "label=com.docker.compose.project=$compose_project" \
    --filter label=com.docker.compose.service=tavlo 2>>"$work/cli.log" | head -n 1 || true)
  [[ -n "$container" ]] || fatal "$compose_name ps: no container for the service tavlo"
  wait_healthy "$compose_name up -d"
  policy=$("$cli" inspect --format '{{.HostConfig.RestartPolicy.Name}}' "$container")
  [[ "$policy" == unless-stopped ]] && pass "compose: restart policy $policy" || fail "compose: restart policy '$policy', not unless-stopped"
  mounted=$("$cli" inspect --format '{{range .Mounts}}{{if eq .Destination "/data"}}{{.Type}} {{.Name}}{{end}}{{end}}' "$container")
  [[ "$mounted" == "volume ${compose_project}_tavlo-data" ]] && pass "compose: /data is the volume ${compose_project}_tavlo-data" ||
    fail "compose: /data is '$mounted', not the volume ${compose_project}_tavlo-data"
  check_health "$container" "compose"
  status=$(call PUT /notes '{"key":"peer:compose","text":"kept by the volume"}')
  [[ "$status" == 204 ]] || fail "compose: PUT /notes answered '$status'"
  # The restart policy at work: the service ended from outside (SIGTERM to PID 1 from
  # this machine, as an out-of-memory kill or a crash would end it), the engine starts
  # it again. Only with the engine on this machine.
  pid=$("$cli" inspect --format '{{.State.Pid}}' "$container" 2>>"$work/cli.log" || true)
  if [[ "$pid" =~ ^[1-9][0-9]*$ && -e /proc/$pid ]]; then
    kill -TERM "$pid"
    restarts=0
    for _ in $(seq 100); do
      restarts=$("$cli" inspect --format '{{.RestartCount}}' "$container")
      [[ "$restarts" != 0 ]] && break
      sleep 0.2
    done
    [[ "$restarts" != 0 ]] && pass "compose: ended from outside, the engine started it again" ||
      fail "compose: ended from outside, not started again within 20 s"
    wait_healthy "the restart"
    status=$(call GET /tavlo)
    grep -q '"peer:compose":"kept by the volume"' "$work/body" && pass "compose: the note is still there after the restart" ||
      fail "compose: the note is gone after the restart: GET /tavlo answered $status"
  fi
  stop_checked "$container" "compose"
  compose down -v || fail "$compose_name down -v"
  "$cli" volume inspect "${compose_project}_tavlo-data" >/dev/null 2>&1 &&
    fail "compose: the volume ${compose_project}_tavlo-data is still there after down -v" ||
    pass "compose: $compose_name down -v removed its container and volume"
  compose_project=
fi

# --- The binary: the one `make build-release` builds for the same architecture
case "${platform:-$native}" in
  linux/amd64) release_arch=amd64 ;;
  linux/arm64*) release_arch=arm64 ;;
  linux/arm/v7 | linux/arm) release_arch=armhf ;;
  *) release_arch= ;;
esac
# The release of the build stage (FROM ... debian:13 AS build): the binary is built there.
image_release=$(sed -nE 's/^FROM .*debian:([0-9]+)(-slim)? AS build$/\1/p' Dockerfile)
image_suite=$(case $image_release in 12) echo bookworm ;; 13) echo trixie ;; esac)
# Checks that run at once (two platforms, two tools) build their release binaries one
# after the other: they share the chroot and its package installs, and the trees below.
mkdir -p build/container-check
exec {release_lock}>build/container-check/release.lock
flock "$release_lock"
release_tree=.
if [[ -n "$image_suite" && "$image_release" != "$(. /etc/os-release && echo "$VERSION_ID")" ]]; then
  # A copy of the tracked files, as the image's build has them, built in the chroot.
  release_tree=build/container-check/$image_suite-tree-$release_arch
  rm -rf "$release_tree" && mkdir -p "$release_tree"
  snapshot=$(git stash create)
  git archive "${snapshot:-HEAD}" | tar -x -C "$release_tree"
fi
release_binary=$release_tree/build/release/tavlo
[[ "$release_arch" == "$(dpkg --print-architecture)" ]] || release_binary=$release_tree/build/release-$release_arch/tavlo
if [[ -z "$release_arch" || -z "$image_suite" ]]; then
  fail "no release build for the platform ${platform:-$native} on Debian '${image_release}'"
elif ! scripts/deb/chroot.sh run "$image_suite" "$release_tree" bash -c \
  './scripts/install-deps.sh binary && make build-release ARCH="$1"' bash "$release_arch" >"$work/release.log" 2>&1; then
  tail -n 20 "$work/release.log"
  fail "make build-release ARCH=$release_arch on Debian $image_release (last lines of its log above)"
else
  image_sum=$(sha256sum <"$work/image-tavlo" | cut -d' ' -f1)
  release_sum=$(sha256sum <"$release_binary" | cut -d' ' -f1)
  if [[ "$image_sum" == "$release_sum" ]]; then
    pass "the image's binary is $release_binary of make build-release ARCH=$release_arch on Debian $image_release, byte for byte (sha256 ${image_sum:0:16}...)"
  else
    fail "the image's binary (sha256 $image_sum) differs from $release_binary of Debian $image_release (sha256 $release_sum)"
  fi
fi
flock -u "$release_lock"

# --- Sizes
human() { numfmt --to=si --suffix=B "$1"; }
size=$("$cli" image inspect --format '{{.Size}}' "$tag")
# The final stage's base (the last FROM's image, past any --platform option).
base=$(awk 'toupper($1) == "FROM" { for (i = 2; i <= NF; i++) if ($i !~ /^--/) { image = $i; break } } END { print image }' Dockerfile)
echo "== image $tag for $built_for: $(human "$size") ($size bytes, as $cli counts them)"
if [[ -n "${legacy:-}" ]]; then
  legacy_size=$("$cli" image inspect --format '{{.Size}}' "$legacy")
  echo "== image $legacy (legacy builder): $(human "$legacy_size") ($legacy_size bytes)"
fi
# The final stage's history is the base image's history with the Dockerfile's steps on
# top; the base's own rows are those of the platform's base, whatever its name resolves to.
# An empty base (scratch) has none.
base_steps=0
[[ "$base" == scratch ]] || base_steps=$("$cli" image history -q "$base" 2>/dev/null | wc -l)
history=$("$cli" image history --no-trunc --format '{{.Size}}	{{.CreatedBy}}' "$tag")
echo "== layers, newest first (size, step); the last $base_steps from the base $base:"
awk -F'\t' '{
  step = $2; gsub(/[ \t]+/, " ", step)
  if (length(step) > 110) step = substr(step, 1, 107) "..."
  printf "  %10s  %s\n", $1, step
}' <<<"$history"

if ((failed)); then
  echo "container-check: FAILED"
  exit 1
fi
echo "container-check: all passed"
exit 0
}
