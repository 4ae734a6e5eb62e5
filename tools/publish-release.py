#!/usr/bin/env python3
"""Signs a driver installer with minisign and publishes it into a static site
that stock nginx serves (DIR/nginx-site.conf) and update-server.py serves too.

  publish-release.py --dir DIR --devices "VID=4660&PID=22136#VID=4660&PID=22137" \\
                     --base-url http://updates.example.com --listen 80
  publish-release.py --dir DIR --key minisign.key --version 1.2.0 ReruruvDriver-1.2.0.exe
  publish-release.py --dir DIR --key minisign.key --version 1.3.0 --developer \\
                     --expires 2027-06-30T00:00:00Z ReruruvDriverBeta-1.3.0.exe
  publish-release.py --dir DIR --key minisign.key --renew [--developer]

A signature expires 180 days after signing unless --expires or
--no-expiry says otherwise; --renew signs the channel's current installer
again with a later expiry, without copying it: only the trusted comment and
its signatures change.

What DIR holds, and what of it the site serves:
  onlineinstaller_list        /onlineinstaller_list
  lookup-release.txt          /?...              the release lookup answer
  lookup-developer.txt        /?...&devel=1...   the developer build, else the release
  files/NAME.exe              /files/NAME.exe    the installers, under names never reused
  manifest.json, signatures/, nginx-site.conf    private: not served
--base-url, --listen, --server-name and the --tls-* settings are kept in the
manifest for later runs. With --tls-certificate and --tls-key, nginx-site.conf
also serves the installers (and nothing else) over HTTPS, on --tls-listen
(default 443), for a --base-url https://...
"""
import argparse
import base64
import binascii
import datetime
import filecmp
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

PRODUCT = "reruruv-driver"
MAX_SIZE = 2147483647
# The installer reads the URL up to the first ".exe" of the answer and splits
# the trusted comment at spaces: the name keeps to characters safe for both.
NAME_RULE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*\.exe")
VERSION_RULE = re.compile(r"[0-9]+(\.[0-9]+)*")
EXPIRES_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
# Until a signature expires anyone who kept it can serve its build again, even
# after newer releases; this is that window, unless --expires sets another.
DEFAULT_EXPIRY_DAYS = 180
NO_EXPIRY_WARNING = ("publish-release.py: --no-expiry: this signature never expires. Anyone who keeps a copy "
                     "(a cache, a mirror, someone on the network) can serve this build to users for ever, even "
                     "after newer releases; only a program built with a higher MINIMUM_INSTALLER_VERSION "
                     "refuses it.")
# Characters that nginx would read as syntax or variables even in a quoted string.
NGINX_UNSAFE = re.compile(r'["\\$\x00-\x1f\x7f]')


def fail(message):
    sys.exit("publish-release.py: " + message)


def trusted_comment(channel, version, size, name, expires):
    fields = ["product=" + PRODUCT, "channel=" + channel, "version=" + version,
              "size=%d" % size, "file=" + name]
    if expires:
        fields.append("expires=" + expires)
    return " ".join(fields)


def check_signature_file(path, comment):
    """The signature minisign just wrote: prehashed, carrying our comment."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.decode("utf-8", "replace").splitlines()
    try:
        raw = base64.b64decode(lines[1], validate=True) if len(lines) > 1 else b""
    except binascii.Error:
        raw = b""
    if len(raw) != 74 or raw[:2] != b"ED":
        fail("%s is not a minisign signature of the prehashed (ED) kind" % path)
    if len(lines) < 3 or lines[2] != "trusted comment: " + comment:
        fail("%s does not carry the trusted comment %r" % (path, comment))
    return data


def sign(key, path, untrusted, comment, signed):
    """Signs path into the file signed; the signature file's bytes."""
    # minisign 0.11 signs prehashed ("ED") by default, the only kind the installer accepts.
    if subprocess.run(["minisign", "-S", "-q", "-s", key, "-m", path, "-x", signed, "-c", untrusted,
                       "-t", comment]).returncode:
        return None
    data = check_signature_file(signed, comment)
    os.chmod(signed, 0o644)
    return data


