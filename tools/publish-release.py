#!/usr/bin/python3
"""Signs a driver installer with minisign and publishes it into a static site
that stock nginx serves (DIR/nginx-site.conf) and update-server.py serves too.

  publish-release.py --dir DIR --devices "VID=4660&PID=22136#VID=4660&PID=22137" \\
                     --base-url http://updates.example.com --listen 80
  publish-release.py --dir DIR --key minisign.key --version 1.2.0 ReruruvDriver-1.2.0.exe
  publish-release.py --dir DIR --key minisign.key --version 1.3.0 --developer \\
                     --expires 2027-06-30T00:00:00Z ReruruvDriverBeta-1.3.0.exe
  publish-release.py --dir DIR --key minisign.key --renew [--developer]
                     [--password-file FILE] [--trusted-key CURRENT.pub --new-key]

A signature expires 180 days after signing unless --expires or --no-expiry
says otherwise; that period is signed with it (period=, in seconds) and each
renewal keeps it. --renew signs the channel's current installer again with a
later expiry, without copying it: only the trusted comment and its
signatures change. It renews only what verifies: the published file against
the published signature, with the public half of --key (or a --trusted-key,
the current key of a rotation), and that signature's trusted comment, which
is signed again with only its expiry changed. A renewal that would not move
the expiry by an hour (a tenth of the period, for shorter ones) and a channel
with nothing published are successes that change nothing, so a scheduled job
can run it daily for both channels. A key protected by a password reads it
from --password-file, else from $MINISIGN_KEY_PASSWORD, else from the
terminal.

The key that first signs an installer for the site is the site's key
(manifest.json records its id): an installer signed with another one would
be refused by every program that trusts only the site's, so another key is
refused unless --new-key says that the keys are being rotated on purpose.

Everything is written readable by all (files 0644, directories 0755) whatever
the umask: nginx's worker user is another user.

What DIR holds, and what of it the site serves:
  onlineinstaller_list        /onlineinstaller_list
  lookup-release.txt          /?...              the release lookup answer (with none
                                                 published, one that names no installer)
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
import getpass
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

# The shared module beside this script; nothing is written next to it.
sys.dont_write_bytecode = True
import minisign_files  # noqa: E402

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
PASSWORD_VARIABLE = "MINISIGN_KEY_PASSWORD"
# The lookup answer of a site with no release: a text without "url=", which
# the program takes for "no release available", where a 404 would say that
# the server is unusable.
NO_RELEASE_ANSWER = b"no release is published\n"
# A renewal that would move the expiry by less than this (or by less than a
# tenth of the period, when that is shorter) changes nothing: a job run twice
# in a row signs once.
RENEWAL_STEP = datetime.timedelta(hours=1)


def fail(message):
    sys.exit("publish-release.py: " + message)


def trusted_comment(channel, version, size, name, expires, period):
    """period: the expiry period in seconds that renewals keep, or None."""
    fields = ["product=" + PRODUCT, "channel=" + channel, "version=" + version,
              "size=%d" % size, "file=" + name]
    if expires:
        fields.append("expires=" + expires)
    if expires and period:
        fields.append("period=%d" % period)
    return " ".join(fields).encode("ascii")


def check_signature_file(path, comment):
    """The signature minisign just wrote: prehashed, carrying our comment."""
    with open(path, "rb") as f:
        data = f.read()
    parsed = parse_signature(data)
    if not parsed:
        fail("%s is not a minisign signature of the prehashed (ED) kind" % path)
    if parsed[1] != comment:
        fail("%s does not carry the trusted comment %r" % (path, comment))
    return data


def parse_signature(data):
    """(key id, trusted comment) of a prehashed minisign signature file, both
    bytes, the comment as minisign and the installer read it; else None."""
    parts = minisign_files.signature_parts(data)
    if not parts:
        return None
    try:
        raw = base64.b64decode(parts[0], validate=True)
    except binascii.Error:
        return None
    if len(raw) != 74 or raw[:2] != b"ED":
        return None
    return raw[2:10], parts[1]


key_id_text = minisign_files.key_id_text


def site_key_ids(manifest):
    """The key ids, as minisign prints them, that the site's installers are
    signed with: the one recorded when the first was published, else (a site
    published before that was recorded) those of its published signatures."""
    recorded = manifest.get("site", {}).get("key_id")
    if recorded:
        return {minisign_files.same_key_id_text(recorded)}
    found = set()
    for channel in ("release", "developer"):
        try:
            parsed = parse_signature(base64.b64decode((manifest.get(channel) or {}).get("minisig") or "",
                                                      validate=True))
        except (binascii.Error, TypeError):
            parsed = None
        if parsed:
            found.add(key_id_text(parsed[0]))
    return found


def check_site_key(args, manifest, key_id, rotation_hint=""):
    """Refuses to sign with a key other than the site's: every program that
    trusts only the site's key would refuse the build. --new-key says that
    the keys are rotated on purpose."""
    site_keys = site_key_ids(manifest)
    if args.new_key or not site_keys or key_id_text(key_id) in site_keys:
        return
    fail("%s is the secret key of key id %s, but this site's installers are signed with key id %s: every "
         "program that trusts only that key would refuse what this one signs (\"not verified\"). Give --key the "
         "site's key; or, to rotate keys once builds that trust both are out (docs/protocol.md, Key rotation), "
         "run this again with --new-key%s; nothing was %s"
         % (args.key, key_id_text(key_id), " and ".join(sorted(site_keys)), rotation_hint,
            "renewed" if args.renew else "published"))


def read_public_key(path):
    """The key id of a minisign public key file, or None."""
    key = minisign_files.public_key(path)
    return key[0] if key else None


def key_password(args):
    """The secret key's password as minisign reads it on its standard input,
    or None for a key made without one (minisign -G -W). Asked for once."""
    if hasattr(args, "password"):
        return args.password
    try:
        with open(args.key, "rb") as f:
            lines = f.read().splitlines()
        raw = base64.b64decode(lines[1], validate=True)
    except (OSError, IndexError, binascii.Error):
        fail("%s is not a minisign secret key file this user can read: give --key the secret key (the README's "
             "Building makes the key pair)" % args.key)
    if raw[2:4] == b"\0\0":
        password = None
    elif args.password_file:
        try:
            with open(args.password_file, "rb") as f:
                password = f.readline().rstrip(b"\r\n")
        except OSError as e:
            fail("--password-file: %s" % e)
    elif os.environb.get(PASSWORD_VARIABLE.encode()) is not None:
        password = os.environb[PASSWORD_VARIABLE.encode()]
    elif sys.stdin.isatty():
        password = getpass.getpass("Password of %s: " % args.key).encode("utf-8", "surrogateescape")
    else:
        fail("%s is protected by a password and there is no terminal to ask for it: give --password-file "
             "FILE or set %s" % (args.key, PASSWORD_VARIABLE))
    args.password = password
    return password


def run_minisign(arguments, password=None):
    """minisign with the password, if any, on its standard input (where it
    reads it when that is no terminal); its words are kept for a failure."""
    return subprocess.run(["minisign"] + arguments, capture_output=True,
                          input=b"" if password is None else password + b"\n")


def minisign_words(result):
    """What minisign said, less its password prompts and progress."""
    text = (result.stderr + result.stdout).decode("utf-8", "replace").replace("Password: ", "")
    said = [line for line in text.splitlines() if line.strip() and not line.startswith("Deriving a key")]
    return "; ".join(said) or "status %d" % result.returncode


def sign(args, path, untrusted, comment, signed):
    """Signs path into the file signed; the signature file's bytes. comment: bytes."""
    # minisign 0.11 signs prehashed ("ED") by default, the only kind the installer accepts.
    result = run_minisign(["-S", "-s", args.key, "-m", path, "-x", signed, "-c", untrusted, "-t", comment],
                          key_password(args))
    if result.returncode:
        args.minisign_said = minisign_words(result)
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


