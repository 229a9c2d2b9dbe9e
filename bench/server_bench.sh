#!/usr/bin/env bash
# The class server under a class's load, on SQLite and on PostgreSQL: records posted over many
# connections (pictutor_server_load), many connections held idle, and the server's CPU time and
# memory while it waits. Run by hand, never in CI:
#
#   bench/server_bench.sh [BUILD_DIR]     (default build-bench, with pictutor_server_load built)
#
# PostgreSQL runs in a scratch cluster of its own, as the server's tests start one (as the
# postgres user when run as root), with its defaults: every commit flushed to the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build-bench}" && pwd)
SERVER=$BUILD/pictutor-server
LOAD=$BUILD/pictutor_server_load
PLAY=$BUILD/pictutor-play
RECORDS=${RECORDS:-1000}
CONNECTIONS=${CONNECTIONS:-200}
SPREAD=${SPREAD:-10}
# The server takes at most a burst of 100 records from one address, then 10 a second: each
# connection comes from a loopback address of its own, as each pupil's machine would.
SOURCES=${SOURCES:-$CONNECTIONS}
IDLE=${IDLE:-10000}
SETTLE=${SETTLE:-3}
WINDOW=${WINDOW:-10}
for f in "$SERVER" "$LOAD" "$PLAY" "$BUILD/test-lesson/TOP.pic"; do
  [[ -e $f ]] || { echo "server_bench: $f is missing (build pictutor-server pictutor-play pictutor_server_load test_lesson)" >&2; exit 1; }
done

# Each side of 10,000 connections needs a descriptor for each.
want=$((IDLE + 1000))
hard=$(ulimit -Hn)
if [[ $hard != unlimited && $hard -lt $want ]]; then want=$hard; fi
ulimit -n "$want"

SCRATCH=$(mktemp -d /tmp/pictutor-server-bench-XXXXXX)
SERVER_PID=""
PG_STOP=""
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [[ -n $PG_STOP ]] && eval "$PG_STOP" >/dev/null 2>&1 || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# A player folder with the player's file names (kit::player_files): the records, not the player,
# are measured.
mkdir -p "$SCRATCH/player"
for name in $(sed -n '/player_files\[\] = {/,/};/p' src/kit/web_site.h | grep -o '"[^"]*"' | tr -d '"'); do
  echo "player file $name" >"$SCRATCH/player/$name"
done
# One real record, from a played session of the test lesson.
cp -r "$BUILD/test-lesson" "$SCRATCH/lesson"
"$PLAY" --lesson "$SCRATCH/lesson" --record "$SCRATCH/record.jsonl" tests/fixtures/test-lesson-session.play \
  >"$SCRATCH/play.out" 2>&1
[[ -s $SCRATCH/record.jsonl ]] || { echo "server_bench: pictutor-play wrote no record" >&2; exit 1; }

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    ss -Hltn "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}

# CPU time of every thread of the process in ns, and its wake-ups (voluntary context switches).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }
ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
rss_kb() { awk '/^VmRSS/ { print $2 }' /proc/"$1"/status; }
threads() { awk '/^Threads/ { print $2 }' /proc/"$1"/status; }

# "CPU_MS WAKEUPS TICKS" over WINDOW seconds of the server doing nothing.
idle_cpu() {
  local c0 w0 t0 c1 w1 t1
  c0=$(cpu_ns "$SERVER_PID"); w0=$(wakeups "$SERVER_PID"); t0=$(ticks "$SERVER_PID")
  sleep "$WINDOW"
  c1=$(cpu_ns "$SERVER_PID"); w1=$(wakeups "$SERVER_PID"); t1=$(ticks "$SERVER_PID")
  echo "$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f", (b - a) / 1e6 }') $((w1 - w0)) $((t1 - t0))"
}

