#!/usr/bin/env bash
# Records what a musician hears: runs the program's beat against a private
# sound server whose output is a null sink, records the sink's monitor, and
# prints the heard beat spacing and its drift for the built-in synth and for
# the bell, the beats doubled and missing, when the lights changed and each
# beat's tick fell due against when the beat played, the CPU the program
# used, and each place in a 4/4 bar's level.
#   bench/heard.sh [SECONDS] [--tempo N]... [--load N]... [--sound midi|bell]... [--accent] [--volume PERCENT]
#                  [--rate HZ] [--server pulseaudio|pipewire|pipewire-pulse|jack] [--quantum-changes] [--small-quantum] [--suspend] [--sigstop]
#                  [--actions] [--seed N] [--ui-stall MS] [--summary FILE]
#                  [--beats PATTERN] [--levels DIGITS] [--count-in] [--stop-after MINUTES]
#       SECONDS   of beat per run (default 40)
#       --tempo   beats per minute (default 96; repeat for several)
#       --load    busy loops per core during the run (default 0; repeat for several)
#       --sound   which sound (default both)
#       --accent, --volume   the accent on, the volume (default off, 100)
#       --rate    the sink's sample rate (default 48000); the program's stream
#                 stays at 48 kHz, so at 44100 the server resamples it
#       --server  the sound server (default pulseaudio); pipewire runs
#                 pipewire, wireplumber and pipewire-pulse on a private bus;
#                 pipewire-pulse the same, the program sent to pipewire-pulse's
#                 socket (PULSE_SERVER) and PipeWire's own hidden, as in a sandbox;
#                 jack runs jackd on its dummy driver (1024 frames a period),
#                 which keeps the system clock, and records what reaches
#                 system:playback_1
#       --quantum-changes   (pipewire, pipewire-pulse) the quantum forced to 512
#                 (pipewire-pulse: 256, as a client asking for little) for 3 s every 6 s
#       --small-quantum     (pipewire) another client plays silence throughout at a
#                 latency of 256 frames, so the graph runs a quantum of 256
#       --suspend           (not jack) the sink suspended for 3 s in the middle of the run
#       --sigstop           the server stopped (SIGSTOP) for 3 s in the middle of the run
#       --actions           Start, Stop and Mute pressed in the program (its own
#                 buttons, clicked on its UI thread) at seeded irregular moments:
#                 a Stop or Mute 2.3-4.1 s after the beat is heard again, Mute off
#                 as long after, a Start alternately 5-6.5 s after a Stop (the
#                 stream stopped, parked or closed, after its 4 s linger) and
#                 0.4-3 s after (still playing); prints for each the first sound
#                 after Start and Mute off (counted in the recording's frames
#                 back from the next few beats, heard as most beats are: the
#                 monitor's readings step as a stream joins PipeWire's graph),
#                 when the sound ends (below -60 dBFS) after Stop and Mute,
#                 whether each Start's first beat was heard and, with --accent,
#                 accented; then per kind min, median and max, and the lost
#                 first beats. The bar levels are left out (Starts move the bar)
#       --seed N            the actions' moments (default 1)
#       --ui-stall MS       the UI thread held MS ms on every fourth tick, before
#                 the window handles it; prints what that moved or lost
#       --summary FILE      appends one row per run to a table in FILE
#       --beats, --levels, --count-in, --stop-after   the bar pattern (7/8), its
#                 levels (a digit a beat, 0 silent to 3 strong), the count-in,
#                 the practice timer; the bar's places are then measured by
#                 bench/heard-grid.py --bar
#   SETTINGS=FILE bench/heard.sh ...   starts from FILE as the settings file
#   KEEP=DIR bench/heard.sh ...   keeps the recordings, the logs and the servers' logs in DIR
# Needs pulseaudio and pulseaudio-utils, or for --server pipewire: pipewire,
# pipewire-pulse, wireplumber, pipewire-bin and dbus-daemon (bench/setup-audio
# installs them); for --server jack: jackd2 and jack-capture. The server's threads run at real-time priority, as a
# desktop's sound server does, where chrt may.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=40
tempos=() loads=() sounds=() options=()
bar=4 countin="" rate=48000 server=pulseaudio quantum=0 small=0 suspend=0 sigstop=0 summary="" actions=0 seed=1 stall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --tempo) tempos+=("$2"); shift 2 ;;
        --load) loads+=("$2"); shift 2 ;;
        --sound) sounds+=("$2"); shift 2 ;;
        --accent) options+=(accent); shift ;;
        --beats) options+=("beats=$2"); bar=${2%%/*}; shift 2 ;;
        --levels) options+=("levels=$2"); shift 2 ;;
        --count-in) options+=(countin); countin=--count-in; shift ;;
        --stop-after) options+=("stopafter=$2"); shift 2 ;;
        --volume) options+=("volume=$2"); shift 2 ;;
        --rate) rate=$2; shift 2 ;;
        --server) server=$2; shift 2 ;;
        --quantum-changes) quantum=1; shift ;;
        --small-quantum) small=1; shift ;;
        --suspend) suspend=1; shift ;;
        --sigstop) sigstop=1; shift ;;
        --actions) actions=1; shift ;;
        --seed) seed=$2; shift 2 ;;
        --ui-stall) stall=$2; shift 2 ;;
        --summary) summary=$(realpath -m "$2"); shift 2 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) seconds=$1; shift ;;
    esac
done
[ ${#tempos[@]} -gt 0 ] || tempos=(96)
[ ${#loads[@]} -gt 0 ] || loads=(0)
[ ${#sounds[@]} -gt 0 ] || sounds=(midi bell)
[ $actions = 0 ] || options+=(actions "seed=$seed")
[ "$stall" = 0 ] || options+=("stall=$stall")
case "$server" in
    pulseaudio) tools=(pulseaudio pactl) ;;
    pipewire | pipewire-pulse) tools=(pipewire pipewire-pulse wireplumber pw-metadata dbus-daemon pactl) ;;
    jack) tools=(jackd jack_capture) ;;
    *) echo "--server is pulseaudio, pipewire, pipewire-pulse or jack" >&2; exit 2 ;;
esac
[ $quantum = 0 ] || [ "${server%-pulse}" = pipewire ] || { echo "--quantum-changes needs PipeWire" >&2; exit 2; }
[ $small = 0 ] || [ "$server" = pipewire ] || { echo "--small-quantum needs --server pipewire" >&2; exit 2; }
[ $suspend = 0 ] || [ "$server" != jack ] || { echo "--suspend needs a PulseAudio sink" >&2; exit 2; }
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "needs $tool (bench/setup-audio installs it)" >&2; exit 2; }
done
build=${BUILD:-build}
cmake --build "$build" --target bench_heard >/dev/null

tmp=$(mktemp -d)
# Everything the servers read or write stays in here.
export XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state XDG_DATA_HOME=$tmp/data
export PIPEWIRE_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=offscreen
unset PULSE_SERVER PIPEWIRE_REMOTE
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
# The program as a sandbox runs it: only the PulseAudio socket, PipeWire's
# own out of reach. A quantum below the one its stream settles at.
play_env=() forced=512
[ "$server" != pipewire-pulse ] || play_env=(PULSE_SERVER="unix:$tmp/run/pulse/native" PIPEWIRE_REMOTE="$tmp/none") forced=256
[ -z "${SETTINGS:-}" ] || install -D -m 600 "$SETTINGS" "$XDG_CONFIG_HOME/Quorvane/Taktolo.reg"

started=()  # the servers, last started first stopped
recorder="" disturber=""
busy=()
stop_load() {
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null || true
    busy=()
}
cleanup() {
    stop_load
    [ -n "$disturber" ] && kill "$disturber" 2>/dev/null || true
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null || true
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        # One stopped by --sigstop would not end.
        kill -CONT "${started[i]}" 2>/dev/null || true
        kill "${started[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    [ -z "${KEEP:-}" ] || cp -r "$tmp/." "$KEEP"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {
    for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
    echo "$1 never appeared" >&2
    exit 1
}

if [ "$server" = pulseaudio ]; then
    # Both rates the same, so the sink stays at it whatever streams come.
    mkdir -p "$XDG_CONFIG_HOME/pulse"
    printf 'default-sample-rate = %s\nalternate-sample-rate = %s\n' "$rate" "$rate" \
        >"$XDG_CONFIG_HOME/pulse/daemon.conf"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$tmp/pulse.log" \
        -L "module-null-sink sink_name=heard rate=$rate" -L module-native-protocol-unix &
    started+=($!)
    main=$!
    timed=($main)
    latency=20
elif [ "$server" = jack ]; then
    # The program finds no PulseAudio and no PipeWire here; ALSA gets an
    # empty configuration, so that it plays through JACK, as where JACK has
    # the sound card. Real-time, as JACK runs by default: without it the
    # clients, the recorder too, run at normal priority, and the server
    # counted them late (xruns) on a quiet machine.
    export JACK_DEFAULT_SERVER=heard-$$ ALSA_CONFIG_PATH=$tmp/alsa.conf
    : >"$ALSA_CONFIG_PATH"
    jackd -n "$JACK_DEFAULT_SERVER" -R -d dummy -r "$rate" -p 1024 >"$tmp/jackd.log" 2>&1 &
    started+=($!)
    main=$!
    timed=($main)
else
    # No systemd user session here: a session bus of its own, and the three
    # daemons started by hand in the order a login starts them.
    dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile 2>"$tmp/dbus.log" &
    started+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    wait_for "$XDG_RUNTIME_DIR/bus"
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
    sed "s/@RATE@/$rate/g" bench/pipewire-sink.conf >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/heard.conf"
    pipewire >"$tmp/pipewire.log" 2>&1 &
    started+=($!)
    main=$!
    wait_for "$XDG_RUNTIME_DIR/pipewire-0"
    wireplumber >"$tmp/wireplumber.log" 2>&1 &
    started+=($!)
    pipewire-pulse >"$tmp/pipewire-pulse.log" 2>&1 &
    started+=($!)
    pulse=$!
    timed=($main $pulse)
    # The recorder's large fragments leave the quantum to the program.
    latency=100
fi
if [ "$server" = jack ]; then
    wait_for "/dev/shm/jack_${JACK_DEFAULT_SERVER}_$(id -u)_0"
else
    wait_for "$XDG_RUNTIME_DIR/pulse/native"
    for _ in $(seq 50); do pactl list short sinks 2>/dev/null | grep -q heard && break; sleep 0.1; done
    pactl set-default-sink heard
fi
if [ $small = 1 ]; then
    pw-cat -p --latency 256 --rate "$rate" --channels 2 --format f32 - </dev/zero 2>"$tmp/pw-cat.log" &
    started+=($!)
    sleep 0.5
    echo "beside another client at a latency of 256 frames"
fi
rt=0
for pid in "${timed[@]}"; do
    for task in /proc/$pid/task/*; do
        # PipeWire raises its own data threads higher; those are left as they are.
        [ "$(chrt -p "${task##*/}" 2>/dev/null | grep -c 'SCHED_OTHER')" = 1 ] || { rt=1; continue; }
        chrt -r -p 5 "${task##*/}" 2>/dev/null && rt=1
    done
