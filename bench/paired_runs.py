#!/usr/bin/env python3
"""Times a command against its floor as whole processes, paired: the two run in turn
(A B A B ...), each pair gives the ratio A/B, and the medians of the figures and of the
ratios are printed with their min and max. Pairing keeps a ratio meaningful while the
machine's speed drifts; quote the medians.

  bench/paired_runs.py [--runs N] [--warmup N] [--stdin FILE] [--delay-ms MS] NAME 'COMMAND' FLOOR 'COMMAND'

Commands are split as a shell splits words and started without a shell (write
"sh -c '...'" for one). Standard input is FILE or empty; output is thrown away. Figures:
wall milliseconds (monotonic clock around spawn and reap), CPU milliseconds (user + system
of the reaped process and its reaped children), and peak resident MiB as /usr/bin/time
reports it for a few more runs (a process started from here would count this
interpreter's own memory as its peak). With --delay-ms, for commands that wait on
services answering after that delay, also each command's overhead (wall minus the delay),
the ratio of the two overheads and their difference, pair by pair.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import time


def run_once(argv, stdin_path):
    stdin = os.open(stdin_path, os.O_RDONLY)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = (time.perf_counter_ns() - start) / 1e6
    finally:
        os.close(stdin)
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{shlex.join(argv)} exited with {os.waitstatus_to_exitcode(status)}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def peak_mib(argv, stdin_path, runs=5):
    peaks = []
    for _ in range(runs):
        with open(stdin_path, "rb") as stdin:
            done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdin=stdin, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, check=True)
        peaks.append(int(done.stderr.split()[-1]) / 1024)
    return max(peaks)


def spread(values, digits=2):
    return (f"{statistics.median(values):>9.{digits}f} {min(values):>9.{digits}f} {max(values):>9.{digits}f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=200, help="counted pairs (default 200)")
    parser.add_argument("--warmup", type=int, default=10, help="pairs run first and not counted (default 10)")
    parser.add_argument("--stdin", default=os.devnull, help="file given to both commands as standard input")
    parser.add_argument("--delay-ms", type=float, help="what both commands wait for at least: also print wall minus it")
    parser.add_argument("name")
    parser.add_argument("command")
    parser.add_argument("floor_name")
    parser.add_argument("floor_command")
    args = parser.parse_args()
    a, b = shlex.split(args.command), shlex.split(args.floor_command)

    for _ in range(args.warmup):
        run_once(a, args.stdin)
        run_once(b, args.stdin)
    runs_a, runs_b = [], []
    for _ in range(args.runs):
        runs_a.append(run_once(a, args.stdin))
        runs_b.append(run_once(b, args.stdin))

    width = max(len(args.name), len(args.floor_name)) + 10
    print(f"{args.name} against {args.floor_name}: {args.runs} pairs after {args.warmup} warm-up pairs")
    print(f"  {'':<{width}} {'median':>9} {'min':>9} {'max':>9}")
    for index, unit in ((0, "wall ms"), (1, "cpu ms")):
        print(f"  {args.name + ' ' + unit:<{width}} {spread([r[index] for r in runs_a])}")
        print(f"  {args.floor_name + ' ' + unit:<{width}} {spread([r[index] for r in runs_b])}")
        ratios = [x[index] / y[index] for x, y in zip(runs_a, runs_b) if y[index] > 0]
        print(f"  {'ratio ' + unit.split()[0]:<{width}} {spread(ratios, 3)}")
    if args.delay_ms is not None:
        over_a = [r[0] - args.delay_ms for r in runs_a]
        over_b = [r[0] - args.delay_ms for r in runs_b]
        print(f"  {args.name + ' overhead ms':<{width}} {spread(over_a)}")
        print(f"  {args.floor_name + ' overhead ms':<{width}} {spread(over_b)}")
        print(f"  {'ratio overhead':<{width}} {spread([x / y for x, y in zip(over_a, over_b) if y > 0], 3)}")
        print(f"  {'difference ms':<{width}} {spread([x - y for x, y in zip(over_a, over_b)])}")
    if os.access("/usr/bin/time", os.X_OK):
        print(f"  {'peak MiB':<{width}} {args.name} {peak_mib(a, args.stdin):.1f}, "
              f"{args.floor_name} {peak_mib(b, args.stdin):.1f}")


if __name__ == "__main__":
    main()