def chosen_expiry(args, now):
    """The expires= value to sign (None: none), from --expires, --no-expiry or the default."""
    if args.no_expiry:
        return None
    if not args.expires:
        return (now + datetime.timedelta(days=DEFAULT_EXPIRY_DAYS)).strftime(EXPIRES_FORMAT)
    when = parse_expires(args.expires)
    if not when:
        fail("--expires takes a UTC time such as 2027-06-30T00:00:00Z, not %r" % args.expires)
    if when <= now and not args.force:
        fail("--expires %s has passed: every program would refuse this build; give a later time "
             "(--force publishes it expired, on purpose)" % args.expires)
    return args.expires


def period_of(expires, now):
    """The expiry period, in seconds, of a signature made now that expires
    then; None for one that has passed. From an hour on it is whole minutes,
    so that the moment a command such as date -d '+90 days' took is not part
    of it."""
    seconds = int((parse_expires(expires) - now).total_seconds())
    # Past, or so long that a renewal's expiry would leave the calendar.
    if not 0 < seconds < 10 ** 11:
        return None
    return round(seconds / 60) * 60 if seconds >= 3600 else seconds


def period_text(seconds):
    for unit, size in (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1)):
        if seconds % size == 0:
            count = seconds // size
            return "%d %s%s" % (count, unit, "" if count == 1 else "s")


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
        write_atomically(os.path.join(root, "lookup-%s.txt" % channel),
                         lookup_answer(entry, base_url).encode("ascii") if entry else NO_RELEASE_ANSWER)
    names = site.get("server_name") or urllib.parse.urlsplit(base_url).hostname
    write_atomically(os.path.join(root, "nginx-site.conf"),
                     nginx_site(root, site["listen"], names, site.get("tls")).encode("utf-8"))


