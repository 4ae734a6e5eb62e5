#!/usr/bin/python3
"""Fetches an update site the way the program does and says whether a run of
it would succeed: after publishing, after a CDN purge, or any time.

  check-site.py BASE_URL --key minisign.pub [--developer] [--minimum-version V]
                [--expect-version V] [--expect-developer-version V] [--installer-host HOST]

BASE_URL is what the program is built for: http://UPDATE_SERVER_HOST[:PORT].
It asks for the device list, the lookup answer (the release one, and with
--developer the developer one too) and the installer each answer names, in
HTTP/1.0 with one connection a request and the same paths and query as the
program, and checks what the program checks: the signature's key (--key,
repeated for a key rotation) and its trusted comment, product, channel, file
name, the version floor (--minimum-version, the build's
MINIMUM_INSTALLER_VERSION), the expiry, the size against Content-Length and
the bytes, and the installer's signature. The installer URL must name
BASE_URL's host (or an --installer-host, such as a CDN's), never a loopback
or link-local one. Then what a CDN in front breaks: redirects, chunked or
compressed answers (also asked for with Accept-Encoding: gzip, as a browser
would, since a CDN may keep that copy for everybody), caching that keeps a
new release from users, and 404s kept for long. --expect-version names the
version just published: an older answer still in a cache fails, a newer one
warns.

One line per check, "ok", "warn" or "FAIL" first, and a "likely cause" line
when every path fails alike; the status is 0 only when nothing failed. A FAIL
line ends with "; fix: " and what to do, mostly the command to run on the
server, where DIR stands for the site's directory and ~/.minisign/minisign.key
for the secret key. Proxy
variables are not used: this talks to the site itself. Signatures are
checked by libsodium (Debian's python3-nacl), as the program checks them.
"""
import argparse
import base64
import binascii
import datetime
import hashlib
import ipaddress
import os
import re
import socket
import ssl
import sys
import urllib.parse

# The shared module beside this script; nothing is written next to it.
sys.dont_write_bytecode = True
import minisign_files  # noqa: E402

try:
    import nacl.exceptions
    import nacl.signing
except ImportError:
    sys.exit("check-site.py: PyNaCl is missing, through which libsodium checks the signatures: "
             "apt-get install python3-nacl (Debian's /usr/bin/python3 runs this script)")

PRODUCT = "reruruv-driver"
MAX_SIZE = 2147483647
MAX_ANSWER_BYTES = 64 * 1024
# Longer than this in a cache, a new release or device list reaches users late.
LONGEST_ANSWER_CACHING = 3600
LONGEST_MISSING_CACHING = 60
USER_AGENT = "OnlineInstaller"
# The commands the fixes name, run on the server from a clone.
PUBLISH = "tools/publish-release.py --dir DIR"
SIGNED_PUBLISH = PUBLISH + " --key ~/.minisign/minisign.key"
RELOAD = "sudo nginx -s reload"
INCLUDE_SITE = "include DIR/nginx-site.conf from nginx's http block as it is, then " + RELOAD
UNCOMPRESSED = ("turn compression off for this site where it is on (the site's own nginx-site.conf says gzip off; "
                "include it as it is, and switch compression off at a CDN)")

def ed25519_verify(public, message, signature):
    """libsodium's check, which refuses small-order keys and points and a
    non-canonical S, as the program's does."""
    if len(public) != 32 or len(signature) != 64:
        return False
    try:
        nacl.signing.VerifyKey(public).verify(message, signature)
        return True
    except (nacl.exceptions.BadSignatureError, nacl.exceptions.ValueError, nacl.exceptions.TypeError):
        return False


# --- What the program reads.

def read_public_key(path):
    """(key id, key) from a minisign public key file."""
    key = minisign_files.public_key(path)
    if key is None:
        sys.exit("check-site.py: %s is not a minisign public key file: give --key the public key the program "
                 "is built with (minisign.pub)" % path)
    return key


def extract_url(answer):
    """The installer URL as the program takes it: from after url=" to the first .exe."""
    m = answer.find("url=")
    if m < 1:
        return None
    e = answer.find(".exe")
    start = m + 5
    if start >= len(answer):
        return ""
    length = e - m - 1
    return answer[start:] if length < 0 else answer[start:start + length]


