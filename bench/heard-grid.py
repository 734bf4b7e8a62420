#!/usr/bin/env python3
"""What a recording kept by bench/heard.sh (KEEP=DIR) holds between the beats.

  bench/heard-grid.py RECORDING.raw RATE TEMPO N    beats with N clicks a beat:
      every interval against the beat's period / N, and how far the clicks
      lie below the beats
  bench/heard-grid.py RECORDING.raw RATE --steps    a tempo that changes: each
      stretch of equal intervals, its tempo and its length in beats
  bench/heard-grid.py RECORDING.raw RATE TEMPO --bar BEATS [--count-in]
      a bar of BEATS from the first sound on (after a bar counted in):
      which beats were heard, each place's peak level, how far each beat
      lies from the grid of the period, and the count-in's last interval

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


def bar(samples, rate, tempo, beats, count_in):
    found, peak = onsets(samples, rate)
    if len(found) < 2:
        print("bar: %d sounds heard" % len(found))
        return
    period = rate * 60.0 / tempo
    t0 = found[0][0]
    # Each sound's beat on the grid from the first.
    ks = [round((t - t0) / period) for t, _ in found]
    last = ks[-1]
    lead = beats if count_in else 0
    heard = dict(zip(ks, found))

    def place(k):
        return "count-in %d" % (k + 1) if k < lead else "beat %d" % ((k - lead) % beats + 1)

    # The grid's period fitted to them, each place of the bar with an offset
    # of its own (the accent is another sound, whose attack crosses a quarter
    # of its peak elsewhere; an uneven bar would otherwise tilt the fit).
    groups = {}
    for k, (t, _) in heard.items():
        groups.setdefault(place(k), []).append((k, t))
    num = den = 0.0
    for items in groups.values():
        mk = sum(k for k, _ in items) / len(items)
        mt = sum(t for _, t in items) / len(items)
        num += sum((k - mk) * (t - mt) for k, t in items)
        den += sum((k - mk) ** 2 for k, _ in items)
    slope = num / den if den else period
    start = sum(t - slope * k for k, (t, _) in heard.items()) / len(heard)

    # Each beat's level: its peak from 2 ms before its place to 30 ms after,
    # heard or not, so that a silent beat shows what is left there.
    def window_peak(k):
        at = int(start + slope * k)
        part = samples[max(0, at - int(rate * 0.002)): at + int(rate * 0.03)]
        return max((abs(x) for x in part), default=0.0)

    places = {}
    residual = {}
    for k in range(0, last + 1):
        p = place(k)
        level = window_peak(k)
        entry = places.setdefault(p, {"beats": 0, "heard": 0, "peaks": []})
        entry["beats"] += 1
        if k in heard:
            entry["heard"] += 1
            residual.setdefault(p, []).append((heard[k][0] - (start + slope * k)) * 1000.0 / rate)
        entry["peaks"].append(20 * math.log10(level) if level > 0 else -150.0)
    print("bar: %d sounds over %d beats, period %.4f ms fitted as %.4f ms (%+.2f ppm)"
          % (len(found), last + 1, 60000.0 / tempo, slope * 1000.0 / rate, (slope / period - 1) * 1e6))
    loudest = max(sum(e["peaks"]) / len(e["peaks"]) for e in places.values() if e["heard"])
    order = ["count-in %d" % (i + 1) for i in range(lead)] + ["beat %d" % (i + 1) for i in range(beats)]
    for p in order:
        e = places.get(p)
        if not e:
            continue
        mean = sum(e["peaks"]) / len(e["peaks"])
        spread = ""
        if p in residual:
            r = residual[p]
            m, d = stats(r)
            spread = ", %+.4f ms from the grid (sd %.4f, %+.4f to %+.4f)" % (m, d, min(r), max(r))
        print("%-11s heard %3d of %3d, peak %7.2f dBFS (%6.2f dB from the loudest; %.2f to %.2f)%s"
              % (p + ":", e["heard"], e["beats"], mean, mean - loudest, min(e["peaks"]), max(e["peaks"]), spread))
    # Each place keeps its own offset (the accent is another sound, whose
    # attack crosses a quarter of its peak elsewhere); what is left of the
    # spacing once that is taken away is the beat's timing.
    worst = 0.0
    for p, r in residual.items():
        m = sum(r) / len(r)
        worst = max([worst] + [abs(v - m) for v in r])
    print("timing: each heard beat within %.4f ms of its place on the grid, its place's own offset aside" % worst)
    by_place = {}
    for k, (t, _) in heard.items():
        by_place.setdefault(place(k) if k >= lead else "count-in", []).append((k, t))
    deviations = []
    for p, items in by_place.items():
        for (k1, t1), (k2, t2) in zip(items, items[1:]):
            # Against the fitted period: the recording runs on the sink's
            # clock, a few ppm off the system's that the beat keeps.
            deviations.append(((t2 - t1) - (k2 - k1) * slope) * 1000.0 / rate)
    if deviations:
        print("intervals: between beats of one place, %+.4f to %+.4f ms from their whole fitted periods; %d of %d "
              "within 0.05 ms" % (min(deviations), max(deviations), sum(1 for d in deviations if abs(d) <= 0.05),
                                  len(deviations)))
    if lead and (lead - 1) in heard and lead in heard:
        gap = (heard[lead][0] - heard[lead - 1][0]) * 1000.0 / rate
        print("count-in: %d beats heard of %d; the bar's first beat %.4f ms after the count-in's last (a period is "
              "%.4f ms), %d sounds before the bar" % (sum(1 for k in range(lead) if k in heard), lead, gap,
                                                     60000.0 / tempo, sum(1 for k in ks if k < lead)))
    elif lead:
        print("count-in: the count-in's last beat or the bar's first not heard")


def main(argv):
    if len(argv) in (6, 7) and argv[4] == "--bar":
        bar(read(argv[1]), float(argv[2]), int(argv[3]), int(argv[5]), len(argv) == 7 and argv[6] == "--count-in")
    elif len(argv) == 4 and argv[3] == "--steps":
        steps(read(argv[1]), float(argv[2]))
    elif len(argv) == 5:
        grid(read(argv[1]), float(argv[2]), int(argv[3]), int(argv[4]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
