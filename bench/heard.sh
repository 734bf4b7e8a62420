#!/usr/bin/env bash
# Records what a musician hears: runs the program's beat against a private
# PulseAudio server whose output is a null sink, records the sink's monitor,
# and prints the heard beat spacing for the built-in synth and for the bell,
# with the CPU the program used, and each place in a 4/4 bar's level.
#   bench/heard.sh [SECONDS] [--tempo N]... [--load N]... [--sound midi|bell]... [--accent] [--volume PERCENT]
#       SECONDS   of beat per run (default 40)
#       --tempo   beats per minute (default 96; repeat for several)
#       --load    busy loops per core during the run (default 0; repeat for several)
#       --sound   which sound (default both)
#       --accent, --volume   the accent on, the volume (default off, 100)
#   SETTINGS=FILE bench/heard.sh ...   starts from FILE as the settings file
# Needs pulseaudio and pulseaudio-utils. The server's threads run at
# real-time priority, as a desktop's sound server does, where chrt may.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=40
tempos=() loads=() sounds=() options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --tempo) tempos+=("$2"); shift 2 ;;
        --load) loads+=("$2"); shift 2 ;;
        --sound) sounds+=("$2"); shift 2 ;;
        --accent) options+=(accent); shift ;;
        --volume) options+=("volume=$2"); shift 2 ;;
        *) seconds=$1; shift ;;
    esac
done
[ ${#tempos[@]} -gt 0 ] || tempos=(96)
[ ${#loads[@]} -gt 0 ] || loads=(0)
[ ${#sounds[@]} -gt 0 ] || sounds=(midi bell)
build=${BUILD:-build}
rate=48000

for tool in pulseaudio parec; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install pulseaudio pulseaudio-utils)" >&2; exit 2; }
done
cmake --build "$build" --target bench_heard >/dev/null

tmp=$(mktemp -d)
export XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
[ -z "${SETTINGS:-}" ] || install -D -m 600 "$SETTINGS" "$XDG_CONFIG_HOME/Quorvane/Taktolo.reg"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$tmp/pulse.log" \
    -L "module-null-sink sink_name=heard rate=$rate" -L module-native-protocol-unix &
server=$!
recorder=""
busy=()
stop_load() {
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null || true
    busy=()
}
cleanup() {
    stop_load
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done
rt=0
for task in /proc/$server/task/*; do
    chrt -r -p 5 "${task##*/}" 2>/dev/null && rt=1
done
[ $rt = 1 ] && echo "sound server: real-time priority 5" || echo "sound server: normal priority (chrt refused)"

for load in "${loads[@]}"; do
    for tempo in "${tempos[@]}"; do
        for sound in "${sounds[@]}"; do
            echo "== $sound at $tempo bpm, $load busy loop(s) per core"
            for _ in $(seq $((load * $(nproc)))); do
                sh -c 'while :; do :; done' &
                busy+=($!)
            done
            parec -d heard.monitor --raw --format=float32le --channels=1 --rate=$rate --latency-msec=20 \
                >"$tmp/$sound.raw" &
            recorder=$!
            "$build/bench_heard" play "$seconds" "$sound" "$tempo" "${options[@]}"
            kill "$recorder"; wait "$recorder" 2>/dev/null || true; recorder=""
            stop_load
            "$build/bench_heard" onsets "$tmp/$sound.raw" $rate
            "$build/bench_heard" levels "$tmp/$sound.raw" $rate
        done
    done
done