def extract_minisig(answer):
    url_at, exe_at = answer.find("url="), answer.find(".exe")
    if exe_at < url_at:
        return None
    field = answer.find("minisig=", exe_at + 4)
    if field < 0:
        return None
    text = re.match(r"[A-Za-z0-9+/=]*", answer[field + 8:]).group(0)
    try:
        return base64.b64decode(text, validate=True) if text else None
    except binascii.Error:
        return None


def parse_comment(comment):
    """The key=value pairs of a trusted comment; bytes that are no UTF-8 are
    kept as surrogates, so no two comments read alike."""
    fields = {}
    for pair in comment.decode("utf-8", "surrogateescape").split(" "):
        if not pair:
            continue
        key, equals, value = pair.partition("=")
        if not equals or not key or key in fields:
            return None
        fields[key] = value
    return fields


def shown(comment):
    """A trusted comment for a report line: bytes that are no UTF-8 as \\xNN."""
    return comment.decode("utf-8", "backslashreplace")


def version_key(version):
    return [int(number) for number in version.split(".")]


def compare_versions(a, b):
    left, right = version_key(a), version_key(b)
    width = max(len(left), len(right))
    left, right = left + [0] * (width - len(left)), right + [0] * (width - len(right))
    return (left > right) - (left < right)


def is_version(text):
    return re.fullmatch(r"[0-9]+(\.[0-9]+)*", text) is not None


def parse_expires(text):
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text):
        return None
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def lookup_path(developer):
    # The program's offset east of UTC in whole hours, truncated toward zero.
    offset = datetime.datetime.now().astimezone().utcoffset().total_seconds()
    path = "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+%d&brand=QTX" % int(offset / 3600)
    return path + ("&devel=1" if developer else "")


# --- HTTP/1.0 as the program speaks it.

class Answer:
    def __init__(self, status, headers, body, length):
        self.status, self.headers, self.body, self.length = status, headers, body, length

    def header(self, name):
        return self.headers.get(name.lower())


def fetch(url, timeout, method="GET", extra_headers="", sink=None, limit=None):
    """One request on a connection of its own. The body is kept, or given to
    sink block by block; reading stops after limit bytes."""
    parts = urllib.parse.urlsplit(url)
    default = 443 if parts.scheme == "https" else 80
    port = parts.port or default
    host = parts.hostname
    path = url[len(parts.scheme) + 3 + len(parts.netloc):] or "/"
    if "#" in path:
        path = path[:path.index("#")]
    host_header = host if port == default else "%s:%d" % (host, port)
    if ":" in host and port == default:
        host_header = "[%s]" % host
    request = "%s %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n%s\r\n" % (
        method, path, host_header, USER_AGENT, extra_headers)
    connection = socket.create_connection((host, port), timeout=timeout)
    if parts.scheme == "https":
        connection = ssl.create_default_context().wrap_socket(connection, server_hostname=host)
    with connection:
        connection.sendall(request.encode("latin-1"))
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                break
            data += chunk
            if len(data) > 1 << 20:
                raise OSError("no end of the headers within 1 MiB")
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status_line = lines[0].split(" ", 2)
        if len(status_line) < 2 or not status_line[0].startswith("HTTP/") or not status_line[1].isdigit():
            raise OSError("not an HTTP answer: %r" % lines[0][:80])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            name = name.strip().lower()
            headers[name] = headers[name] + ", " + value.strip() if name in headers else value.strip()
        body, length = b"", 0
        chunk = rest
        # The body runs to the end of the connection (HTTP/1.0), whatever
        # the headers say; the first part of it may have come with them.
        while method != "HEAD" and (limit is None or length < limit):
            if not chunk:
                chunk = connection.recv(1 << 20)
                if not chunk:
                    break
            if limit is not None and length + len(chunk) > limit:
                chunk = chunk[:limit - length]
            length += len(chunk)
            if sink:
                sink(chunk)
            else:
                body += chunk
            chunk = b""
    return Answer(int(status_line[1]), headers, body, length)