def file_digest(path):
    """BLAKE2b-512 of the file, the hash minisign signs: what a renewal must find again."""
    digest = hashlib.blake2b(digest_size=64)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def parse_expires(text):
    try:
        return datetime.datetime.strptime(text, EXPIRES_FORMAT).replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def chosen_expiry(args):
    """The expires= value to sign (None: none), from --expires, --no-expiry or the default."""
    if args.no_expiry:
        return None
    if not args.expires:
        return (utc_now() + datetime.timedelta(days=DEFAULT_EXPIRY_DAYS)).strftime(EXPIRES_FORMAT)
    when = parse_expires(args.expires)
    if not when:
        fail("--expires takes a UTC time such as 2027-06-30T00:00:00Z, not %r" % args.expires)
    if when <= utc_now():
        fail("--expires %s has passed: the installer would refuse this release" % args.expires)
    return args.expires


def lookup_answer(entry, base_url):
    # One line; the URL ends with the name's ".exe", where the installer stops reading it.
    return 'version=%s url="%s/files/%s" minisig=%s\n' % (entry["version"], base_url, entry["file"],
                                                        entry["minisig"])


def write_atomically(path, data, mode=0o644):
    # A reader (nginx, a running download) sees the old file or the new one, never half of one.
    folder = os.path.dirname(path) or "."
    handle, temp = tempfile.mkstemp(dir=folder, prefix=".publishing-")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.chmod(temp, mode)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def temporary(folder):
    """An empty file in folder under a name the site never serves."""
    handle, path = tempfile.mkstemp(dir=folder, prefix=".publishing-")
    os.close(handle)
    return path


def parse_listen(text):
    match = re.fullmatch(r"(?:(\d{1,3}(?:\.\d{1,3}){3}|\[[0-9A-Fa-f:.]+\]):)?(\d{1,5})", text)
    if not match or not 0 < int(match.group(2)) < 65536:
        fail("--listen takes PORT or ADDRESS:PORT (an IP address), not %r" % text)
    return text


def parse_base_url(text):
    url = urllib.parse.urlsplit(text)
    if (url.scheme not in ("http", "https") or not url.hostname or url.path not in ("", "/")
            or url.query or url.fragment or url.username or ".exe" in text or NGINX_UNSAFE.search(text)
            or re.search(r'[\s"]', text)):
        fail("--base-url takes the scheme and host of the installer URLs, "
             "such as http://updates.example.com, not %r" % text)
    return text.rstrip("/")


INSTALLER_LOCATION = """\
    location ~ "^/files/[A-Za-z0-9][A-Za-z0-9._-]*\\.exe$" {
        types { }
        default_type application/octet-stream;
        add_header Cache-Control "public, max-age=31536000, immutable";
    }
"""

# What every server block of the site shares: its root, and 404 for anything
# else, with a short Cache-Control so that a CDN asks again soon (a file
# published a moment later must not stay missing for long).
SERVER_BLOCK = """\
server {
%(listen)s
    server_name %(names)s;
    root "%(root)s";

    # Only the answers below leave this server: the manifest, the signatures
    # and this file stay private, and so does anything a symbolic link would
    # reach outside the site. A link is refused like a missing file (403 would
    # tell that something is there).
    autoindex off;
    disable_symlinks on;
    error_page 403 404 @missing;
    location @missing {
        add_header Cache-Control "public, max-age=10" always;
        return 404;
    }
    # Every answer carries its Content-Length whatever the http block says:
    # the installer speaks HTTP/1.0.
    gzip off;
    charset off;
%(tls)s
%(locations)s
    location / {
        return 404;
    }
}
"""


