#!/usr/bin/env python3
"""Prints the seconds a command takes, for bench/measure.sh.

  stopwatch.py -- CMD...                  until CMD ends
  stopwatch.py --until FILE -- CMD...     until FILE exists (the started
                                          installer's marker; a glob pattern),
                                          then waits for CMD to end

Fails (status 1, nothing printed) when CMD fails or FILE never appears. The
command's output goes to stderr so that stdout carries only the figure.
"""
import argparse
import glob
import os
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--until")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    started = time.perf_counter()
    child = subprocess.Popen(args.command, stdout=sys.stderr)
    seconds = None
    if args.until:
        # Polled finely: the marker's moment is what is measured, the program
        # may still be tearing its window down.
        deadline = started + args.timeout
        # The pattern's directory is found once (the run makes its own), then
        # only the file is looked for.
        directory, name = os.path.split(args.until)
        found = None
        while time.perf_counter() < deadline:
            if found is None:
                found = next(iter(glob.glob(directory)), None)
            if found is not None and os.path.exists(os.path.join(found, name)):
                seconds = time.perf_counter() - started
                break
            # The installer writes it after the program has ended, at times.
            if child.poll() is not None:
                if child.returncode != 0:
                    break
                deadline = min(deadline, time.perf_counter() + 10)
            time.sleep(0.0005)
    try:
        status = child.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        print("stopwatch.py: %s did not end within %g s" % (args.command[0], args.timeout), file=sys.stderr)
        return 1
    if not args.until:
        seconds = time.perf_counter() - started
    if status != 0 or seconds is None:
        print("stopwatch.py: %s ended with status %d%s" % (args.command[0], status,
              "" if seconds is not None else ", no " + str(args.until)), file=sys.stderr)
        return 1
    print("%.4f" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
