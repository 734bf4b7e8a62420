#!/usr/bin/env bash
# How soon the beat is heard again after the sound server comes back: runs
# the program's beat on a private PulseAudio server with a null sink, kills
# the server (SIGTERM) after a few seconds, starts it again a second later,
# and prints, for each restart, from the server's readiness (its socket
# made) to the first beat recorded from its sink, on the monotonic clock.
#   bench/restart.sh [RESTARTS] [--tempo N] [--sound midi|bell] [--down MS]
#       RESTARTS  kill and restart this many times, 6 s apart (default 3)
#       --tempo   beats per minute (default 96)
#       --sound   which sound (default midi)
#       --down    how long the server stays away (default 1000)
# Needs pulseaudio and pulseaudio-utils (bench/setup-audio installs them).
# The beat is taken from parecord on the sink's monitor, started at readiness.
set -euo pipefail
cd "$(dirname "$0")/.."
restarts=3 tempo=96 sound=midi down=1000
while [ $# -gt 0 ]; do
    case "$1" in
        --tempo) tempo=$2; shift 2 ;;
        --sound) sound=$2; shift 2 ;;
        --down) down=$2; shift 2 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) restarts=$1; shift ;;
    esac
done
build=${BUILD:-build}
cmake --build "$build" --target bench_heard >/dev/null

tmp=$(mktemp -d)
export XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state XDG_DATA_HOME=$tmp/data
export QT_QPA_PLATFORM=offscreen
unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
server="" recorder="" player=""
cleanup() {
    for pid in $recorder $player $server; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "${KEEP:-}" ] || cp -r "$tmp/." "$KEEP"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

monotonic_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
# Starts the server and waits for its socket: `ready` is when it appeared,
# on the monotonic clock.
start_server() {
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$tmp/pulse.log" \
        -L "module-null-sink sink_name=heard rate=48000" -L module-native-protocol-unix </dev/null >/dev/null 2>&1 &
    server=$!
    ready=$(python3 -c '
import os, sys, time
while not os.path.exists(sys.argv[1]):
    time.sleep(0.001)
print(time.monotonic_ns())' "$XDG_RUNTIME_DIR/pulse/native")
}

start_server
for _ in $(seq 50); do pactl list short sinks 2>/dev/null | grep -q heard && break; sleep 0.1; done
pactl set-default-sink heard
seconds=$((8 + 6 * restarts))
# Each line the program logs, stamped on the monotonic clock.
"$build/bench_heard" play "$seconds" "$sound" "$tempo" log="$tmp/play.log" 2>&1 | python3 -u -c '
import sys, time
for line in sys.stdin:
    print(time.monotonic_ns(), line, end="")' >"$tmp/play.out" &
player=$!
until grep -q '^start' "$tmp/play.log" 2>/dev/null; do sleep 0.05; done
period_ms=$(python3 -c "print(60000 / $tempo)")
echo "restart: PulseAudio killed and started again after $down ms, $restarts times; beat at $tempo ($period_ms ms), $sound"
for r in $(seq "$restarts"); do
    sleep 5
    kill "$server"; wait "$server" 2>/dev/null || true
    killed=$(monotonic_ns)
    python3 -c "import time; time.sleep($down / 1000)"
    start_server
    # parecord starts in a few milliseconds, where the program's recorder
    # takes a second; the first frame it records is taken as made when it
    # was started, which counts the beat a little late, never early.
    started=$(monotonic_ns)
    parecord --raw --format=float32le --channels=1 --rate=48000 --latency-msec=20 -d heard.monitor "$tmp/r$r.raw" &
    recorder=$!
    sleep 2.5
    kill "$recorder"; wait "$recorder" 2>/dev/null || true
    recorder=""
    python3 - "$tmp/r$r.raw" "$ready" "$killed" "$period_ms" "$started" "$tmp/play.out" <<'EOF'
import struct, sys
for line in open(sys.argv[6]):
    at, text = line.split(' ', 1)
    if int(sys.argv[3]) <= int(at) <= int(sys.argv[2]) + 2500000000 and text.startswith('Audio output'):
        print(f'  {(int(at) - int(sys.argv[2])) / 1e6:+.0f} ms: {text.strip()}')
path, ready, killed, period, started = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
raw = open(path, 'rb').read()
x = struct.unpack(f'{len(raw) // 4}f', raw[:len(raw) // 4 * 4])
first = next((i for i, v in enumerate(x) if abs(v) > 0.05), None)
if first is None:
    print(f'  ready {(ready - killed) / 1e6:.0f} ms after the kill; no beat within 2.5 s of it')
    sys.exit()
after = (started + first * 1e9 / 48000 - ready) / 1e6
print(f'  ready {(ready - killed) / 1e6:.0f} ms after the kill; first beat {after:.0f} ms after ready '
      f'({after / period:.2f} beats){"" if after <= period else "  LATE"}')
EOF
done
wait "$player" || true
player=""
grep -E '^[0-9]+ (Audio output|program:)' "$tmp/play.out" | cut -d' ' -f2- | sed 's/^/  /'