def fetch_failure(url, error):
    """What a failed request means, and its fix."""
    parts = urllib.parse.urlsplit(url)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    where = "%s:%d" % (parts.hostname, port)
    if isinstance(error, ssl.SSLError):
        return ("%s: TLS: %s" % (url, error),
                "give the HTTPS server block a certificate chain that the system trusts for %s: %s "
                "--tls-certificate CHAIN.crt --tls-key CHAIN.key, then %s" % (parts.hostname, PUBLISH, RELOAD))
    if isinstance(error, ConnectionRefusedError):
        return ("%s: connection refused: nothing listens on %s" % (url, where),
                "start nginx (sudo systemctl start nginx), or have the site's server block listen on that port: "
                "%s --listen %d, then %s" % (PUBLISH, port, RELOAD))
    if isinstance(error, socket.gaierror):
        return ("%s: %s does not resolve (%s)" % (url, parts.hostname, error.strerror or error),
                "give %s a DNS record naming the server, or check BASE_URL" % parts.hostname)
    return ("%s: %s" % (url, error),
            "check that this machine reaches %s (a firewall on the way?) and that nginx answers there "
            "(sudo systemctl status nginx)" % where)


def not_found_cause(answer):
    """A 403 or 404 where the site always has a file: what most likely causes it."""
    if answer.status == 403:
        return ("the site's server block answers 404 for anything it cannot serve, so another server block "
                "answered: include the site's nginx-site.conf from nginx's http block and reload nginx")
    ours = max_age(answer.header("cache-control") or "") == 10
    causes = ["the site's server block is not the one answering (include the site's nginx-site.conf from "
              "nginx's http block and reload nginx)",
              "nginx's worker user cannot read the site's files (published under umask 077, or a directory "
              "on the way without o+x; nginx's error log says Permission denied)"]
    # The site's own 404 carries its Cache-Control: then the block is there.
    return " or ".join(causes[::-1] if ours else causes)


def max_age(cache_control):
    """The longest time a shared cache may keep an answer, in seconds; None
    when Cache-Control says nothing about it."""
    if re.search(r"\b(no-store|no-cache|private)\b", cache_control):
        return 0
    ages = {name: int(value) for name, value in re.findall(r"\b(s-maxage|max-age)=(\d+)", cache_control)}
    if "s-maxage" in ages:
        return ages["s-maxage"]
    return ages.get("max-age")


class Report:
    def __init__(self):
        self.failures = 0
        # Per path the site always serves: the answer that failed it, or
        # None for one that came.
        self.paths = []

    def line(self, verdict, label, detail):
        if verdict == "FAIL":
            self.failures += 1
        # A comment's bytes that are no UTF-8 come back as \xNN.
        detail = detail.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        print("%-4s %s: %s" % (verdict, label, detail), flush=True)
        return verdict != "FAIL"

    def ok(self, label, detail):
        return self.line("ok", label, detail)

    def warn(self, label, detail):
        return self.line("warn", label, detail)

    def fail(self, label, detail, fix):
        return self.line("FAIL", label, "%s; fix: %s" % (detail, fix))

    def answered(self, answer):
        self.paths.append(answer if answer.status in (403, 404) else None)

    def likely_cause(self):
        """When every path the site always serves answered 403 or 404."""
        if self.paths and all(self.paths):
            # A 403 tells the most: the site's server block never sends one.
            telling = min(self.paths, key=lambda answer: answer.status)
            print("likely cause: every path answered %s: %s" % (
                " or ".join(sorted({str(answer.status) for answer in self.paths})),
                not_found_cause(telling)), flush=True)


def framing_problem(answer, expected_length=None):
    """Why the program would not take this answer as it is, and its fix; None
    when it would."""
    if 300 <= answer.status < 400:
        return ("HTTP %d, a redirect to %s: the program does not follow redirects" % (
            answer.status, answer.header("location") or "nowhere"),
            "serve it without a redirect: %s, and switch redirects off for this host at a CDN" % INCLUDE_SITE)
    if answer.status in (403, 404):
        return "HTTP %d" % answer.status, INCLUDE_SITE
    if answer.status != 200:
        return ("HTTP %d" % answer.status,
                "nginx's error log (or the CDN's) says why it answers %d" % answer.status)
    if answer.header("transfer-encoding"):
        return "Transfer-Encoding %s in an answer to HTTP/1.0" % answer.header("transfer-encoding"), UNCOMPRESSED
    if answer.header("content-encoding") and answer.header("content-encoding") != "identity":
        return ("Content-Encoding %s, which the program does not decode" % answer.header("content-encoding"),
                UNCOMPRESSED)
    length = answer.header("content-length")
    if length is not None and (not length.isdigit() or int(length) != answer.length):
        if expected_length is None or answer.length <= expected_length:
            return ("Content-Length %s, but %d bytes came" % (length, answer.length),
                    "a proxy or CDN on the way changes the body: serve it as the origin sends it (purge it there)")
    return None


