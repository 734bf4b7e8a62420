#!/usr/bin/env bash
# How soon the beat is heard again after the sound server comes back: runs
# the program's beat on a private PulseAudio server with a null sink (or
# PipeWire with its null sink, wireplumber and pipewire-pulse, on a session
# bus of their own), kills the server (SIGTERM) after a few seconds, starts
# it again a little later,
# and prints, for each restart, from the server's readiness (its socket
# made), and from when its sink first played, to the first beat recorded
# from the sink, on the monotonic clock. A null sink made afresh renders
# its first two seconds (its idle latency) at once, so nothing, the beat
# or any other stream, is heard from it in the first ~1.9 s.
#   bench/restart.sh [RESTARTS] [--tempo N] [--sound midi|bell] [--down MS] [--server pulseaudio|pipewire]
#       RESTARTS  kill and restart this many times (default 3)
#       --tempo   beats per minute (default 96)
#       --sound   which sound (default midi)
#       --down    how long the server stays away (default 1000)
#       --server  which server (default pulseaudio); pipewire's readiness is
#                 its own socket made, and the program plays on its own stream
# Needs pulseaudio and pulseaudio-utils, or for --server pipewire: pipewire,
# pipewire-pulse, wireplumber and dbus-daemon (bench/setup-audio installs them).
# A watcher started while the server is away stamps the socket's making and
# starts parecord on the sink's monitor at once; each block parecord hands
# over is stamped as it arrives, so a beat's time is taken from the block
# that holds it: never early, late by at most the recorder's latency (20 ms)
# and the pipe's.
set -euo pipefail
cd "$(dirname "$0")/.."
restarts=3 tempo=96 sound=midi down=1000 kind=pulseaudio
while [ $# -gt 0 ]; do
    case "$1" in
        --tempo) tempo=$2; shift 2 ;;
        --sound) sound=$2; shift 2 ;;
        --down) down=$2; shift 2 ;;
        --server) kind=$2; shift 2 ;;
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
server="" watcher="" player="" bus=""
cleanup() {
    for pid in $watcher $player $server $bus; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "${KEEP:-}" ] || cp -r "$tmp/." "$KEEP"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

case "$kind" in
    pulseaudio) socket=$XDG_RUNTIME_DIR/pulse/native name=PulseAudio ;;
    pipewire)
        socket=$XDG_RUNTIME_DIR/pipewire-0 name=PipeWire
        export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
        dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile 2>"$tmp/dbus.log" &
        bus=$!
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
        until [ -e "$XDG_RUNTIME_DIR/bus" ]; do sleep 0.05; done
        mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
        sed "s/@RATE@/48000/g" bench/pipewire-sink.conf >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/heard.conf"
        ;;
    *) echo "--server is pulseaudio or pipewire" >&2; exit 2 ;;
esac
start_server() {
    if [ "$kind" = pulseaudio ]; then
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$tmp/pulse.log" \
            -L "module-null-sink sink_name=heard rate=48000" -L module-native-protocol-unix </dev/null >/dev/null 2>&1 &
        server=$!
        return
    fi
    # In the order a login starts them; the session manager links streams.
    pipewire >>"$tmp/pipewire.log" 2>&1 &
    server=$!
    until [ -e "$socket" ]; do sleep 0.005; done
    wireplumber >>"$tmp/wireplumber.log" 2>&1 &
    server="$! $server"
    pipewire-pulse >>"$tmp/pipewire-pulse.log" 2>&1 &
    server="$! $server"
}

# Waits for the socket, stamps it, then records the sink's monitor for 2.5 s,
# stamping each block as it arrives: FILE.ready, FILE.raw and FILE.blocks
# (the frames recorded by then, and when).
cat >"$tmp/watch.py" <<'EOF'
import os, subprocess, sys, time
socket, out = sys.argv[1], sys.argv[2]
while not os.path.exists(socket):
    time.sleep(0.001)
