#!/usr/bin/env python3
# Every onset of a run kept by heard.sh (KEEP=DIR), put on the monotonic
# clock through the recorder's own frame stamps, against the ticks of the
# play log: says which sounds are off their tick. heard.sh counts onsets in
# the sink's frames, which stop while a sink is suspended, so it takes the
# first beat after a resume for a second sound of the last one before.
#   bench/heard-offtick.py DIR [midi|bell]
import sys, struct, bisect
d = sys.argv[1]; sound = sys.argv[2] if len(sys.argv) > 2 else 'bell'
raw = open(f'{d}/{sound}.raw', 'rb').read()
n = len(raw) // 4
x = struct.unpack(f'{n}f', raw[:4*n])
times = [tuple(map(float, l.split()[:2])) for l in open(f'{d}/{sound}.raw.times')]
tf = [t[0] for t in times]; tn = [t[1] for t in times]
ticks = [int(l.split()[1]) for l in open(f'{d}/play.log') if l.startswith('tick ')]
# The recorder's stamps come late by its wake-up, never early: the lower
# envelope over two seconds, within a stretch of no step, is the map.
base = [n - f * 1e9 / 48000 for f, n in zip(tf, tn)]
seg = [0]
for i in range(1, len(base)):
    seg.append(seg[-1] + (abs(base[i] - base[i - 1]) > 50e6))
def ns_of(frame):
    i = min(bisect.bisect_left(tf, frame), len(tf) - 1)
    lo = bisect.bisect_left(tf, frame - 96000); hi = bisect.bisect_right(tf, frame + 96000)
    b = min(base[j] for j in range(lo, hi) if seg[j] == seg[i]) if hi > lo else base[i]
    return b + frame * 1e9 / 48000
onsets = []; quiet = 0
for i, v in enumerate(x):
    if abs(v) > 0.05:
        if quiet > 48000 * 0.05:
            onsets.append(i)
        quiet = 0
    else:
        quiet += 1
offs = []
for o in onsets:
    t = ns_of(o)
    k = bisect.bisect_left(ticks, t)
    near = min((abs(t - ticks[j]), t - ticks[j]) for j in (k - 1, k) if 0 <= j < len(ticks))[1]
    offs.append((o, t, near))
med = sorted(f[2] for f in offs)[len(offs) // 2]
strays = [(o / 48000, (n - med) / 1e6) for o, t, n in offs if abs(n - med) > 2e6]
print(f'{len(onsets)} onsets, median offset from tick {med/1e6:+.3f} ms, {len(strays)} off their tick by > 2 ms:', strays[:10])