def content_length_note(answer):
    length = answer.header("content-length")
    return "Content-Length %s" % length if length is not None else "no Content-Length"


def check_caching(report, label, answer, longest):
    cache_control = answer.header("cache-control") or ""
    age = answer.header("age")
    keep = max_age(cache_control)
    detail = "Cache-Control %r" % cache_control if cache_control else "no Cache-Control"
    if age:
        detail += ", Age %s" % age
    if keep is None:
        return report.warn(label, detail + ": a CDN keeps it as long as its own defaults say")
    if keep > longest:
        return report.fail(label, detail + ": a cache may keep it %d s, longer than %d s" % (keep, longest),
                           "have the CDN keep it as the site's Cache-Control says (%s)" % INCLUDE_SITE)
    if age and age.isdigit() and keep and int(age) > keep:
        return report.fail(label, detail + ": served %s s old, past its %d s" % (age, keep),
                           "purge it at the CDN, and have the CDN follow the site's Cache-Control")
    return report.ok(label, detail)


def check_gzip(report, label, url, timeout, method="GET"):
    """A CDN that gets a compressed copy for a browser may keep it for everybody."""
    try:
        answer = fetch(url, timeout, method=method, extra_headers="Accept-Encoding: gzip, deflate, br\r\n",
                       limit=MAX_ANSWER_BYTES)
    except (OSError, ssl.SSLError) as e:
        detail, fix = fetch_failure(url, e)
        return report.fail(label, "asked with Accept-Encoding: %s" % detail, fix)
    encoding = answer.header("content-encoding")
    if encoding and encoding != "identity":
        return report.fail(label, "asked with Accept-Encoding: gzip, it answers Content-Encoding %s: a cache "
                                  "may hand that copy to the program, which does not decode it" % encoding,
                           UNCOMPRESSED)
    if answer.header("transfer-encoding"):
        return report.fail(label, "asked with Accept-Encoding: gzip, it answers Transfer-Encoding %s"
                           % answer.header("transfer-encoding"), UNCOMPRESSED)
    return report.ok(label, "asked with Accept-Encoding: gzip, it answers uncompressed")


def check_device_list(report, base_url, timeout):
    url = base_url + "/onlineinstaller_list"
    try:
        answer = fetch(url, timeout, limit=MAX_ANSWER_BYTES + 1)
    except (OSError, ssl.SSLError) as e:
        return report.fail("device list", *fetch_failure(url, e))
    report.answered(answer)
    problem = framing_problem(answer)
    text = answer.body.decode("utf-8", "replace")
    publish_list = '%s --devices "VID=4660&PID=22136#..." (the supported ids)' % PUBLISH
    if problem:
        report.fail("device list", *problem)
    elif answer.length > MAX_ANSWER_BYTES:
        report.fail("device list", "longer than the %d bytes the program reads" % MAX_ANSWER_BYTES, publish_list)
    elif not text:
        report.fail("device list", "empty: the program says the server has problems", publish_list)
    else:
        ids = [token for token in text.split("#") if token]
        odd = [token for token in ids if not re.fullmatch(r"VID=\d+&PID=\d+", token)]
        detail = "%d ids, %s" % (len(ids), content_length_note(answer))
        if not ids:
            detail += "; no id at all: any device passes"
        if odd:
            report.warn("device list", detail + "; not of the form VID=n&PID=n: %s" % ", ".join(odd[:3]))
        else:
            report.ok("device list", detail)
    check_caching(report, "device list caching", answer, LONGEST_ANSWER_CACHING)
    check_gzip(report, "device list compression", url, timeout)


