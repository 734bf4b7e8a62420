#!/usr/bin/env bash
# Records what a musician hears: runs the program's beat at 96 against a
# private PulseAudio server whose output is a null sink, records the sink's
# monitor, and prints the heard beat spacing for the built-in synth and for
# the bell, with the CPU the program used.
#   bench/heard.sh [SECONDS [accent] [volume=PERCENT]]   default 40 s; needs pulseaudio and pulseaudio-utils
#   SETTINGS=FILE bench/heard.sh ...   starts from FILE as the settings file
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}
shift $(($# > 0))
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
cleanup() {
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done

for sound in midi bell; do
    echo "== $sound"
    parec -d heard.monitor --raw --format=float32le --channels=1 --rate=$rate --latency-msec=20 >"$tmp/$sound.raw" &
    recorder=$!
    "$build/bench_heard" play "$seconds" "$sound" "$@"
    kill "$recorder"; wait "$recorder" 2>/dev/null || true; recorder=""
    "$build/bench_heard" onsets "$tmp/$sound.raw" $rate
    "$build/bench_heard" levels "$tmp/$sound.raw" $rate
done
