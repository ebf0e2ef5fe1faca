#!/usr/bin/python3
"""Frame times of a recorded show, read from a recording device's index.tsv.

usage: frame_times.py INDEX [SPEED_MS]

Prints the number of graphics screens, the median, lowest and highest time
between consecutive screens, and the screens that came later than the
schedule allows: a frame every max(1, ceil(speed / 14.268 ms)) retraces.
"""
import math
import statistics
import sys

PERIOD_MS = 1000 / 70.086


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    speed = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    times = []
    with open(sys.argv[1]) as index:
        for line in index:
            fields = line.split('\t')
            if len(fields) >= 3 and fields[2] == '13':
                times.append(float(fields[1]))
    # the first screen may be the black one of the mode set: leave it out
    gaps = [b - a for a, b in zip(times[1:], times[2:])]
    if not gaps:
        print('too few screens recorded', file=sys.stderr)
        return 1
    ideal = max(1, math.ceil(speed / PERIOD_MS)) * PERIOD_MS
    missed = sum(1 for g in gaps if g > ideal + PERIOD_MS / 2)
    print(f'screens\t{len(times)}')
    print(f'ideal_ms\t{ideal:.3f}')
    print(f'median_ms\t{statistics.median(gaps):.3f}')
    print(f'min_ms\t{min(gaps):.3f}')
    print(f'max_ms\t{max(gaps):.3f}')
    print(f'late_frames\t{missed}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