def check_channel(report, base_url, developer, keys, args):
    channel = "developer" if developer else "release"
    label = channel + " "
    url = base_url + lookup_path(developer)
    try:
        answer = fetch(url, args.timeout, limit=MAX_ANSWER_BYTES + 1)
    except (OSError, ssl.SSLError) as e:
        return report.fail(label + "lookup", *fetch_failure(url, e))
    report.answered(answer)
    flag = " --developer" if developer else ""
    # What the answers are written again from: the manifest of what was published.
    rewrite = "%s writes the answers again from what was published (then purge /?* at a CDN)" % PUBLISH
    problem = framing_problem(answer)
    if not problem and answer.length > MAX_ANSWER_BYTES:
        problem = "longer than the %d bytes the program reads" % MAX_ANSWER_BYTES, rewrite
    text = answer.body.decode("utf-8", "replace")
    installer_url = extract_url(text)
    minisig = extract_minisig(text)
    if not problem and not installer_url:
        problem = ("no url=\"...\" in the answer: the program says there is no new version",
                   "publish %s: %s%s --version VERSION INSTALLER.exe" % (
                       "a developer build" if developer else "a release", SIGNED_PUBLISH, flag))
    if problem:
        report.fail(label + "lookup", *problem)
    else:
        report.ok(label + "lookup", "names %s, %s" % (installer_url, content_length_note(answer)))
    check_caching(report, label + "lookup caching", answer, LONGEST_ANSWER_CACHING)
    check_gzip(report, label + "lookup compression", url, args.timeout)
    if problem:
        return False

    # What the program checks before it downloads a byte.
    parsed = minisign_files.signature_parts(minisig) if minisig else None
    if not parsed:
        return report.fail(label + "signature", "no minisign signature after minisig= in the answer", rewrite)
    signature_line, comment, global_line = parsed
    try:
        raw = base64.b64decode(signature_line, validate=True)
        global_signature = base64.b64decode(global_line, validate=True)
    except binascii.Error:
        raw, global_signature = b"", b""
    if len(raw) != 74 or raw[:2] != b"ED":
        return report.fail(label + "signature", "not a prehashed (ED) minisign signature", rewrite)
    key = keys.get(raw[2:10])
    if key is None:
        other = minisign_files.key_id_text(raw[2:10])
        return report.fail(label + "signature", "made with key id %s, not one of --key (%s): a program built with "
                                                "those refuses it" % (other, ", ".join(minisign_files.key_id_text(k)
                                                                                     for k in keys)),
                           "sign it with the key the program is built with: %s --renew%s --new-key --trusted-key "
                           "OTHER.pub (OTHER.pub: the public key of key id %s); or, if the program trusts key id "
                           "%s, check with its public key (--key)" % (SIGNED_PUBLISH, flag, other, other))
    if len(global_signature) != 64 or not ed25519_verify(key, raw[10:] + comment, global_signature):
        return report.fail(label + "signature", "the trusted comment's signature does not verify", rewrite)
    report.ok(label + "signature", "key id %s, trusted comment verified" % minisign_files.key_id_text(raw[2:10]))

    fields = parse_comment(comment)
    required = ("product", "channel", "version", "size", "file")
    problem = None
    name = installer_url.rsplit("/", 1)[-1]
    # A build signed otherwise than the program reads goes out again, signed by the tool.
    fix = "publish the build with the tool, under a name of its own: %s%s --version VERSION NEW-NAME.exe" % (
        SIGNED_PUBLISH, flag)
    if fields is None or any(field not in fields for field in required):
        problem = "not key=value pairs holding %s: %r" % (", ".join(required), shown(comment))
    elif not is_version(fields["version"]) or not re.fullmatch(r"[0-9]+", fields["size"]) or \
            ("expires" in fields and parse_expires(fields["expires"]) is None):
        problem = "a version, size or expiry the program cannot read: %r" % shown(comment)
    elif int(fields["size"]) > MAX_SIZE:
        problem = "size %s, above the %d the program takes" % (fields["size"], MAX_SIZE)
    elif fields["product"] != PRODUCT:
        problem = "product %s, not %s" % (fields["product"], PRODUCT)
    elif fields["channel"] != channel:
        problem = "channel=%s in the %s answer: a %s run refuses it" % (
            fields["channel"], channel, "-developer" if developer else "normal")
        if developer and fields["channel"] == "release":
            problem += " (no developer build is published)"
            fix = ("publish a developer build: %s --developer --version VERSION INSTALLER.exe (or check without "
                   "--developer)" % SIGNED_PUBLISH)
    elif fields["file"] != name:
        problem = "file=%s, but the URL names %s" % (fields["file"], name)
    if problem:
        return report.fail(label + "trusted comment", problem, fix)
    report.ok(label + "trusted comment", shown(comment))

    version = fields["version"]
    expected = args.expect_developer_version if developer else args.expect_version
    if compare_versions(version, args.minimum_version) < 0:
        report.fail(label + "version", "%s, below the floor %s" % (version, args.minimum_version),
                    "publish a build of version %s or later: %s%s --version VERSION NEW-NAME.exe"
                    % (args.minimum_version, SIGNED_PUBLISH, flag))
    elif expected and compare_versions(version, expected) < 0:
        report.fail(label + "version", "%s, older than the %s expected: a cache still holds an older answer, "
                                       "or publishing did not reach this site" % (version, expected),
                    "purge /?* at the CDN; if it stays, publish %s into the site this BASE_URL serves: %s%s "
                    "--version %s INSTALLER.exe" % (expected, SIGNED_PUBLISH, flag, expected))
    elif expected and compare_versions(version, expected) > 0:
        report.warn(label + "version", "%s, newer than the %s expected: a later build was published since "
                                       "(a run starts %s)" % (version, expected, version))
    else:
        report.ok(label + "version", version + (" (floor %s)" % args.minimum_version
                                                if args.minimum_version != "0" else ""))
    if "expires" in fields:
        expires = parse_expires(fields["expires"])
        left = expires - datetime.datetime.now(datetime.timezone.utc)
        if left.total_seconds() <= 0:
            report.fail(label + "expiry", "expired %s: the program refuses it" % fields["expires"],
                        "%s --renew%s" % (SIGNED_PUBLISH, flag))
        else:
            report.ok(label + "expiry", "%s, in %d days" % (fields["expires"], left.days))
    else:
        report.ok(label + "expiry", "none")

    check_installer_host(report, label, installer_url, args)
    return check_installer(report, label, installer_url, int(fields["size"]), key, raw[10:], args.timeout,
                           "%s%s --version %s" % (SIGNED_PUBLISH, flag, version))