done
if [ "$server" = jack ]; then
    sink="dummy driver at $rate Hz, 1024 frames a period"
else
    sink=$(pactl list short sinks | awk '$2 == "heard" { print $4, $5, $6 }')
fi
[ $rt = 1 ] && echo "sound server: $server, sink $sink, real-time priority" \
    || echo "sound server: $server, sink $sink, normal priority (chrt refused)"

# Waits for the beat to start (the play log's first line), then disturbs the
# server as asked; says what it did.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
disturb() {
    local log=$1 t0 changes=0 middle=$((seconds * 1000 / 2 - 1500))
    until grep -q '^start' "$log" 2>/dev/null; do sleep 0.05; done
    t0=$(now_ms)
    # Sleeps until `$1` ms after the beat started.
    at() {
        local left=$(($1 - ($(now_ms) - t0)))
        [ $left -le 0 ] || sleep "$((left / 1000)).$(printf %03d $((left % 1000)))"
    }
    if [ $suspend = 1 ]; then
        at $middle
        pactl suspend-sink heard 1
        sleep 3
        pactl suspend-sink heard 0
        echo "disturbed: sink suspended for 3 s from $((middle / 1000)) s"
    fi
    if [ $sigstop = 1 ]; then
        at $middle
        kill -STOP "$main"
        sleep 3
        kill -CONT "$main"
        echo "disturbed: server stopped for 3 s from $((middle / 1000)) s"
    fi
    if [ $quantum = 1 ]; then
        local t=6000
        while [ $((t + 3000)) -le $((seconds * 1000)) ]; do
            at $t
            pw-metadata -n settings 0 clock.force-quantum $forced >/dev/null
            at $((t + 3000))
            pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
            changes=$((changes + 2))
            t=$((t + 6000))
        done
        echo "disturbed: quantum forced to $forced and back $((changes / 2)) times, $changes changes"
    fi
}

