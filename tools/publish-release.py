#!/usr/bin/env python3
"""Signs a driver installer with minisign and publishes it to a directory
that update-server.py serves.

  publish-release.py --key minisign.key --dir SERVED ReruruvDriver.exe
  publish-release.py --key minisign.key --dir SERVED --developer Beta.exe
  publish-release.py --dir SERVED --devices "VID=4660&PID=22136#VID=4660&PID=22137"
"""
import argparse
import base64
import binascii
import json
import os
import shutil
import subprocess
import sys


def signature_line(minisig_path):
    with open(minisig_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        raw = base64.b64decode(lines[1], validate=True) if len(lines) > 1 else b""
    except binascii.Error:
        raw = b""
    if len(raw) != 74 or raw[:2] != b"ED":
        sys.exit("%s is not a minisign signature of the prehashed (ED) kind" % minisig_path)
    return lines[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("installer", nargs="?")
    parser.add_argument("--dir", required=True, help="the directory the update server serves")
    parser.add_argument("--key", help="minisign secret key")
    parser.add_argument("--developer", action="store_true", help="publish for developer builds only")
    parser.add_argument("--version", default="1.0")
    parser.add_argument("--devices", help="the supported USB ids, '#'-separated")
    args = parser.parse_args()

    os.makedirs(os.path.join(args.dir, "files"), exist_ok=True)
    if args.devices is not None:
        with open(os.path.join(args.dir, "devices.txt"), "w", encoding="utf-8") as f:
            f.write(args.devices)
    if not args.installer:
        return 0
    if not args.key:
        sys.exit("--key is needed to publish an installer")

    name = os.path.basename(args.installer)
    if not name.endswith(".exe"):
        sys.exit("the installer's name must end in .exe: the installer reads the URL up to it")
    target = os.path.join(args.dir, "files", name)
    if os.path.abspath(args.installer) != os.path.abspath(target):
        shutil.copyfile(args.installer, target)
    minisig = target + ".minisig"
    # -H is the prehashed ("ED") signature, the only kind the installer accepts.
    subprocess.run(["minisign", "-S", "-H", "-q", "-s", args.key, "-m", target, "-x", minisig,
                    "-t", "%s %s" % (name, args.version)], check=True)

    manifest_path = os.path.join(args.dir, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    manifest["developer" if args.developer else "release"] = {
        "file": name, "version": args.version, "signature": signature_line(minisig)}
    with open(manifest_path + ".new", "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    os.replace(manifest_path + ".new", manifest_path)
    print("published %s (%d bytes) as %s" % (name, os.path.getsize(target),
                                             "developer build" if args.developer else "release"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