def local_kind(host):
    """'loopback' or 'link-local' for a host that names such an address, else None."""
    if host == "localhost" or host.endswith(".localhost"):
        return "loopback"
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return None
    address = getattr(address, "ipv4_mapped", None) or address
    if address.is_loopback or address.is_unspecified:
        return "loopback"
    return "link-local" if address.is_link_local else None


def check_installer_host(report, label, url, args):
    """A run downloads from the host the lookup answer names: the one the
    program asks, unless a CDN serves the installers on purpose."""
    host = (urllib.parse.urlsplit(url).hostname or "").lower()
    base_host = urllib.parse.urlsplit(args.base_url).hostname.lower()
    # The installer URLs' scheme and host are publish-release.py's --base-url.
    fix = "%s --base-url %s" % (PUBLISH, args.base_url.rstrip("/"))
    if host == base_host:
        return report.ok(label + "installer host", "%s, BASE_URL's" % host)
    if host in args.installer_host:
        return report.ok(label + "installer host", "%s, the --installer-host" % host)
    kind = local_kind(host)
    if kind:
        return report.fail(label + "installer host", "%s is a %s address: only a program on the site's own machine "
                                                     "reaches it, every other download fails" % (host, kind), fix)
    return report.fail(label + "installer host", "%s, not BASE_URL's %s" % (host, base_host),
                       "%s (or, when %s serves the installers on purpose, such as a CDN, check with "
                       "--installer-host %s)" % (fix, host, host))