def nginx_site(root, listen, names, tls=None):
    """The server block for the device list, the lookup and the installers;
    with tls (listen, certificate, key) a second one serving the installers
    alone over HTTPS, for --base-url https://..."""
    plain = SERVER_BLOCK % {"listen": "    listen %s;" % listen, "names": names, "root": root, "tls": "",
                            "locations": """\
    # A CDN may keep the device list and the lookup answers for a short time
    # only (a new release reaches users that much later), the installers for
    # long: their names are never reused with other bytes.
    location = /onlineinstaller_list {
        types { }
        default_type text/plain;
        add_header Cache-Control "public, max-age=300";
    }
    location = / {
        types { }
        default_type text/plain;
        add_header Cache-Control "public, max-age=60";
        if ($args = "") {
            return 404;
        }
        # "devel=1" as a whole argument, not devel=10 or xdevel=1.
        if ($args ~ "(^|&)devel=1(&|$)") {
            rewrite ^ /lookup-developer.txt break;
        }
        rewrite ^ /lookup-release.txt break;
    }
""" + INSTALLER_LOCATION}
    head = """\
# The Reruruv update site, written by tools/publish-release.py: include this
# file as it is from the http block of an nginx configuration. Publishing
# again rewrites it.
"""
    if not tls:
        return head + plain
    # The program asks for the device list and the lookup over plain HTTP
    # only; the TLS block serves nothing else.
    secure = SERVER_BLOCK % {"listen": "    listen %s ssl;" % tls["listen"], "names": names, "root": root,
                             "tls": '    ssl_certificate "%s";\n    ssl_certificate_key "%s";\n'
                                    % (tls["certificate"], tls["key"]),
                             "locations": INSTALLER_LOCATION}
    return head + plain + "\n# The installers over HTTPS.\n" + secure


def update_tls(site, args):
    if args.no_tls:
        site.pop("tls", None)
        return
    if not (args.tls_certificate or args.tls_key or args.tls_listen):
        return
    tls = dict(site.get("tls") or {})
    for name, value in (("certificate", args.tls_certificate), ("key", args.tls_key)):
        if value:
            path = os.path.abspath(value)
            # nginx reads them at its start, as root; the name must survive its quoting.
            if NGINX_UNSAFE.search(path) or not os.path.isfile(path):
                fail("--tls-%s takes an existing file whose path holds no quotes, backslashes, '$' or "
                     "control characters, not %r" % (name, value))
            tls[name] = path
    if args.tls_listen:
        tls["listen"] = parse_listen(args.tls_listen)
    tls.setdefault("listen", "443")
    if "certificate" not in tls or "key" not in tls:
        fail("the HTTPS server block needs both --tls-certificate and --tls-key")
    site["tls"] = tls


def write_site(root, manifest, base_url):
    site = manifest["site"]
    for channel, fallback in (("release", "release"), ("developer", "release")):
        entry = manifest.get(channel) or manifest.get(fallback)
        path = os.path.join(root, "lookup-%s.txt" % channel)
        if entry:
            write_atomically(path, lookup_answer(entry, base_url).encode("ascii"))
    names = site.get("server_name") or urllib.parse.urlsplit(base_url).hostname
    write_atomically(os.path.join(root, "nginx-site.conf"),
                     nginx_site(root, site["listen"], names, site.get("tls")).encode("utf-8"))


