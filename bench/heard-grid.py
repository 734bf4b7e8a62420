#!/usr/bin/env python3
"""What a recording kept by bench/heard.sh (KEEP=DIR) holds between the beats.

  bench/heard-grid.py RECORDING.raw RATE TEMPO N    beats with N clicks a beat:
      every interval against the beat's period / N, and how far the clicks
      lie below the beats
  bench/heard-grid.py RECORDING.raw RATE --steps    a tempo that changes: each
      stretch of equal intervals, its tempo and its length in beats

The recording is mono float32 at RATE, as bench_heard records it. A sound is
found where it first rises over a tenth of the loudest, and placed where it
crosses a quarter of its own peak over the next 30 ms: the clicks are the
beat's own sound, quieter, so that point sits at the same place of each.
"""
import math
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack("<%df" % (len(data) // 4), data[: len(data) // 4 * 4])


def onsets(samples, rate):
    peak = max(abs(s) for s in samples)
    threshold = peak / 10
    quiet = int(rate * 0.005)
    refractory = int(rate * 0.03)
    window = int(rate * 0.005)
    found = []
    last_loud = -quiet - 1
    last_onset = -refractory - 1
    for i, s in enumerate(samples):
        if abs(s) < threshold:
            continue
        if i - last_onset > refractory and i - last_loud > quiet:
            # Its own peak over the next 30 ms: a sound may swell before its
            # strike (the theme's bell takes 22 ms), and the strike is what
            # a quarter of the peak finds, on the beat as on a quieter click.
            start = max(1, i - window)
            local = max(abs(x) for x in samples[i : i + refractory])
            level = local / 4
            j = start
            while abs(samples[j]) < level:
                j += 1
            a, b = abs(samples[j]), abs(samples[j - 1])
            found.append((j - 1 + (level - b) / (a - b) if a != b else j, local))
            last_onset = i
        last_loud = i
    return found, peak


def stats(values):
    mean = sum(values) / len(values)
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))
    return mean, sd


def grid(samples, rate, tempo, n):
    found, peak = onsets(samples, rate)
    step = 60000.0 / tempo / n
    at = [t for t, _ in found]
    intervals = [(b - a) * 1000.0 / rate for a, b in zip(at, at[1:])]
    # Only what follows on its neighbour by about a step: a gap is a beat
    # lost, not an interval.
    kept = [v for v in intervals if abs(v - step) < step / 4]
    mean, sd = stats(kept)
    worst = max(abs(v - step) for v in kept)
    within = sum(1 for v in kept if abs(v - step) <= 0.05)
    loud = [20 * math.log10(p / peak) for _, p in found]
    beats = [d for d in loud if d > -5]
    clicks = [d for d in loud if d <= -5]
    print("grid: %d sounds, %d intervals of %d, step %.4f ms: mean %.4f ms, sd %.4f ms, largest deviation "
          "from the step %.4f ms, %d within 0.05 ms" % (len(found), len(kept), len(intervals), step, mean, sd,
                                                      worst, within))
    # Each place in the beat against the beat before it: a click quieter
    # than the beat may rise a little differently (a synth's note at a lower
    # velocity), which shows as a constant offset of its place, not as jitter.
    first = next((i for i, d in enumerate(loud) if d > -5), None)
    if first is not None:
        places = {}
        beat = None
        for i in range(first, len(found)):
            if loud[i] > -5:
                beat = at[i]
            k = round((at[i] - beat) * 1000.0 / rate / step)
            if 0 < k < n:
                places.setdefault(k, []).append((at[i] - beat) * 1000.0 / rate - k * step)
        for k in sorted(places):
            m, d = stats(places[k])
            print("place %d of %d: %d clicks, %+.4f ms from k/n of the period after their beat (sd %.4f ms, "
                  "%+.4f to %+.4f)" % (k + 1, n, len(places[k]), m, d, min(places[k]), max(places[k])))
    if beats and clicks:
        b, c = stats(beats)[0], stats(clicks)[0]
        print("levels: %d beats at %.2f dB, %d clicks at %.2f dB (%.2f to %.2f): the clicks %.2f dB below"
              % (len(beats), b, len(clicks), c, min(clicks), max(clicks), b - c))


def steps(samples, rate):
    found, _ = onsets(samples, rate)
    at = [t for t, _ in found]
    intervals = [(b - a) * 1000.0 / rate for a, b in zip(at, at[1:])]
    runs = []
    for v in intervals:
        if runs and abs(v - runs[-1][0] / len(runs[-1][1])) < 0.5:
            runs[-1][0] += v
            runs[-1][1].append(v)
        else:
            runs.append([v, [v]])
    for total, values in runs:
        mean, sd = stats(values)
        print("stretch: %3d intervals of %.4f ms (sd %.4f ms): %.3f bpm" % (len(values), mean, sd, 60000.0 / mean))


def main(argv):
    if len(argv) == 4 and argv[3] == "--steps":
        steps(read(argv[1]), float(argv[2]))
    elif len(argv) == 5:
        grid(read(argv[1]), float(argv[2]), int(argv[3]), int(argv[4]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
