#!/usr/bin/env bash
# Runs bench/heard.sh over the whole matrix of targets, one row a run into a
# table: 96, 208 and 40 bpm, built-in synth and bell, PulseAudio with its sink
# at 44.1 and 48 kHz and PipeWire at 48 kHz, idle and with one busy loop per
# core; the same setups at 96 with Start, Stop and Mute pressed (accent on)
# and with the UI thread held 100 ms at every fourth tick, idle and loaded;
# then PipeWire with the quantum changing, and a suspended and a stopped
# server. Takes about an hour and a half at the default 60 s a run;
# meant for a quiet machine.
#   bench/heard-matrix.sh [SECONDS] [TABLE]    (default 60, heard-matrix.txt)
# Each run's whole output goes to TABLE.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
table=$(realpath -m "${2:-heard-matrix.txt}")
log=$table.log
: >"$table"
: >"$log"
run() {
    echo "bench/heard.sh $seconds $*" | tee -a "$log"
    bench/heard.sh "$seconds" --summary "$table" "$@" >>"$log" 2>&1 || echo "  failed, see $log"
}
for setup in "--server pulseaudio --rate 44100" "--server pulseaudio --rate 48000" "--server pipewire --rate 48000"; do
    # shellcheck disable=SC2086
    run $setup --tempo 96 --tempo 208 --tempo 40 --load 0 --load 1
    # shellcheck disable=SC2086
    run $setup --tempo 96 --actions --accent --load 0 --load 1
    # shellcheck disable=SC2086
    run $setup --tempo 96 --ui-stall 100 --load 0 --load 1
done
run --server pipewire --rate 48000 --quantum-changes
for server in pulseaudio pipewire; do
    run --server "$server" --suspend
    run --server "$server" --sigstop
done
cat "$table"