def publish_installer(args, root, manifest):
    name = os.path.basename(args.installer)
    if not NAME_RULE.fullmatch(name) or name.count(".exe") != 1:
        fail("the installer's name must be letters, digits, '.', '_' or '-', ending in .exe "
             "and holding .exe nowhere else: the installer reads the URL up to it (%r)" % name)
    version = args.version or "1.0"
    if not VERSION_RULE.fullmatch(version):
        fail("--version takes dot-separated decimal numbers, such as 1.2.0, not %r" % version)
    expires = chosen_expiry(args)
    size = os.path.getsize(args.installer)
    if size > MAX_SIZE:
        fail("%s is %d bytes; the installer takes at most %d" % (name, size, MAX_SIZE))

    target = os.path.join(root, "files", name)
    in_place = os.path.abspath(args.installer) == os.path.abspath(target)
    if not in_place and os.path.exists(target) and not args.replace and \
            not filecmp.cmp(args.installer, target, shallow=False):
        fail("files/%s is published with other bytes; give this build a name of its own "
             "(caches keep files for a year), or --replace" % name)

    channel = "developer" if args.developer else "release"
    comment = trusted_comment(channel, version, size, name, expires)
    signatures = os.path.join(root, "signatures")
    os.makedirs(signatures, exist_ok=True)
    minisig = os.path.join(signatures, channel + ".minisig")
    # The copy is signed before it takes the name, so a failed signing leaves
    # the published file as it was.
    staged = target if in_place else temporary(os.path.join(root, "files"))
    signed = temporary(signatures)
    try:
        if not in_place:
            shutil.copyfile(args.installer, staged)
            os.chmod(staged, 0o644)
        data = sign(args.key, staged, "signature of %s %s (%s)" % (name, version, channel), comment, signed)
        if data is None:
            fail("minisign could not sign %s with %s; nothing was published" % (name, args.key))
        digest = file_digest(staged)
        if not in_place:
            os.replace(staged, target)
        os.replace(signed, minisig)
    finally:
        for leftover in ({signed} if in_place else {signed, staged}):
            if os.path.exists(leftover):
                os.unlink(leftover)

    manifest[channel] = {"file": name, "version": version, "size": size, "blake2b": digest,
                         "trusted_comment": comment, "minisig": base64.b64encode(data).decode("ascii")}
    return "published %s (%d bytes) as %s %s, %s" % (name, size, "developer build" if args.developer else "release",
                                                       version, expiry_text(expires))


def expiry_text(expires):
    return "expires %s" % expires if expires else "never expires"


