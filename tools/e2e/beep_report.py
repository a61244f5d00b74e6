#!/usr/bin/env python3
"""Reads a recording of a clip that beeps at a steady period and tells how evenly the beeps came.

Usage: beep_report.py WAV [--period-ms 500] [--beep-ms 60]

The clip's sound is a short tone every PERIOD ms (tools/e2e/sync_frames_run.sh -a makes such
clips). A player that plays it at its own rate gives beeps of BEEP ms exactly PERIOD apart; one
that plays it faster or slower for a while (a network sync nudge) gives shorter or longer periods
for that while (at one per cent, 495 or 505 ms; at a tenth, 455 or 555), and a time stretch that
keeps the pitch cuts or doubles some beeps. A scene change or a seek puts one period of any length
between two beeps. The report counts the periods by how far they are off, lists every period and
beep that is off with its time in the recording, and counts the beeps cut short.
"""
import argparse
import array
import sys
import wave


def envelope(path):
    """The loudest sample of each millisecond, and the recording's rate."""
    with wave.open(path) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        if width != 2:
            sys.exit("16-bit recordings only")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if channels > 1:
        samples = samples[::channels]
    step = rate // 1000
    return [max(map(abs, samples[i:i + step])) for i in range(0, len(samples) - step + 1, step)]


def beeps(env):
    """(start ms, length ms) of each stretch louder than a quarter of the loudest."""
    threshold = max(env) / 4 if env else 1
    out, start = [], None
    for i, e in enumerate(env):
        if e >= threshold and start is None:
            start = i
        elif e < threshold and start is not None:
            out.append((start, i - start))
            start = None
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("wav")
    p.add_argument("--period-ms", type=int, default=500)
    p.add_argument("--beep-ms", type=int, default=60)
    a = p.parse_args()
    found = beeps(envelope(a.wav))
    # The first and the last beep may be cut by the recording itself.
    found = found[1:-1]
    if len(found) < 2:
        sys.exit("fewer than two beeps")
    periods = [(found[k][0], found[k + 1][0] - found[k][0]) for k in range(len(found) - 1)]
    classes = [
        ("on time (within 1 ms)", lambda d: d <= 1),
        ("off by 2-10 ms (a per cent faster or slower)", lambda d: 2 <= d <= 10),
        ("off by 11-39 ms", lambda d: 11 <= d <= 39),
        ("off by 40-60 ms (a tenth faster or slower)", lambda d: 40 <= d <= 60),
        ("off by more (a scene change, a seek, a doubled or lost beep)", lambda d: d > 60),
    ]
    print(f"beeps: {len(found)}, periods: {len(periods)}, recording {found[-1][0] / 1000:.1f} s")
    for name, test in classes:
        n = sum(1 for _, d in periods if test(abs(d - a.period_ms)))
        print(f"  periods {name}: {n}")
    # A nudge shows as a run of periods off the same way by the same amount: three or more in a row.
    def runs(low, high):
        out, length, sign = 0, 0, 0
        for _, d in periods + [(0, a.period_ms)]:
            off = d - a.period_ms
            same = low <= abs(off) <= high and (length == 0 or (off > 0) == (sign > 0))
            if same:
                length, sign = length + 1, off
            else:
                out += length >= 3
                length = 1 if low <= abs(off) <= high else 0
                sign = off
        return out
    print(f"  runs of three or more periods off the same way: by 2-10 ms {runs(2, 10)}, by 40-60 ms {runs(40, 60)}")
    cut = [(t, n) for t, n in found if n < a.beep_ms - 5]
    long = [(t, n) for t, n in found if n > a.beep_ms + 5]
    # A scene starts after a gap of more than a second, its sound faded in: a beep cut then is the
    # fade's, not a correction's.
    starts = [t + d for t, d in periods if d > 1000]
    at_start = [b for b in cut if any(0 <= b[0] - s <= 2000 for s in starts)]
    print(f"  beeps cut short (< {a.beep_ms - 5} ms): {len(cut)} ({len(at_start)} within 2 s of a scene's start, "
          f"{len(cut) - len(at_start)} elsewhere); longer (> {a.beep_ms + 5} ms): {len(long)}")
    off = [(t, d) for t, d in periods if abs(d - a.period_ms) > 1]
    print("periods off (at s: ms): " + ", ".join(f"{t / 1000:.1f}: {d}" for t, d in off))
    if cut or long:
        print("beeps off (at s: ms): " + ", ".join(f"{t / 1000:.1f}: {n}" for t, n in sorted(cut + long)))


if __name__ == "__main__":
    main()