def make_directory(path):
    """A directory of the site, readable and searchable by nginx's worker user
    whatever the umask, and so is every directory made on the way to it."""
    parent = os.path.dirname(path)
    if not os.path.isdir(parent):
        make_directory(parent)
    if not os.path.isdir(path):
        os.mkdir(path)
    os.chmod(path, 0o755)


def recorded_digest(manifest, name):
    """The BLAKE2b this tool recorded for a published name, or None."""
    digest = manifest.get("published", {}).get(name)
    for channel in ("release", "developer"):
        entry = manifest.get(channel) or {}
        if not digest and entry.get("file") == name:
            digest = entry.get("blake2b")
    return digest


def publish_installer(args, root, manifest):
    name = os.path.basename(args.installer)
    if not NAME_RULE.fullmatch(name) or name.count(".exe") != 1:
        fail("the installer's name must be letters, digits, '.', '_' or '-', ending in .exe "
             "and holding .exe nowhere else: the installer reads the URL up to it (%r)" % name)
    version = args.version or "1.0"
    if not VERSION_RULE.fullmatch(version):
        fail("--version takes dot-separated decimal numbers, such as 1.2.0, not %r" % version)
    now = utc_now()
    expires = chosen_expiry(args, now)
    period = period_of(expires, now) if expires else None
    size = os.path.getsize(args.installer)
    if size > MAX_SIZE:
        fail("%s is %d bytes; the installer takes at most %d" % (name, size, MAX_SIZE))

    target = os.path.join(root, "files", name)
    in_place = os.path.abspath(args.installer) == os.path.abspath(target)
    # Caches keep a name's first bytes for a year: the name is held to the
    # digest recorded when it was published, not to the file now on disk,
    # which may have been edited since.
    recorded = recorded_digest(manifest, name)
    if not args.replace:
        if recorded and file_digest(args.installer) != recorded:
            fail("files/%s was published with other bytes (manifest.json records their BLAKE2b)%s; give this "
                 "build a name of its own (caches keep files for a year), or --replace"
                 % (name, ": it was changed in place since" if in_place else ""))
        if not recorded and not in_place and os.path.exists(target) and \
                not filecmp.cmp(args.installer, target, shallow=False):
            fail("files/%s is published with other bytes; give this build a name of its own "
                 "(caches keep files for a year), or --replace" % name)

    channel = "developer" if args.developer else "release"
    comment = trusted_comment(channel, version, size, name, expires, period)
    signatures = os.path.join(root, "signatures")
    make_directory(signatures)
    minisig = os.path.join(signatures, channel + ".minisig")
    # The copy is signed before it takes the name, so a failed signing leaves
    # the published file as it was.
    staged = target if in_place else temporary(os.path.join(root, "files"))
    signed = temporary(signatures)
    try:
        if not in_place:
            shutil.copyfile(args.installer, staged)
        os.chmod(staged, 0o644)
        data = sign(args, staged, "signature of %s %s (%s)" % (name, version, channel), comment, signed)
        if data is None:
            fail("minisign could not sign %s with %s (%s); nothing was published" % (name, args.key,
                                                                                    args.minisign_said))
        # The key id is known once the key has signed (its password opens it).
        key_id = parse_signature(data)[0]
        check_site_key(args, manifest, key_id)
        digest = file_digest(staged)
        if not in_place:
            os.replace(staged, target)
        os.replace(signed, minisig)
    finally:
        for leftover in ({signed} if in_place else {signed, staged}):
            if os.path.exists(leftover):
                os.unlink(leftover)

    manifest[channel] = {"file": name, "version": version, "size": size, "blake2b": digest,
                         "trusted_comment": comment.decode("ascii"),
                         "minisig": base64.b64encode(data).decode("ascii")}
    manifest.setdefault("published", {})[name] = digest
    manifest["site"]["key_id"] = key_id_text(key_id)
    return "published %s (%d bytes) as %s %s, %s" % (name, size, "developer build" if args.developer else "release",
                                                       version, expiry_text(expires, period))


