# Helpers of tests/deploy/run.sh: results, the unit file, ports and waiting.
# shellcheck shell=bash

passed=0 failed=0 skipped=0

section() { printf '\n== %s\n' "$1"; }
ok() { passed=$((passed + 1)); printf '   ok    %s\n' "$1"; }
bad() {
  failed=$((failed + 1))
  printf '   FAIL  %s\n' "$1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | sed 's/^/         /'
  return 0
}
skip() { skipped=$((skipped + 1)); printf '   SKIP  %s: %s\n' "$1" "$2"; }

expect_eq() {
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1" "expected: $2"$'\n'"got:      $3"; fi
}
expect_contains() {
  if [[ "$3" == *"$2"* ]]; then ok "$1"; else bad "$1" "expected to contain: $2"$'\n'"got: $3"; fi
}
expect_true() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name" "false: $*"; fi
}
expect_files() {
  local name=$1 missing=""
  shift
  for f in "$@"; do [ -e "$f" ] || missing+=" $f"; done
  if [ -z "$missing" ]; then ok "$name"; else bad "$name" "missing:$missing"; fi
}

finish() {
  echo "deploy: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
}

# The last value of a unit setting, as written.
unit_value() { sed -n "s/^$2=//p" "$1" | tail -1; }

# The service's environment in the order systemd applies it: the unit's
# Environment= lines, then the EnvironmentFile, whose values win.
unit_environment() {
  local unit=$1 file
  sed -n 's/^Environment=//p' "$unit"
  file=$(unit_value "$unit" EnvironmentFile)
  file=${file#-}
  [ -f "$file" ] && grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$file"
  return 0
}
unit_env() { unit_environment "$1" | sed -n "s/^$2=//p" | tail -1; }

# The unit's ExecStart by hand, where no systemd runs: its user, working
# folder, umask and environment, and nothing inherited from the test.
start_packaged() {
  local unit=$1 user envs=()
  user=$(unit_value "$unit" User)
  mapfile -t envs < <(unit_environment "$unit")
  cd "$(unit_value "$unit" WorkingDirectory)" || return 1
  umask "$(unit_value "$unit" UMask)"
  # shellcheck disable=SC2046
  exec setpriv --reuid="$user" --regid="$(unit_value "$unit" Group)" --init-groups --no-new-privs \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" \
    $(unit_value "$unit" ExecStart)
}

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    port_busy "$p" || { echo "$p"; return; }
  done
  return 1
}

wait_health() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    curl -fsS -o /dev/null "$1/healthz" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
wait_file() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ] && [ ! -e "$1" ]; do sleep 0.2; done
}

stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# Two minutes of lossless noise, which does not compress: about 15 MB, more
# than the proxy's buffers and the loopback sockets' together.
make_song() {
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "anoisesrc=d=120:c=white:r=44100:a=0.5" \
    -ac 2 -metadata title=Noise -c:a flac "$1"
}