ready = time.monotonic_ns()
open(out + '.ready', 'w').write(f'{ready}\n')
raw, blocks, frames = open(out + '.raw', 'wb'), open(out + '.blocks', 'w'), 0
while time.monotonic_ns() < ready + 2_500_000_000:
    # The server may not listen yet: parecord is started again until it records.
    rec = subprocess.Popen(['parecord', '--raw', '--format=float32le', '--channels=1', '--rate=48000',
                            '--latency-msec=20', '-d', 'heard.monitor'],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = rec.stdout.fileno()
    while time.monotonic_ns() < ready + 2_500_000_000:
        data = os.read(fd, 4096)
        if not data:
            break
        at = time.monotonic_ns()
        raw.write(data)
        frames += len(data) // 4
        blocks.write(f'{frames} {at}\n')
    rec.kill()
    rec.wait()
    if frames == 0:
        time.sleep(0.005)
    else:
        break
EOF

# From a restart's recording and the play's log (its ticks are there once
# the play has ended): when the sink first played, and the first beat.
cat >"$tmp/first.py" <<'EOF'
import struct, sys
base, period, out, log = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
ready = int(open(base + '.ready').read())
for line in open(out):
    at, text = line.split(' ', 1)
    if ready - 2_500_000_000 <= int(at) <= ready + 2_500_000_000 and text.startswith('Audio output'):
        print(f'  {(int(at) - ready) / 1e6:+.0f} ms: {text.strip()}')
ticks = [int(l.split()[1]) for l in open(log) if l.startswith('tick ')]
raw = open(base + '.raw', 'rb').read()
x = struct.unpack(f'{len(raw) // 4}f', raw[:len(raw) // 4 * 4])
blocks = [tuple(map(int, l.split())) for l in open(base + '.blocks')]
if not blocks:
    print('  nothing recorded within 2.5 s of readiness')
    sys.exit()
# A block arrives after its frames were played: each frame's time is taken
# from the block that holds it.
def heard_at(frame):
    end, at = next(b for b in blocks if b[0] > frame)
    return at - (end - frame) * 1e9 / 48000
plays = heard_at(0)
first = next((i for i, v in enumerate(x) if abs(v) > 0.05), None)
if first is None:
    print(f'  the sink first played {(plays - ready) / 1e6:.0f} ms after ready; no beat within 2.5 s of readiness')
    sys.exit()
heard = heard_at(first)
after, played = (heard - ready) / 1e6, (heard - plays) / 1e6
tick = min(ticks, key=lambda t: abs(t - heard))
due = [round((t - ready) / 1e6) for t in ticks if ready <= t <= heard + 1e6]
print(f'  the sink first played {(plays - ready) / 1e6:.0f} ms after ready; ticks since at {due} ms')
print(f'  first beat {after:.0f} ms after ready ({after / period:.2f} beats), {played:.0f} ms after the sink first '
      f'played ({played / period:.2f} beats), {(heard - tick) / 1e6:+.1f} ms from its tick'
      f'{"" if played <= period else "  LATE"}')
EOF

start_server
until [ -e "$XDG_RUNTIME_DIR/pulse/native" ]; do sleep 0.05; done
for _ in $(seq 50); do pactl list short sinks 2>/dev/null | grep -q heard && break; sleep 0.1; done
pactl set-default-sink heard
# Each restart takes its 5 s, the time away and the 2.5 s recorded, and a
# second for the tools to start.
seconds=$((8 + restarts * (9 + down / 1000)))
# Each line the program logs, stamped on the monotonic clock.
"$build/bench_heard" play "$seconds" "$sound" "$tempo" log="$tmp/play.log" 2>&1 | python3 -u -c '
import sys, time
for line in sys.stdin:
    print(time.monotonic_ns(), line, end="")' >"$tmp/play.out" &
player=$!
until grep -q '^start' "$tmp/play.log" 2>/dev/null; do sleep 0.05; done
period_ms=$(python3 -c "print(60000 / $tempo)")
echo "restart: $name killed and started again after $down ms, $restarts times; beat at $tempo ($period_ms ms), $sound"
for r in $(seq "$restarts"); do
    sleep 5
    kill $server; wait $server 2>/dev/null || true
    # A socket left behind would be taken for the new server's.
    rm -f "$socket" "$XDG_RUNTIME_DIR/pulse/native"
    python3 "$tmp/watch.py" "$socket" "$tmp/r$r" &
    watcher=$!
    python3 -c "import time; time.sleep($down / 1000)"
    start_server
    wait "$watcher" || true
    watcher=""
done
wait "$player" || true
player=""
for r in $(seq "$restarts"); do
    echo "restart $r:"
    python3 "$tmp/first.py" "$tmp/r$r" "$period_ms" "$tmp/play.out" "$tmp/play.log"
done
grep -E '^[0-9]+ program:' "$tmp/play.out" | cut -d' ' -f2- | sed 's/^/  /'