start_postgres() {
  local bin as="" port
  bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  mkdir -p "$SCRATCH/pg"
  if [[ $(id -u) == 0 ]]; then chown -R postgres: "$SCRATCH/pg"; chmod 755 "$SCRATCH"; as="runuser -u postgres --"; fi
  port=$(free_port)
  $as "$bin/initdb" -D "$SCRATCH/pg/data" -U pictutor -A trust -E UTF8 --no-locale >"$SCRATCH/initdb.log" 2>&1
  $as "$bin/pg_ctl" -D "$SCRATCH/pg/data" -l "$SCRATCH/pg/server.log" -w -t 60 \
    -o "-p $port -k $SCRATCH/pg -c listen_addresses=127.0.0.1" start >/dev/null
  PG_STOP="$as $bin/pg_ctl -D $SCRATCH/pg/data -m fast -w stop"
  "$bin/createdb" -h 127.0.0.1 -p "$port" -U pictutor bench
  DATABASE="postgresql://pictutor@127.0.0.1:$port/bench"
}

declare -A FIG
run_backend() {
  local backend=$1 data=$SCRATCH/data-$1 port store=()
  DATABASE=""
  [[ $backend == PostgreSQL ]] && start_postgres
  [[ -n $DATABASE ]] && store=(--database "$DATABASE")
  "$SERVER" publish "$SCRATCH/lesson" --name class --player "$SCRATCH/player" --data "$data" "${store[@]}" \
    >"$SCRATCH/publish.log" 2>&1 || { cat "$SCRATCH/publish.log" >&2; exit 1; }
  port=$(free_port)
  "$SERVER" serve --listen "127.0.0.1:$port" --player "$SCRATCH/player" --data "$data" "${store[@]}" \
    2>"$SCRATCH/serve-$backend.log" &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q Serving "$SCRATCH/serve-$backend.log" && break; sleep 0.1; done
  sleep "$SETTLE"
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$SCRATCH/serve-$backend.log" >&2; SERVER_PID=""; exit 1; }
  echo "== $backend: server $SERVER_PID on port $port, $(threads "$SERVER_PID") threads" >&2

  read -r FIG[$backend,idle_ms] FIG[$backend,idle_wake] FIG[$backend,idle_ticks] <<<"$(idle_cpu)"
  FIG[$backend,rss0]=$(rss_kb "$SERVER_PID")

  # Connections held idle: the server's memory and CPU time while they wait.
  local hold=$((SETTLE + WINDOW + 10))
  "$LOAD" --port "$port" --idle "$IDLE" --hold "$hold" >"$SCRATCH/idle.out" 2>&1 &
  local load_pid=$!
  for _ in $(seq 600); do grep -q holding "$SCRATCH/idle.out" && break; sleep 0.1; done
  cat "$SCRATCH/idle.out" >&2
  FIG[$backend,held]=$(awk '/^holding/ { print $2 }' "$SCRATCH/idle.out")
  sleep "$SETTLE"
  FIG[$backend,rss1]=$(rss_kb "$SERVER_PID")
  read -r FIG[$backend,held_ms] FIG[$backend,held_wake] FIG[$backend,held_ticks] <<<"$(idle_cpu)"
  wait "$load_pid" && FIG[$backend,held_closed]=0 || FIG[$backend,held_closed]="some"
  cat "$SCRATCH/idle.out" >&2

  # The class: RECORDS records due evenly over SPREAD s on CONNECTIONS connections, then again
  # (all duplicates); then as fast as the connections go.
  local c0 w0
  c0=$(cpu_ns "$SERVER_PID"); w0=$(wakeups "$SERVER_PID")
  "$LOAD" --port "$port" --lesson class --record "$SCRATCH/record.jsonl" --records "$RECORDS" \
    --connections "$CONNECTIONS" --sources "$SOURCES" --spread "$SPREAD" --passes 2 | tee "$SCRATCH/paced.out" >&2 || true
  "$LOAD" --port "$port" --lesson class --record "$SCRATCH/record.jsonl" --records "$RECORDS" \
    --connections "$CONNECTIONS" --sources "$SOURCES" --spread 0 --passes 1 | tee "$SCRATCH/burst.out" >&2 || true
  FIG[$backend,load_ms]=$(awk -v a="$c0" -v b="$(cpu_ns "$SERVER_PID")" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  FIG[$backend,load_wake]=$(($(wakeups "$SERVER_PID") - w0))
  FIG[$backend,paced1]=$(grep '^pass=1' "$SCRATCH/paced.out")
  FIG[$backend,paced2]=$(grep '^pass=2' "$SCRATCH/paced.out")
  FIG[$backend,burst]=$(grep '^pass=1' "$SCRATCH/burst.out")
  FIG[$backend,rss2]=$(rss_kb "$SERVER_PID")
  sleep "$SETTLE"
  read -r FIG[$backend,after_ms] FIG[$backend,after_wake] FIG[$backend,after_ticks] <<<"$(idle_cpu)"

  kill "$SERVER_PID"; wait "$SERVER_PID" || true; SERVER_PID=""
  if [[ -n $PG_STOP ]]; then eval "$PG_STOP" >/dev/null; PG_STOP=""; fi
}

field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
posted_row() {
  local label=$1 line=$2
  printf '| %s | %s | %s/%s %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$(field "$line" records)" \
    "$(field "$line" as_expected)" "$(field "$line" records)" "$(field "$line" expected)" \
    "$(field "$line" wall_s)" "$(field "$line" per_s)" "$(field "$line" p50_ms)" "$(field "$line" p95_ms)" \
    "$(field "$line" p99_ms)" "$(field "$line" max_ms)"
}

run_backend SQLite
run_backend PostgreSQL

echo
echo "$(nproc) CPUs, $(awk '{ print "load average " $1 ", " $2 ", " $3 }' /proc/loadavg); $RECORDS records on $CONNECTIONS connections from $SOURCES loopback addresses"
echo
echo "| Store | Pass | Records | Answered as expected | Wall s | Records/s | p50 ms | p95 ms | p99 ms | max ms |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for b in SQLite PostgreSQL; do
  posted_row "$b | due over ${SPREAD} s, new" "${FIG[$b,paced1]}"
  posted_row "$b | due over ${SPREAD} s, again" "${FIG[$b,paced2]}"
  posted_row "$b | all at once, new" "${FIG[$b,burst]}"
done
echo
echo "| Store | Idle connections held | RSS before KiB | RSS holding KiB | per connection KiB | RSS after the records KiB |"
echo "|---|---|---|---|---|---|"
for b in SQLite PostgreSQL; do
  per=$(awk -v a="${FIG[$b,rss0]}" -v c="${FIG[$b,rss1]}" -v n="${FIG[$b,held]}" 'BEGIN { printf "%.1f", (c - a) / n }')
  echo "| $b | ${FIG[$b,held]} (closed by the server during the hold: ${FIG[$b,held_closed]}) | ${FIG[$b,rss0]} | ${FIG[$b,rss1]} | $per | ${FIG[$b,rss2]} |"
done
echo
echo "| Store | Server idle for ${WINDOW} s | CPU ms (schedstat) | clock ticks (utime+stime) | wake-ups |"
echo "|---|---|---|---|---|"
for b in SQLite PostgreSQL; do
  echo "| $b | no connections, before any record | ${FIG[$b,idle_ms]} | ${FIG[$b,idle_ticks]} | ${FIG[$b,idle_wake]} |"
  echo "| $b | ${FIG[$b,held]} idle connections open | ${FIG[$b,held_ms]} | ${FIG[$b,held_ticks]} | ${FIG[$b,held_wake]} |"
  echo "| $b | (for scale: the whole of the three passes of records, not idle) | ${FIG[$b,load_ms]} | - | ${FIG[$b,load_wake]} |"
  echo "| $b | no connections, after the records | ${FIG[$b,after_ms]} | ${FIG[$b,after_ticks]} | ${FIG[$b,after_wake]} |"
done