def check_installer(report, label, url, size, key, signature, timeout, publish):
    """publish: the command, less the installer, that publishes this build again."""
    if urllib.parse.urlsplit(url).scheme not in ("http", "https") or not urllib.parse.urlsplit(url).hostname:
        return report.fail(label + "installer", "%r is not an http or https URL" % url,
                           "%s --base-url http://UPDATE_SERVER_HOST" % PUBLISH)
    name = url.rsplit("/", 1)[-1]
    # The file in files/ is not the one signed: its name keeps the bytes it
    # was published with, so other bytes go out under a new one.
    not_signed = ("put the bytes published as files/%s back into DIR/files/ (and purge /files/%s at a CDN), or "
                  "publish the build under a name of its own: %s NEW-NAME.exe" % (name, name, publish))
    digest = hashlib.blake2b(digest_size=64)
    try:
        # The program reads one byte past the signed size at most.
        answer = fetch(url, timeout, sink=digest.update, limit=size + 1)
    except (OSError, ssl.SSLError) as e:
        return report.fail(label + "installer", *fetch_failure(url, e))
    problem = framing_problem(answer, expected_length=size)
    if answer.status in (403, 404):
        problem = (problem[0] + ": the installer is not in the site's files/ (deleted, or the answer is older than "
                   "the file), or nginx's worker user cannot read it (published under umask 077?)",
                   "put %s back into DIR/files/, readable by all (chmod 644), or publish it again: %s %s"
                   % (name, publish, name))
    length = answer.header("content-length")
    if not problem and length is not None and length != str(size):
        problem = ("Content-Length %s, not the signed size %d: the program refuses it unread" % (length, size),
                   not_signed)
    if not problem and answer.length != size:
        problem = ("%s%d bytes came, the signed size is %d" % (
            "more than " if answer.length > size else "", answer.length, size), not_signed)
    if problem:
        report.fail(label + "installer", *problem)
    else:
        report.ok(label + "installer", "%d bytes, %s" % (size, content_length_note(answer)))
    if answer.status == 200:
        check_caching(report, label + "installer caching", answer, MAX_SIZE)
        check_gzip(report, label + "installer compression", url, timeout, method="HEAD")
    if problem:
        return False
    if not ed25519_verify(key, digest.digest(), signature):
        return report.fail(label + "installer signature", "the bytes served do not verify against the signature",
                           not_signed)
    return report.ok(label + "installer signature", "verified")


def check_missing(report, base_url, timeout):
    url = base_url + "/files/check-site-%s.exe" % os.urandom(6).hex()
    try:
        answer = fetch(url, timeout, limit=MAX_ANSWER_BYTES)
    except (OSError, ssl.SSLError) as e:
        return report.fail("missing file", *fetch_failure(url, e))
    if answer.status != 404:
        return report.warn("missing file", "HTTP %d for a file that is not there, not 404" % answer.status)
    keep = max_age(answer.header("cache-control") or "")
    if keep is None:
        return report.warn("missing file", "404 without Cache-Control: a CDN keeps it as long as its defaults say")
    if keep > LONGEST_MISSING_CACHING:
        return report.warn("missing file", "404 kept %d s: an installer published in that time stays missing"
                           % keep)
    return report.ok("missing file", "404, Cache-Control %r" % answer.header("cache-control"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base_url", metavar="BASE_URL", help="http://UPDATE_SERVER_HOST[:UPDATE_SERVER_PORT]")
    parser.add_argument("--key", action="append", required=True,
                        help="a minisign public key file the program trusts (repeat for current and next key)")
    parser.add_argument("--developer", action="store_true", help="check the developer answer too")
    parser.add_argument("--minimum-version", default="0", help="the build's MINIMUM_INSTALLER_VERSION")
    parser.add_argument("--expect-version", help="the release version just published")
    parser.add_argument("--expect-developer-version", help="the developer version just published")
    parser.add_argument("--installer-host", action="append", default=[], type=str.lower,
                        help="a host other than BASE_URL's that serves the installers on purpose, such as a CDN's "
                             "(repeatable)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds for each connection and read")
    args = parser.parse_args()
    for version in (args.minimum_version, args.expect_version, args.expect_developer_version):
        if version is not None and not is_version(version):
            parser.error("versions are dot-separated decimal numbers, not %r" % version)
    base = urllib.parse.urlsplit(args.base_url)
    if base.scheme != "http" or not base.hostname or base.path not in ("", "/") or base.query:
        parser.error("BASE_URL is http://HOST or http://HOST:PORT, as the program is built for")
    base_url = args.base_url.rstrip("/")
    keys = dict(read_public_key(path) for path in args.key)

    report = Report()
    check_device_list(report, base_url, args.timeout)
    check_channel(report, base_url, False, keys, args)
    if args.developer:
        check_channel(report, base_url, True, keys, args)
    check_missing(report, base_url, args.timeout)
    report.likely_cause()
    if report.failures:
        print("a run would fail: %d check%s failed" % (report.failures, "" if report.failures == 1 else "s"))
        return 1
    print("a run would succeed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
