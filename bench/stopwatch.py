#!/usr/bin/env python3
"""Prints the seconds a command takes, for bench/measure.sh.

  stopwatch.py -- CMD...                  until CMD ends
  stopwatch.py --until FILE -- CMD...     until FILE exists (the started
                                          installer's marker; a glob pattern),
                                          then waits for CMD to end
  stopwatch.py --until-line FILE -- CMD...
                                          until FILE holds a whole line (a
                                          server's request log, empty at the
                                          start: the first request), then
                                          waits for CMD to end

Fails (status 1, nothing printed) when CMD fails or FILE never appears. The
command's output goes to stderr so that stdout carries only the figure.
"""
import argparse
import glob
import os
import subprocess
import sys
import time


def has_line(path):
    try:
        with open(path, "rb") as f:
            return b"\n" in f.read(4096)
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--until")
    parser.add_argument("--until-line")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    started = time.perf_counter()
    child = subprocess.Popen(args.command, stdout=sys.stderr)
    seconds = None
    arrived = None
    if args.until:
        # The pattern's directory is found once (the run makes its own), then
        # only the file is looked for.
        directory, name = os.path.split(args.until)
        found = []

        def arrived():
            if not found:
                found.extend(glob.glob(directory)[:1])
            return bool(found) and os.path.exists(os.path.join(found[0], name))
    elif args.until_line:
        arrived = lambda: has_line(args.until_line)
    if arrived:
        # Polled finely: the marker's moment is what is measured, the program
        # may still be tearing its window down.
        deadline = started + args.timeout
        while time.perf_counter() < deadline:
            if arrived():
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
    if not arrived:
        seconds = time.perf_counter() - started
    if status != 0 or seconds is None:
        print("stopwatch.py: %s ended with status %d%s" % (args.command[0], status,
              "" if seconds is not None else ", no " + str(args.until or "line in " + str(args.until_line))),
              file=sys.stderr)
        return 1
    print("%.4f" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