for load in "${loads[@]}"; do
    for tempo in "${tempos[@]}"; do
        for sound in "${sounds[@]}"; do
            echo "== $sound at $tempo bpm, $load busy loop(s) per core, $server at $rate Hz"
            for _ in $(seq $((load * $(nproc)))); do
                sh -c 'while :; do :; done' &
                busy+=($!)
            done
            rm -f "$tmp/play.log"
            if [ "$server" = jack ]; then
                # Raw mono floats, as the recorder below writes them.
                jack_capture --daemon --channels 1 --port system:playback_1 --format raw "$tmp/$sound.raw" \
                    2>"$tmp/jack_capture.log" &
            else
                "$build/bench_heard" record heard.monitor "$rate" $latency "$tmp/$sound.raw" &
            fi
            recorder=$!
            if [ $quantum = 1 ] || [ $suspend = 1 ] || [ $sigstop = 1 ]; then
                disturb "$tmp/play.log" &
                disturber=$!
            fi
            env "${play_env[@]}" "$build/bench_heard" play "$seconds" "$sound" "$tempo" "${options[@]}" log="$tmp/play.log" \
                | tee "$tmp/play.out"
            if [ -n "$disturber" ]; then wait "$disturber" || true; disturber=""; fi
            kill "$recorder"; wait "$recorder" || true; recorder=""
            stop_load
            "$build/bench_heard" onsets "$tmp/$sound.raw" "$rate" "$tempo" log="$tmp/play.log" | tee "$tmp/onsets.out"
            # Starts and Mutes move the bar against the order of the sounds.
            [ $actions = 1 ] || "$build/bench_heard" levels "$tmp/$sound.raw" "$rate" "$bar"
            # Each place of the bar by the grid, so that a silent beat keeps the others' places.
            [ $actions = 1 ] || bench/heard-grid.py "$tmp/$sound.raw" "$rate" "$tempo" --bar "$bar" $countin
            if [ -n "$summary" ]; then
                mode=plain
                [ $quantum = 0 ] || mode=quantum
                [ $small = 0 ] || mode=small
                [ $suspend = 0 ] || mode=suspend
                [ $sigstop = 0 ] || mode=sigstop
                [ $actions = 0 ] || mode=$mode+act
                [ "$stall" = 0 ] || mode=$mode+st$stall
                [ -s "$summary" ] || printf '%-10s %5s %-4s %3s %4s %-16s | %-7s %3s %4s %10s %10s %7s %7s %8s %5s | %-7s %7s %7s %7s | %8s %6s %8s %8s | %7s %7s %5s | %6s %5s %8s\n' \
                    server rate sound bpm load mode heard dbl miss "mean ms" "system ms" sd maxdev "ms/min" moved \
                    lights mean min max "tick ms" sd min max start stop lost cpu/m idle/m anchors >"$summary"
                row=$(sed -n 's/^row: //p' "$tmp/onsets.out")
                [ -n "$row" ] || row="0/- - - - - - - - - - - - - - - - - - - -"
                cpu=$(sed -n 's/.* cpu \([0-9.]*\) ms per minute (.*/\1/p' "$tmp/play.out")
                idle=$(sed -n 's/.*then cpu \([0-9.]*\) ms per minute.*/\1/p' "$tmp/play.out")
                anchors=$(sed -n 's/.*re-anchors \([0-9]*\) (\([0-9]*\) after.*/\1(\2)/p' "$tmp/play.out")
                # shellcheck disable=SC2086
                printf '%-10s %5s %-4s %3s %4s %-16s | %-7s %3s %4s %10s %10s %7s %7s %8s %5s | %-7s %7s %7s %7s | %8s %6s %8s %8s | %7s %7s %5s | %6s %5s %8s\n' \
                    "$server" "$rate" "$sound" "$tempo" "$load" "$mode" $row "${cpu:--}" "${idle:--}" \
                    "${anchors:--}" >>"$summary"
            fi
        done
    done
done