def expiry_text(expires, period=None):
    if not expires:
        return "never expires"
    return "expires %s%s" % (expires, " (%s after signing)" % period_text(period) if period else "")


def parse_comment(comment):
    """The key=value pairs of a trusted comment (bytes) as text, or None."""
    try:
        pairs = [pair.partition("=") for pair in comment.decode("ascii").split(" ")]
    except UnicodeDecodeError:
        return None
    fields = {key: value for key, equals, value in pairs if equals and key}
    return fields if len(fields) == len(pairs) else None


def verified_signature(public_key, path, signature, comment):
    """Whether minisign verifies the file at path and the trusted comment
    against the signature file with the public key; None when both verify,
    else which did not."""
    # Not quiet: minisign then says which of the two failed.
    result = subprocess.run(["minisign", "-V", "-p", public_key, "-m", path, "-x", signature],
                            capture_output=True)
    if result.returncode == 0 and result.stdout.endswith(b"\nTrusted comment: " + comment + b"\n"):
        return None
    if result.returncode == 0 or b"Comment signature verification failed" in result.stderr:
        return "comment"
    return "file"


def renew(args, root, manifest):
    """Signs the channel's published installer again, in place, with a new
    expiry: the file is read, never written, and only the trusted comment and
    its signatures change. Nothing of the site is trusted that does not verify
    against a key from outside it. Returns what it did and whether it changed
    anything."""
    channel = "developer" if args.developer else "release"
    what = "developer build" if args.developer else "release"
    entry = manifest.get(channel)
    if not entry:
        # A daily job renews both channels, whether or not each has a build.
        return "no %s is published in %s: nothing to renew" % (what, root), False

    def refuse(reason):
        fail("%s; nothing was renewed" % reason)

    name = entry.get("file")
    if not isinstance(name, str) or not NAME_RULE.fullmatch(name):
        refuse("manifest.json names %r as the %s's file, which is no name this tool publishes" % (name, what))
    target = os.path.join(root, "files", name)
    signatures = os.path.join(root, "signatures")
    stored_path = os.path.join(signatures, channel + ".minisig")
    try:
        stored = base64.b64decode(entry.get("minisig") or "", validate=True)
    except (binascii.Error, TypeError):
        stored = b""
    parsed = parse_signature(stored)
    if not parsed:
        refuse("the %s signature in manifest.json is not a prehashed minisign signature" % what)
    key_id, comment = parsed
    try:
        with open(stored_path, "rb") as f:
            on_disk = f.read()
    except OSError:
        on_disk = None
    if on_disk != stored:
        refuse("signatures/%s.minisig is not the %s signature that manifest.json records" % (channel, what))
    if not os.path.isfile(target):
        refuse("files/%s, the %s's installer, is missing" % (name, what))

    password = key_password(args)
    # The bytes that verify are the bytes signed: a private copy, which nobody
    # can change between the two.
    scratch = tempfile.mkdtemp(dir=root, prefix=".publishing-")
    try:
        own_public = os.path.join(scratch, "key.pub")
        result = run_minisign(["-R", "-s", args.key, "-p", own_public], password)
        if result.returncode:
            refuse("minisign could not read the secret key %s (%s)" % (args.key, minisign_words(result)))
        own_id = read_public_key(own_public)
        check_site_key(args, manifest, own_id, "" if args.trusted_key else
                       " --trusted-key CURRENT.pub (CURRENT.pub: the public key of key id %s, which signed the "
                       "published %s)" % (key_id_text(key_id), what))
        trusted = {own_id: own_public}
        for path in args.trusted_key or []:
            trusted_id = read_public_key(path)
            if not trusted_id:
                refuse("--trusted-key %s is not a minisign public key file" % path)
            trusted.setdefault(trusted_id, path)
        public_key = trusted.get(key_id)
        if not public_key:
            refuse("the %s signature was made with key id %s, which is neither --key's (%s) nor a --trusted-key's: "
                   "it does not verify (renewing with the next key of a rotation, give the current one's public key "
                   "with --trusted-key CURRENT.pub)" % (what, key_id_text(key_id), key_id_text(own_id)))
        copy = os.path.join(scratch, name)
        shutil.copyfile(target, copy)
        with open(os.path.join(scratch, "stored.minisig"), "wb") as f:
            f.write(stored)
        failed = verified_signature(public_key, copy, os.path.join(scratch, "stored.minisig"), comment)
        if failed == "file":
            refuse("files/%s does not verify against the %s signature with key id %s: its bytes are not the "
                   "ones signed" % (name, what, key_id_text(key_id)))
        if failed:
            refuse("the %s signature's trusted comment does not verify with key id %s: it is not the one signed"
                   % (what, key_id_text(key_id)))

        # The verified comment is the release; what manifest.json says of it
        # must agree, since the lookup answers are written from it.
        fields = parse_comment(comment)
        if not fields or fields.get("product") != PRODUCT or fields.get("channel") != channel or \
                fields.get("file") != name or fields.get("size") != str(os.path.getsize(copy)) or \
                not VERSION_RULE.fullmatch(fields.get("version", "")) or \
                ("expires" in fields and not parse_expires(fields["expires"])) or \
                ("period" in fields and not re.fullmatch(r"[1-9][0-9]{0,10}", fields["period"])):
            refuse("the verified trusted comment %r is not one of a %s of %s" % (comment, what, name))
        digest = file_digest(copy)
        for label, stated, verified in (("version", entry.get("version"), fields["version"]),
                                        ("size", entry.get("size"), int(fields["size"])),
                                        ("trusted comment", entry.get("trusted_comment"), comment.decode("ascii")),
                                        ("BLAKE2b", entry.get("blake2b", digest), digest),
                                        ("BLAKE2b", manifest.get("published", {}).get(name, digest), digest)):
            if stated != verified:
                refuse("manifest.json gives the %s %s %r, but the verified signature and file say %r"
                       % (what, label, stated, verified))

        old_expires = fields.get("expires")
        # The period signed with the build; a build signed before periods
        # were gets the default.
        period = int(fields["period"]) if "period" in fields else DEFAULT_EXPIRY_DAYS * 86400
        now = utc_now()
        told = args.expires or args.no_expiry
        rotated = key_id != own_id
        if told:
            expires = chosen_expiry(args, now)
        elif old_expires:
            expires = (now + datetime.timedelta(seconds=period)).strftime(EXPIRES_FORMAT)
        else:
            expires = None
        if not rotated:
            # The signature out there stays valid until its own expiry anyway.
            step = max(datetime.timedelta(seconds=1), min(RENEWAL_STEP, datetime.timedelta(seconds=period // 10)))
            unchanged = None
            if not old_expires or (expires and parse_expires(expires) <= parse_expires(old_expires)):
                unchanged = "%s changes nothing" % ("a renewal until %s" % expires if expires else "--no-expiry")
            elif not told and parse_expires(expires) - parse_expires(old_expires) < step:
                unchanged = "a renewal now, until %s, would add less than %s: nothing changed" % (
                    expires, period_text(int(step.total_seconds())))
            if unchanged:
                return "the %s %s (%s) is valid %s already; %s" % (
                    what, fields["version"], name, "until " + old_expires if old_expires else
                    "for ever (it has no expiry)", unchanged), False
        # The verified comment, its expires= field changed in its place (or
        # dropped, with the period, for --no-expiry) and nothing else.
        kept = []
        for field in comment.split(b" "):
            if field.startswith(b"expires="):
                if expires:
                    kept.append(b"expires=" + expires.encode("ascii"))
            elif expires or not field.startswith(b"period="):
                kept.append(field)
        if expires and not old_expires:
            kept.append(b"expires=" + expires.encode("ascii"))
        renewed = b" ".join(kept)

        signed = temporary(signatures)
        try:
            data = sign(args, copy, "signature of %s %s (%s)" % (name, fields["version"], channel), renewed, signed)
            if data is None:
                refuse("minisign could not sign files/%s with %s (%s)" % (name, args.key, args.minisign_said))
            if verified_signature(own_public, copy, signed, renewed):
                refuse("the new signature does not verify with the public half of %s" % args.key)
            os.replace(signed, stored_path)
        finally:
            if os.path.exists(signed):
                os.unlink(signed)
    finally:
        shutil.rmtree(scratch)
    entry["trusted_comment"] = renewed.decode("ascii")
    entry["minisig"] = base64.b64encode(data).decode("ascii")
    manifest["site"]["key_id"] = key_id_text(own_id)
    return "renewed %s %s (%s): %s, was %s%s" % (
        what, fields["version"], name, expiry_text(expires, None if told or "period" not in fields else period),
        expiry_text(old_expires), "; signed with key id %s, was %s" % (key_id_text(own_id), key_id_text(key_id))
        if rotated else ""), True


def say_readable(root):
    """nginx's worker user is another user: say so when the umask would have
    hidden the site from it, and when the site's own directory does."""
    mask = os.umask(0)
    os.umask(mask)
    if mask & 0o005:
        print("publish-release.py: the umask is %04o, but the site is written readable by all nonetheless (files "
              "0644, directories 0755): nginx's worker user must read it" % mask, file=sys.stderr)
    mode = os.stat(root).st_mode & 0o7777
    if not mode & 0o001:
        print("publish-release.py: %s is mode %04o: nginx's worker user cannot reach the site in it "
              "(chmod 755 %s)" % (root, mode, root), file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("installer", nargs="?")
    parser.add_argument("--dir", required=True, help="the site's directory")
    parser.add_argument("--key", help="minisign secret key")
    parser.add_argument("--password-file", help="a file whose first line is the secret key's password (else $%s, "
                                                "else the terminal asks)" % PASSWORD_VARIABLE)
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
    parser.add_argument("--trusted-key", action="append",
                        help="with --renew: a minisign public key file the published signature may have been "
                             "made with besides --key's (the current key, renewing with the next one of a "
                             "rotation); repeatable")
    parser.add_argument("--new-key", action="store_true",
                        help="sign with --key although the site's installers are signed with another key: a key "
                             "rotation, once builds that trust both keys are out")
    parser.add_argument("--force", action="store_true",
                        help="publish with an --expires that has passed: a build every program refuses")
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
    try:
        return publish(args)
    except KeyboardInterrupt:
        fail("interrupted; what was not written yet was not published")
    except OSError as e:
        # What no check before foresaw: one line, never a traceback.
        if isinstance(e, FileNotFoundError) and e.filename == "minisign":
            fail("minisign is not installed: sudo apt-get install minisign")
        fail("%s: %s: this user must be able to read the files given and write the site's directory %s "
             "(ls -ld %s)" % (e.filename or "error", e.strerror or e, os.path.abspath(args.dir),
                              os.path.abspath(args.dir)))


def site_directory(root):
    """Makes the site's directory if need be, or says what to run that makes it."""
    if os.path.isdir(root):
        return
    try:
        make_directory(root)
    except OSError as e:
        parent = os.path.dirname(root)
        while not os.path.isdir(parent):
            parent = os.path.dirname(parent)
        fail("cannot make the site's directory %s (%s in %s): make it for this user first: sudo install -d -o %s "
             "-m 755 %s" % (root, e.strerror, parent, getpass.getuser(), root))


def read_manifest(path):
    try:
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
    except FileNotFoundError:
        return {}
    except OSError as e:
        fail("%s cannot be read (%s): publish as the user who owns the site" % (path, e.strerror))
    except ValueError as e:
        fail("%s is not the JSON this tool writes (%s): restore it from a backup of the site" % (path, e))
    if not isinstance(manifest, dict) or not isinstance(manifest.get("site", {}), dict):
        fail("%s is not the manifest this tool writes: restore it from a backup of the site" % path)
    return manifest


def publish(args):
    if NGINX_UNSAFE.search(os.path.abspath(args.dir)):
        fail("the directory's path must not hold quotes, backslashes, '$' or control characters: "
             "nginx-site.conf names it")
    root = os.path.abspath(args.dir)
    manifest_path = os.path.join(root, "manifest.json")
    manifest = read_manifest(manifest_path)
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
    if args.devices is not None and ("\n" in args.devices or "\r" in args.devices):
        fail("--devices is one line")
    if args.trusted_key and not args.renew:
        fail("--trusted-key is for --renew")
    settings = any(value not in (None, False) for value in (
        args.devices, args.listen, args.server_name, args.base_url, args.tls_certificate, args.tls_key,
        args.tls_listen, args.no_tls))
    done, changed = None, settings
    if args.renew:
        if args.installer or args.version or args.replace:
            fail("--renew keeps the published installer and its version: give no installer, --version or --replace")
        if not args.key:
            fail("--key is needed to renew")
        if not os.path.isfile(manifest_path):
            fail("%s holds no published site (no manifest.json): give --dir the site's directory, or publish "
                 "into it first" % root)
        done, renewed = renew(args, root, manifest)
        changed = changed or renewed
    elif args.installer:
        if not args.key:
            fail("--key is needed to publish an installer")
        if not os.path.isfile(args.installer):
            fail("the installer %s is not there (%s): give the path of the driver installer file to publish"
                 % (args.installer, "a directory" if os.path.isdir(args.installer) else "no such file"))
        site_directory(root)
        make_directory(os.path.join(root, "files"))
        done = publish_installer(args, root, manifest)
        changed = True
    else:
        changed = True
    if done and args.no_expiry and changed:
        print(NO_EXPIRY_WARNING, file=sys.stderr)
    if done and args.force and args.expires and changed and parse_expires(args.expires) <= utc_now():
        print("publish-release.py: --force: this build expired at %s already: every program refuses it"
              % args.expires, file=sys.stderr)

    if changed:
        site_directory(root)
        make_directory(os.path.join(root, "files"))
        if args.devices is not None:
            write_atomically(os.path.join(root, "onlineinstaller_list"), args.devices.encode("utf-8"))
        write_atomically(manifest_path, (json.dumps(manifest, indent=2) + "\n").encode("utf-8"))
        base_url = site.get("base_url")
        if not base_url:
            # A try-out on this machine; not stored, so a later --listen moves it.
            port = site["listen"].rpartition(":")[2]
            base_url = "http://127.0.0.1" + ("" if port == "80" else ":" + port)
            if args.installer:
                print("publish-release.py: note: with no --base-url (yet), the lookup answers name %s: right for "
                      "a try-out on this machine (update-server.py names its own address anyway); before users "
                      "fetch from this site, publish once with --base-url http://YOUR-HOST" % base_url,
                      file=sys.stderr)
        write_site(root, manifest, base_url)
        say_readable(root)
    if done:
        print(done)
    return 0


if __name__ == "__main__":
    sys.exit(main())