def renew(args, root, manifest):
    """Signs the channel's published installer again, in place, with a new
    expiry: the file is read, never written, and only the trusted comment and
    its signatures change."""
    channel = "developer" if args.developer else "release"
    entry = manifest.get(channel)
    if not entry:
        fail("no %s is published in %s: nothing to renew" % ("developer build" if args.developer else "release", root))
    fields = entry["trusted_comment"].split(" ")
    old_expires = next((f[len("expires="):] for f in fields if f.startswith("expires=")), None)
    expires = chosen_expiry(args)
    old_when = parse_expires(old_expires) if old_expires else None
    if expires and old_when and parse_expires(expires) <= old_when:
        # The signature out there stays valid until its own expiry: an earlier
        # one would shorten nothing.
        fail("the %s signature of %s is valid until %s already; renewing takes a later time" %
             (channel, entry["file"], old_expires))
    kept = [f for f in fields if not f.startswith("expires=")]
    comment = " ".join(kept + (["expires=" + expires] if expires else []))

    target = os.path.join(root, "files", entry["file"])
    if not os.path.isfile(target) or os.path.getsize(target) != entry["size"] or \
            ("blake2b" in entry and file_digest(target) != entry["blake2b"]):
        fail("files/%s is missing or no longer the file that was signed; nothing was renewed" % entry["file"])
    old = base64.b64decode(entry["minisig"]).decode("utf-8").splitlines()
    signatures = os.path.join(root, "signatures")
    os.makedirs(signatures, exist_ok=True)
    signed = temporary(signatures)
    try:
        data = sign(args.key, target, old[0][len("untrusted comment: "):], comment, signed)
        if data is None:
            fail("minisign could not sign %s with %s; nothing was renewed" % (entry["file"], args.key))
        new = data.decode("utf-8").splitlines()
        # Ed25519 is deterministic: the same key over the same bytes gives the
        # same file signature. Another file signature with the same key id
        # means other bytes (the check left for a manifest without a digest).
        old_raw, new_raw = base64.b64decode(old[1]), base64.b64decode(new[1])
        if old_raw[2:10] == new_raw[2:10] and old_raw != new_raw:
            fail("files/%s is no longer the file that was signed; nothing was renewed" % entry["file"])
        os.replace(signed, os.path.join(signatures, channel + ".minisig"))
    finally:
        if os.path.exists(signed):
            os.unlink(signed)
    entry["trusted_comment"] = comment
    entry["minisig"] = base64.b64encode(data).decode("ascii")
    return "renewed %s %s (%s): %s, was %s" % ("developer build" if args.developer else "release",
                                              entry["version"], entry["file"], expiry_text(expires),
                                              expiry_text(old_expires))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("installer", nargs="?")
    parser.add_argument("--dir", required=True, help="the site's directory")
    parser.add_argument("--key", help="minisign secret key")
    parser.add_argument("--developer", action="store_true", help="publish for developer builds only")
    parser.add_argument("--version", help="the driver's version, such as 1.2.0 (default 1.0)")
    expiry = parser.add_mutually_exclusive_group()
    expiry.add_argument("--expires", help="UTC time after which the installer refuses this build, such as "
                                          "2027-06-30T00:00:00Z (default %d days from now)" % DEFAULT_EXPIRY_DAYS)
    expiry.add_argument("--no-expiry", action="store_true",
                        help="sign without an expiry: the build can be served again for ever")
    parser.add_argument("--renew", action="store_true",
                        help="sign the channel's published installer again with a later expiry; "
                             "the installer is not copied again")
    parser.add_argument("--replace", action="store_true",
                        help="replace a published installer of the same name that has other bytes")
    parser.add_argument("--devices", help="the supported USB ids, '#'-separated")
    parser.add_argument("--base-url", help="scheme and host of the installer URLs in the lookup answers "
                                           "(default http://127.0.0.1 with the --listen port)")
    parser.add_argument("--listen", help="nginx-site.conf's port, PORT or ADDRESS:PORT (default 80)")
    parser.add_argument("--server-name", help="nginx-site.conf's server_name (default the --base-url host)")
    parser.add_argument("--tls-certificate", help="nginx-site.conf also serves the installers over HTTPS "
                                                  "with this certificate (chain) file, for an https --base-url")
    parser.add_argument("--tls-key", help="the certificate's private key file")
    parser.add_argument("--tls-listen", help="the HTTPS server block's port, PORT or ADDRESS:PORT (default 443)")
    parser.add_argument("--no-tls", action="store_true", help="drop the HTTPS server block")
    args = parser.parse_args()

    if NGINX_UNSAFE.search(os.path.abspath(args.dir)):
        fail("the directory's path must not hold quotes, backslashes, '$' or control characters: "
             "nginx-site.conf names it")
    root = os.path.abspath(args.dir)
    os.makedirs(os.path.join(root, "files"), exist_ok=True)
    manifest_path = os.path.join(root, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
    site = manifest.setdefault("site", {})
    if args.listen:
        site["listen"] = parse_listen(args.listen)
    site.setdefault("listen", "80")
    if args.server_name:
        if not re.fullmatch(r"[A-Za-z0-9.*_:\[\]-]+( [A-Za-z0-9.*_:\[\]-]+)*", args.server_name):
            fail("--server-name takes host names separated by spaces, not %r" % args.server_name)
        site["server_name"] = args.server_name
    if args.base_url:
        site["base_url"] = parse_base_url(args.base_url)
    update_tls(site, args)
    if args.devices is not None:
        if "\n" in args.devices or "\r" in args.devices:
            fail("--devices is one line")
        write_atomically(os.path.join(root, "onlineinstaller_list"), args.devices.encode("utf-8"))
    done = None
    if args.renew:
        if args.installer or args.version or args.replace:
            fail("--renew keeps the published installer and its version: give no installer, --version or --replace")
        if not args.key:
            fail("--key is needed to renew")
        done = renew(args, root, manifest)
    elif args.installer:
        if not args.key:
            fail("--key is needed to publish an installer")
        done = publish_installer(args, root, manifest)
    if done and args.no_expiry:
        print(NO_EXPIRY_WARNING, file=sys.stderr)

    write_atomically(manifest_path, (json.dumps(manifest, indent=2) + "\n").encode("utf-8"))
    base_url = site.get("base_url")
    if not base_url:
        # A try-out on this machine; not stored, so a later --listen moves it.
        port = site["listen"].rpartition(":")[2]
        base_url = "http://127.0.0.1" + ("" if port == "80" else ":" + port)
        if args.installer:
            print("publish-release.py: no --base-url given: the site's lookup answers name %s" % base_url,
                  file=sys.stderr)
    write_site(root, manifest, base_url)
    if done:
        print(done)
    return 0


if __name__ == "__main__":
    sys.exit(main())
