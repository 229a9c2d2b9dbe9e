#!/usr/bin/env bash
# Idle CPU of the pictutor window: the program waits in its navigation loop, nothing happens,
# and the whole process is measured over a stretch of wall time on its own Xvfb display: the
# CPU share of all its threads, and the wake-ups (voluntary context switches) of the program's
# thread (named "program") and of the window's (the process's main thread).
#
# Usage: bench/idle_window.sh [PICTUTOR] [LESSON_FOLDER] [SECONDS]
#   PICTUTOR       the executable (default: build/pictutor)
#   LESSON_FOLDER  copied to a scratch folder first (default: sample-lesson beside the executable)
#   SECONDS        measured stretch (default: 10)
# Needs Xvfb and xdotool.
set -euo pipefail

bin=$(realpath "${1:-build/pictutor}")
lesson=${2:-$(dirname "$bin")/sample-lesson}
seconds=${3:-10}
[[ -x $bin ]] || { echo "idle_window: no executable at $bin" >&2; exit 2; }
[[ -d $lesson ]] || { echo "idle_window: no lesson folder at $lesson" >&2; exit 2; }

work=$(mktemp -d)
cp -r "$lesson"/. "$work/"

display=
for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=:$n; break; fi
done
[[ -n $display ]] || { echo "idle_window: no free display number" >&2; exit 2; }

xvfb_pid=
app_pid=
cleanup() {
    if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
        kill -TERM "$app_pid" 2>/dev/null || true  # SDL turns this into closing the window
        for _ in $(seq 30); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$app_pid" 2>/dev/null || true
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
export DISPLAY=$display

(cd "$work" && exec "$bin" >"$work/.console" 2>"$work/.errors") &
app_pid=$!
if ! timeout 10 xdotool search --sync --name '^pictutor$' >/dev/null; then
    echo "idle_window: the window did not open:" >&2
    cat "$work/.errors" >&2
    exit 1
fi

# Sign in and decline questions, answering each prompt once it is on the console.
answered=()
for _ in $(seq 100); do
    console=$(tr -d '\r' <"$work/.console")
    if [[ $console == *"first name"* && ! " ${answered[*]-} " == *" first "* ]]; then
        xdotool type --delay 20 Ann; xdotool key Return; answered+=(first)
    elif [[ $console == *"last name"* && ! " ${answered[*]-} " == *" last "* ]]; then
        xdotool type --delay 20 Lee; xdotool key Return; answered+=(last)
    elif [[ $console == *"answer question"* && ! " ${answered[*]-} " == *" question "* ]]; then
        xdotool type n; answered+=(question)
        break
    fi
    sleep 0.1
done
[[ " ${answered[*]-} " == *" question "* ]] || { echo "idle_window: the sign-in prompts did not come" >&2; exit 1; }
sleep 3  # the first picture drawn, the host past its busy second

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
# Per thread: id, name, nanoseconds on a CPU, voluntary context switches (wake-ups, roughly).
threads() {
    for t in /proc/"$app_pid"/task/*; do
        printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$(awk '{ print $1 }' "$t/schedstat")" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
    done
}

t0=$(date +%s%N); k0=$(ticks); threads >"$work/.before"
sleep "$seconds"
t1=$(date +%s%N); k1=$(ticks); threads >"$work/.after"
kill -0 "$app_pid" 2>/dev/null || { echo "idle_window: pictutor ended while measured" >&2; exit 1; }

renderer=software
grep -qE 'swrast|llvmpipe|libGLX_mesa|_dri\.so' "/proc/$app_pid/maps" && renderer="OpenGL (Mesa)"

awk -v wall_ns=$((t1 - t0)) -v ticks=$((k1 - k0)) -v hz="$hz" -v renderer="$renderer" -v main="$app_pid" '
    FNR == NR { ns0[$1] = $3; cs0[$1] = $4; next }
    { name[$1] = $2; dns[$1] = $3 - ns0[$1]; dcs[$1] = $4 - cs0[$1]; total += dns[$1] }
    END {
        wall = wall_ns / 1e9
        printf "pictutor idle for %.1f s on Xvfb (renderer: %s)\n", wall, renderer
        printf "  whole process: %.4f %% of one core (run time of its threads), %.2f %% (utime+stime, %d ticks/s)\n",
               100 * total / wall_ns, 100 * ticks / hz / wall, hz
        program = -1
        for (t in dns) if (name[t] == "program") program = t
        if (program == -1) print "  program thread: not found (no thread named \"program\")"
        else printf "  program thread %s: %d wake-ups in %.1f s (%.2f/s), %.4f %% of one core\n",
                    program, dcs[program], wall, dcs[program] / wall, 100 * dns[program] / wall_ns
        printf "  window thread %s: %d wake-ups in %.1f s (%.2f/s), %.4f %% of one core\n",
               main, dcs[main], wall, dcs[main] / wall, 100 * dns[main] / wall_ns
        for (t in dns) {
            if (t == program || t == main) continue
            if (dns[t] == 0 && dcs[t] == 0) { quiet++; continue }
            printf "  thread %-7s %-16s %.4f %% CPU, %d wake-ups\n", t, name[t], 100 * dns[t] / wall_ns, dcs[t]
        }
        printf "  %d more threads did not run at all\n", quiet
    }' "$work/.before" "$work/.after"
