"""What publish-release.py publishes, served two ways: by the reference update
server and by stock nginx with the nginx-site.conf it writes. Both answer
every request form the installer sends alike, and nothing else."""
import base64
import contextlib
import datetime
import getpass
import hashlib
import json
import os
import pwd
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
KEY_DIR = os.environ["TEST_KEY_DIR"]
NGINX = os.environ.get("NGINX") or shutil.which("nginx") or "/usr/sbin/nginx"
PUBLISH = [sys.executable, os.path.join(TOOLS, "publish-release.py")]
FAKETIME = shutil.which("faketime") or "/usr/bin/faketime"
LOOKUP = "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+-5&brand=QTX"
DEVICES = "VID=4660&PID=22136#VID=4660&PID=22137"
DEFAULT_EXPIRY = datetime.timedelta(days=180)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process):
    for _ in range(200):
        if process.poll() is not None:
            raise RuntimeError("the server ended with status %d" % process.returncode)
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


def get(port, path, version="1.0", gzip=False, tls=None, headers=()):
    """One request on a connection of its own, read to the end: status, headers, body.
    tls: the CA file to trust for an HTTPS request; headers: extra request lines."""
    head = "GET %s HTTP/%s\r\nHost: 127.0.0.1:%d\r\n" % (path, version, port)
    head += "".join(line + "\r\n" for line in headers)
    if gzip:
        head += "Accept-Encoding: gzip\r\n"
    if version == "1.1":
        head += "Connection: close\r\n"
    plain = socket.create_connection(("127.0.0.1", port), timeout=10)
    with ssl.create_default_context(cafile=tls).wrap_socket(plain, server_hostname="127.0.0.1") if tls else plain as s:
        s.sendall((head + "\r\n").encode("ascii"))
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    header_block, _, body = data.partition(b"\r\n\r\n")
    lines = header_block.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


@contextlib.contextmanager
def serving(command, port):
    """A server process started for the block, listening on port, then ended."""
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    try:
        wait_for_port(port, server)
        yield
    finally:
        server.terminate()
        server.wait()


def nginx_serving(work, site_conf, port, processes="master_process off;"):
    """nginx around a site's server block, as the benchmarks run it, with its
    files in a new directory under work."""
    d = tempfile.mkdtemp(dir=work)
    with open(os.path.join(os.path.dirname(__file__), "support", "nginx.conf.in")) as f:
        conf = f.read().replace("@DIR@", d).replace("@SITE@", site_conf).replace("@PROCESSES@", processes)
    write(os.path.join(d, "nginx.conf"), conf.encode())
    return serving([NGINX, "-p", d, "-e", os.path.join(d, "error.log"), "-c", os.path.join(d, "nginx.conf")], port)


def publish(*args, check=True):
    return subprocess.run(PUBLISH + list(args), check=check, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)


def publish_earlier(ago, *args):
    """publish-release.py run with its clock (and minisign's) behind by ago,
    faketime's offset such as "10d" or "30m": a site as published then."""
    return subprocess.run([FAKETIME, "-f", "-" + ago] + PUBLISH + list(args), check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)


def utc_text(when):
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def signature_lines(site, channel="release"):
    with open(os.path.join(site, "signatures", channel + ".minisig")) as f:
        return f.read().splitlines()


def comment_fields(site, channel="release"):
    line = signature_lines(site, channel)[2]
    return dict(field.split("=", 1) for field in line[len("trusted comment: "):].split(" "))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def key_id(public_key):
    """The key id that minisign wrote into a public key file's comment."""
    with open(public_key) as f:
        return f.readline().split()[-1]


def verify(site, name, channel, public_key="installer.pub"):
    """minisign's check of a published installer against its channel's signature."""
    return subprocess.run(["minisign", "-V", "-p", os.path.join(KEY_DIR, public_key),
                           "-m", os.path.join(site, "files", name),
                           "-x", os.path.join(site, "signatures", channel + ".minisig")],
                          capture_output=True, text=True)


def site_state(site):
    """Every file under site, by its path: bytes, mode and modification time."""
    found = {}
    for folder, _, names in os.walk(site):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, site)] = (f.read(), os.stat(path).st_mode, os.stat(path).st_mtime_ns)
    return found


class PublishedSite:
    """The same site for both servers: a release, a developer build with an
    expiry, the device list; each server class starts its own."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.site = os.path.join(cls.dir.name, "site")
        cls.port = free_port()
        cls.base_url = "http://127.0.0.1:%d" % cls.port
        cls.key = os.path.join(KEY_DIR, "installer.key")
        options = cls.site_options()
        cls.installers = {"release": ("ReruruvDriver-2.1.exe", b"release build\x00\xff" * 1000, "2.1"),
                          "developer": ("ReruruvDriverBeta.exe", b"beta", "2.2.0")}
        publish("--dir", cls.site, "--devices", DEVICES, "--listen", "127.0.0.1:%d" % cls.port,
                "--base-url", cls.base_url, *options)
        for channel, (name, data, version) in cls.installers.items():
            path = os.path.join(cls.dir.name, name)
            with open(path, "wb") as f:
                f.write(data)
            extra = ["--developer", "--expires", "2099-06-30T00:00:00Z"] if channel == "developer" else []
            publish("--dir", cls.site, "--key", cls.key, "--version", version, *extra, path)
        # A file outside the site that a symbolic link inside it points to.
        cls.secret = os.path.join(cls.dir.name, "Secret.exe")
        with open(cls.secret, "wb") as f:
            f.write(b"not for the public")
        os.symlink(cls.secret, os.path.join(cls.site, "files", "Linked.exe"))
        # Something a publisher left beside the installers.
        with open(os.path.join(cls.site, "files", "notes.txt"), "wb") as f:
            f.write(b"not for the public")
        cls.start_server()
        cls.sent = []

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.dir.cleanup()

    @classmethod
    def site_options(cls):
        return []

    def get(self, path, **options):
        self.sent.append("GET %s HTTP/%s" % (path, options.get("version", "1.0")))
        return get(self.port, path, **options)

    def expected_answer(self, channel):
        name, data, version = self.installers[channel]
        with open(os.path.join(self.site, "signatures", channel + ".minisig"), "rb") as f:
            minisig = f.read()
        return 'version=%s url="%s/files/%s" minisig=%s\n' % (version, self.base_url, name,
                                                            base64.b64encode(minisig).decode())

    def test_device_list(self):
        status, headers, body = self.get("/onlineinstaller_list")
        self.assertEqual((status, headers.get("content-type"), body), (200, "text/plain", DEVICES.encode()))

    def test_lookup_answers_by_the_whole_devel_argument(self):
        cases = [
            ("", "release"),
            ("&devel=1", "developer"),          # what a -developer run sends
            ("&devel=1&later=2", "developer"),
            ("&devel=10", "release"),
            ("&xdevel=1", "release"),
            ("&devel=", "release"),
            ("&devel=0", "release"),
            ("&devel=1x", "release"),
            ("&a=devel=1", "release"),
            ("&devel=%31", "release"),
        ]
        for suffix, channel in cases:
            with self.subTest(query=suffix):
                status, headers, body = self.get(LOOKUP + suffix)
                self.assertEqual((status, headers.get("content-type")), (200, "text/plain"))
                self.assertEqual(body.decode(), self.expected_answer(channel))
        with self.subTest(query="devel=1 alone"):
            self.assertEqual(self.get("/?devel=1")[2].decode(), self.expected_answer("developer"))

    def test_answers_carry_a_signature_of_the_served_file_with_its_release_facts(self):
        for channel in ("release", "developer"):
            with self.subTest(channel=channel):
                body = self.get(LOOKUP + ("&devel=1" if channel == "developer" else ""))[2].decode()
                url = body.split('url="', 1)[1].split('"', 1)[0]
                minisig = base64.b64decode(body.rstrip("\n").split(" minisig=", 1)[1], validate=True)
                status, _, data = self.get(url[len(self.base_url):])
                self.assertEqual(status, 200)
                name, expected, version = self.installers[channel]
                self.assertEqual(data, expected)
                with tempfile.TemporaryDirectory() as scratch:
                    for file, content in (("file.exe", data), ("file.exe.minisig", minisig)):
                        with open(os.path.join(scratch, file), "wb") as f:
                            f.write(content)
                    verified = subprocess.run(["minisign", "-V", "-Q", "-p", os.path.join(KEY_DIR, "installer.pub"),
                                               "-m", os.path.join(scratch, "file.exe")],
                                              capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                comment = "product=reruruv-driver channel=%s version=%s size=%d file=%s expires=" % (
                    channel, version, len(expected), name)
                signed = verified.stdout.strip()
                self.assertEqual(signed[:len(comment)], comment)
                # The expiry, and the period that renewals keep.
                expires, period = re.fullmatch(r"(\S+) period=([0-9]+)", signed[len(comment):]).groups()
                ahead = utc(expires) - now()
                if channel == "developer":
                    self.assertEqual(expires, "2099-06-30T00:00:00Z")
                    self.assertLess(abs(ahead - datetime.timedelta(seconds=int(period))),
                                    datetime.timedelta(minutes=10))
                else:
                    # Published without --expires: the default period from then.
                    self.assertLess(abs(ahead - DEFAULT_EXPIRY), datetime.timedelta(minutes=10))
                    self.assertEqual(int(period), DEFAULT_EXPIRY.total_seconds())

    def test_every_answer_has_its_length_and_no_other_coding(self):
        # The including http block of the nginx run turns gzip on for every type.
        for path in ("/onlineinstaller_list", LOOKUP, LOOKUP + "&devel=1", "/files/ReruruvDriver-2.1.exe",
                     "/files/missing.exe", "/manifest.json"):
            for version in ("1.0", "1.1"):
                with self.subTest(path=path, version=version):
                    status, headers, body = self.get(path, version=version, gzip=True)
                    self.assertNotIn("transfer-encoding", headers)
                    self.assertNotIn("content-encoding", headers)
                    self.assertEqual(headers.get("content-length"), str(len(body)))
        self.assertEqual(self.get("/files/ReruruvDriver-2.1.exe")[1].get("content-type"), "application/octet-stream")

    def test_the_rest_of_an_installer_for_a_range_from_a_byte(self):
        # What a download that broke off asks for, on HTTP/1.0 as the program speaks.
        path = "/files/ReruruvDriver-2.1.exe"
        data = self.installers["release"][1]
        n = len(data)
        cases = [
            ("bytes=100-", (), 206, "bytes 100-%d/%d" % (n - 1, n), data[100:]),
            ("bytes=0-", (), 206, "bytes 0-%d/%d" % (n - 1, n), data),
            ("bytes=%d-" % (n - 1), (), 206, "bytes %d-%d/%d" % (n - 1, n - 1, n), data[-1:]),
            ("bytes=100-", ('If-Range: "another version"',), 200, None, data),
            ("bytes=%d-" % n, (), 416, None, None),
        ]
        for range_, extra, status, content_range, body in cases:
            with self.subTest(range=range_, extra=extra):
                got_status, headers, got_body = self.get(path, headers=("Range: " + range_,) + extra)
                self.assertEqual(got_status, status)
                if content_range:
                    self.assertEqual(headers.get("content-range"), content_range)
                if body is not None:
                    self.assertEqual(got_body, body)
                    self.assertEqual(headers.get("content-length"), str(len(body)))

    def test_nothing_else_of_the_directory_or_outside_it(self):
        with open(os.path.join(self.site, "manifest.json"), "rb") as f:
            manifest = f.read()
        for path in ("/", "/?", "/manifest.json", "/nginx-site.conf", "/lookup-release.txt",
                     "/signatures/release.minisig", "/files/", "/files/missing.exe", "/files/Linked.exe",
                     "/files/notes.txt",
                     "/files/../manifest.json", "/files/..%2fmanifest.json", "/files/%2e%2e/manifest.json",
                     "/files/ReruruvDriver-2.1.exe/", "/onlineinstaller_list/x"):
            with self.subTest(path=path):
                status, headers, body = self.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"not for the public", body)
                self.assertNotIn(manifest[:40], body)
                self.check_missing_caching(headers)

    def check_missing_caching(self, headers):
        pass


class ReferenceServer(PublishedSite, unittest.TestCase):
    @classmethod
    def start_server(cls):
        cls.log = os.path.join(cls.dir.name, "requests.log")
        cls.server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "update-server.py"), cls.site,
                                       "--port", str(cls.port), "--log", cls.log], stdout=subprocess.DEVNULL)
        wait_for_port(cls.port, cls.server)

    def test_zlast_log_holds_exactly_the_request_lines(self):
        time.sleep(0.1)
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines(), self.sent)


class NginxWithThePublishedConfiguration(PublishedSite, unittest.TestCase):
    @classmethod
    def site_options(cls):
        # A self-signed certificate for 127.0.0.1, for the installers over HTTPS.
        cls.tls_port = free_port()
        cls.certificate = os.path.join(cls.dir.name, "site.crt")
        key = os.path.join(cls.dir.name, "site.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                        "-out", cls.certificate], check=True, capture_output=True)
        return ["--tls-certificate", cls.certificate, "--tls-key", key, "--tls-listen", "127.0.0.1:%d" % cls.tls_port]

    def check_missing_caching(self, headers):
        # A CDN keeps a 404 for seconds only: an installer published a moment
        # later must not stay missing.
        self.assertRegex(headers.get("cache-control", ""), r"max-age=([0-9]|[1-5][0-9])\b")

    def test_https_serves_the_installers_and_nothing_else(self):
        status, headers, body = get(self.tls_port, "/files/ReruruvDriver-2.1.exe", tls=self.certificate)
        self.assertEqual((status, body), (200, self.installers["release"][1]))
        self.assertEqual(headers.get("content-length"), str(len(body)))
        for path in ("/onlineinstaller_list", LOOKUP, "/manifest.json", "/files/Linked.exe", "/files/notes.txt"):
            with self.subTest(path=path):
                status, headers, body = get(self.tls_port, path, tls=self.certificate)
                self.assertEqual(status, 404)
                self.assertNotIn(b"not for the public", body)
                self.check_missing_caching(headers)

    @classmethod
    def start_server(cls):
        d = os.path.join(cls.dir.name, "nginx")
        os.mkdir(d)
        # A publisher's http block with settings that would change the answers
        # if the site's server block did not hold its own.
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write("""daemon off;
master_process off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {d}/access.log;
  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fcgi;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  include /etc/nginx/mime.types;
  default_type text/html;
  gzip on; gzip_http_version 1.0; gzip_types *; gzip_min_length 1;
  charset utf-8;
  autoindex on;
  include {site}/nginx-site.conf;
}}
""".format(d=d, site=cls.site))
        cls.server = subprocess.Popen([NGINX, "-p", d, "-e", os.path.join(d, "error.log"), "-c",
                                       os.path.join(d, "nginx.conf")])
        wait_for_port(cls.port, cls.server)


class KeyIds(unittest.TestCase):
    def test_a_key_id_reads_as_minisign_prints_it(self):
        """As minisign's own files name it (no leading zeros), so that the
        tools' messages match minisign.pub; a site recorded with the zeros
        still names the same key."""
        sys.path.insert(0, TOOLS)
        try:
            import minisign_files
        finally:
            sys.path.pop(0)
        for stored, text in ((bytes([0x00, 0x2F, 0x0B, 0x28, 0x5B, 0x23, 0x01, 0x1F]), "1F01235B280B2F00"),
                             (bytes([0x31, 0x14, 0x52, 0x68, 0x90, 0xC5, 0xBB, 0x00]), "BBC59068521431"),
                             (bytes([0x79, 0xAA, 0xED, 0x41, 0xEC, 0x8E, 0x13, 0x03]), "3138EEC41EDAA79"),
                             (bytes(8), "0")):
            with self.subTest(text=text):
                self.assertEqual(minisign_files.key_id_text(stored), text)
                self.assertEqual(minisign_files.same_key_id_text(stored[::-1].hex().upper()), text)
        public = os.path.join(KEY_DIR, "installer.pub")
        self.assertEqual(minisign_files.key_id_text(minisign_files.public_key(public)[0]), key_id(public))


class PublishingRefusals(unittest.TestCase):
    """What the installer would refuse, or what would break its answers or
    the caches, is refused before anything is published."""

    def test_refusals_leave_the_site_as_it_was(self):
        with tempfile.TemporaryDirectory() as work:
            pristine = os.path.join(work, "pristine")
            key = os.path.join(KEY_DIR, "installer.key")

            def installer(name, data=b"bytes"):
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    f.write(data)
                return path

            def state(site):
                files = {}
                for name in os.listdir(os.path.join(site, "files")):
                    with open(os.path.join(site, "files", name), "rb") as f:
                        files[name] = f.read()
                with open(os.path.join(site, "manifest.json")) as f:
                    return json.load(f), files

            publish("--dir", pristine, "--key", key, "--base-url", "http://updates.example.com",
                    installer("Good.exe"))
            cases = [
                ("a name with a space", [installer("Reruruv Driver.exe")]),
                ("a second .exe in the name", [installer("Driver.exe.Setup.exe")]),
                ("a name not ending in .exe", [installer("Driver.msi")]),
                ("a version with letters", ["--version", "1.2a", installer("V.exe")]),
                ("an expiry in the past", ["--expires", "2020-01-01T00:00:00Z", installer("E.exe")]),
                ("an expiry not in UTC form", ["--expires", "2099-01-01 00:00", installer("F.exe")]),
                ("a published name with other bytes", [installer("Good.exe", b"other bytes")]),
                ("a base URL with a path", ["--base-url", "http://host/driver", installer("B.exe")]),
                ("a base URL naming .exe", ["--base-url", "http://host.exe.example", installer("C.exe")]),
                ("a key minisign cannot use, even with --replace",
                 ["--key", os.path.join(work, "missing.key"), "--replace", installer("Good.exe", b"other bytes")]),
            ]
            for index, (label, args) in enumerate(cases):
                with self.subTest(label):
                    site = os.path.join(work, "site%d" % index)
                    shutil.copytree(pristine, site, symlinks=True)
                    result = publish("--dir", site, "--key", key, *args, check=False)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("publish-release.py: ", result.stderr)
                    self.assertEqual(state(site), state(pristine))

            # --replace does replace it, and the answer follows.
            publish("--dir", pristine, "--key", key, "--replace", installer("Good.exe", b"other bytes"))
            with open(os.path.join(pristine, "files", "Good.exe"), "rb") as f:
                self.assertEqual(f.read(), b"other bytes")
            with open(os.path.join(pristine, "lookup-release.txt")) as f:
                self.assertIn("size=11 file=Good.exe", base64.b64decode(f.read().split("minisig=")[1]).decode())

    def test_a_published_name_keeps_the_bytes_it_was_published_with(self):
        """Caches keep a name's bytes for a year: an installer edited in place
        is not published again under its name, from where it lies or from a
        copy."""
        with tempfile.TemporaryDirectory() as work:
            key = os.path.join(KEY_DIR, "installer.key")
            site = os.path.join(work, "site")
            publish("--dir", site, "--key", key, write(os.path.join(work, "Good.exe"), b"first bytes"))
            published = os.path.join(site, "files", "Good.exe")
            write(published, b"edited bytes")
            os.mkdir(os.path.join(work, "copy"))
            edited_copy = write(os.path.join(work, "copy", "Good.exe"), b"edited bytes")
            before = site_state(site)
            for label, path in (("in place", published), ("a copy of the edited file", edited_copy)):
                with self.subTest(label):
                    result = publish("--dir", site, "--key", key, path, check=False)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("files/Good.exe was published with other bytes (manifest.json records their "
                                  "BLAKE2b)", result.stderr)
                    self.assertEqual(site_state(site), before)
            # The bytes it was published with may go out again, to the other channel say.
            publish("--dir", site, "--key", key, "--developer", write(os.path.join(work, "Good.exe"), b"first bytes"))
            with open(published, "rb") as f:
                self.assertEqual(f.read(), b"first bytes")

    def test_a_key_other_than_the_sites_is_refused_unless_it_rotates_on_purpose(self):
        """Every program that trusts only the site's key would refuse an
        installer that another key signed: refused, for either channel, with
        the site's key taken from what it recorded at the first publish or,
        on a site published before it recorded one, from what is published."""
        with tempfile.TemporaryDirectory() as work:
            key, next_key = os.path.join(KEY_DIR, "installer.key"), os.path.join(KEY_DIR, "next.key")
            current_id, next_id = key_id(os.path.join(KEY_DIR, "installer.pub")), key_id(
                os.path.join(KEY_DIR, "next.pub"))
            site, older = os.path.join(work, "site"), os.path.join(work, "older")
            publish("--dir", site, "--key", key, write(os.path.join(work, "R.exe"), b"r"))
            shutil.copytree(site, older)
            with open(os.path.join(older, "manifest.json")) as f:
                manifest = json.load(f)
            manifest["site"].pop("key_id", None)
            write(os.path.join(older, "manifest.json"), json.dumps(manifest).encode())
            installer = write(os.path.join(work, "N.exe"), b"new")
            for folder in (site, older):
                for channel in ([], ["--developer"]):
                    with self.subTest(site=os.path.basename(folder), channel=channel):
                        before = site_state(folder)
                        result = publish("--dir", folder, "--key", next_key, *channel, installer, check=False)
                        self.assertEqual(result.returncode, 1)
                        self.assertRegex(result.stderr, r"^publish-release.py: [^\n]*\n$")
                        self.assertIn("next.key is the secret key of key id %s, but this site's installers are "
                                      "signed with key id %s" % (next_id, current_id), result.stderr)
                        self.assertIn("run this again with --new-key; nothing was published", result.stderr)
                        self.assertEqual(site_state(folder), before)
            # On purpose: published, and from then on the next key is the site's.
            publish("--dir", site, "--key", next_key, "--new-key", installer)
            self.assertEqual(verify(site, "N.exe", "release", "next.pub").returncode, 0)
            refused = publish("--dir", site, "--key", key, "--developer", installer, check=False)
            self.assertIn("but this site's installers are signed with key id %s" % next_id, refused.stderr)

    def test_developer_runs_get_the_release_until_a_developer_build_is_published(self):
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            path = os.path.join(work, "R.exe")
            with open(path, "wb") as f:
                f.write(b"r")
            publish("--dir", site, "--key", os.path.join(KEY_DIR, "installer.key"), path)
            with open(os.path.join(site, "lookup-release.txt")) as r, \
                    open(os.path.join(site, "lookup-developer.txt")) as d:
                self.assertEqual(d.read(), r.read())


class Expiry(unittest.TestCase):
    """A release expires unless the publisher says otherwise, and is renewed
    in place: the same installer file, only the trusted comment and its
    signatures new."""

    key = os.path.join(KEY_DIR, "installer.key")

    def test_a_release_expires_by_default_and_no_expiry_says_what_it_gives_up(self):
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            before = now().replace(microsecond=0)
            publish("--dir", site, "--key", self.key, write(os.path.join(work, "A.exe"), b"a"))
            after = now()
            self.assertTrue(before + DEFAULT_EXPIRY <= utc(comment_fields(site)["expires"]) <= after + DEFAULT_EXPIRY)

            result = publish("--dir", site, "--key", self.key, "--no-expiry", write(os.path.join(work, "B.exe"), b"b"))
            self.assertNotIn("expires", comment_fields(site))
            self.assertIn("never expires", result.stderr)
            self.assertIn("MINIMUM_INSTALLER_VERSION", result.stderr)

    def test_renewal_changes_only_the_trusted_comment_and_its_signatures(self):
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            publish("--dir", site, "--base-url", "http://updates.example.com")
            # Published 5 days ago, to expire 30 days after that.
            soon = utc_text(now().replace(microsecond=0) + datetime.timedelta(days=25))
            publish_earlier("5d", "--dir", site, "--key", self.key, "--version", "2.3", "--expires", soon,
                             write(os.path.join(work, "R.exe"), b"release" * 999))
            publish("--dir", site, "--key", self.key, "--developer", "--version", "2.4",
                    write(os.path.join(work, "D.exe"), b"developer"))

            def snapshot():
                files = os.path.join(site, "files", "R.exe")
                info = os.stat(files)
                with open(files, "rb") as f:
                    data = f.read()
                texts = {}
                for name in ("manifest.json", "lookup-release.txt", "lookup-developer.txt",
                             "signatures/developer.minisig"):
                    with open(os.path.join(site, name)) as f:
                        texts[name] = f.read()
                return (data, info.st_ino, info.st_mtime_ns), signature_lines(site), texts

            installer, old, old_texts = snapshot()
            before = now().replace(microsecond=0)
            subprocess.run(PUBLISH + ["--dir", site, "--key", self.key, "--renew"], check=True,
                           capture_output=True, text=True)
            after = now()
            renewed_installer, new, new_texts = snapshot()

            self.assertEqual(renewed_installer, installer, "the installer file was touched")
            self.assertEqual(new[:2], old[:2], "the untrusted comment or the file signature changed")
            self.assertNotEqual(new[3], old[3])
            expires = comment_fields(site)["expires"]
            self.assertEqual(new[2], old[2].replace("expires=" + soon, "expires=" + expires))
            # The period it was published with, from now.
            self.assertEqual(comment_fields(site)["period"], str(30 * 86400))
            period = datetime.timedelta(days=30)
            self.assertTrue(before + period <= utc(expires) <= after + period, expires)
            verified = subprocess.run(["minisign", "-V", "-Q", "-p", os.path.join(KEY_DIR, "installer.pub"),
                                       "-x", os.path.join(site, "signatures", "release.minisig"),
                                       "-m", os.path.join(site, "files", "R.exe")], capture_output=True, text=True)
            self.assertEqual((verified.returncode, verified.stdout.strip()), (0, new[2][len("trusted comment: "):]))

            minisig = base64.b64encode(("\n".join(new) + "\n").encode()).decode()
            self.assertEqual(new_texts["lookup-release.txt"],
                             'version=2.3 url="http://updates.example.com/files/R.exe" minisig=%s\n' % minisig)
            old_manifest, new_manifest = json.loads(old_texts.pop("manifest.json")), json.loads(
                new_texts.pop("manifest.json"))
            old_manifest["release"].update(trusted_comment=new[2][len("trusted comment: "):], minisig=minisig)
            self.assertEqual(new_manifest, old_manifest)
            del old_texts["lookup-release.txt"], new_texts["lookup-release.txt"]
            self.assertEqual(new_texts, old_texts, "the developer channel changed")

    def test_refused_renewals_leave_the_site_as_it_was(self):
        with tempfile.TemporaryDirectory() as work:
            pristine = os.path.join(work, "pristine")
            publish("--dir", pristine, "--key", self.key, "--version", "2.0",
                    "--expires", utc_text(now() + datetime.timedelta(days=30)),
                    write(os.path.join(work, "Good.exe"), b"good bytes"))

            def change_file(site):
                write(os.path.join(site, "files", "Good.exe"), b"evil bytes")

            def change_file_of_an_older_manifest(site):
                change_file(site)
                path = os.path.join(site, "manifest.json")
                with open(path) as f:
                    manifest = json.load(f)
                del manifest["release"]["blake2b"]
                manifest.pop("published", None)
                write(path, json.dumps(manifest).encode())

            def tamper(*steps):
                """What someone who can write the site but holds no key does
                to have their bytes renewed: every stored copy changed alike."""
                def change(site):
                    path = os.path.join(site, "manifest.json")
                    with open(path) as f:
                        manifest = json.load(f)
                    entry = manifest["release"]
                    lines = base64.b64decode(entry["minisig"]).split(b"\n")
                    if "file" in steps:
                        change_file(site)
                    if "manifest" in steps:
                        entry["size"] = len(b"evil bytes")
                        entry["blake2b"] = hashlib.blake2b(b"evil bytes", digest_size=64).hexdigest()
                        manifest.setdefault("published", {})["Good.exe"] = entry["blake2b"]
                    if "manifest size" in steps:
                        entry["size"] += 1
                    if "key id" in steps:
                        raw = bytearray(base64.b64decode(lines[1]))
                        raw[5] ^= 0x01
                        lines[1] = base64.b64encode(bytes(raw))
                    if "version" in steps:
                        lines[2] = lines[2].replace(b"version=2.0", b"version=99.0")
                        entry["trusted_comment"] = entry["trusted_comment"].replace("version=2.0", "version=99.0")
                        entry["version"] = "99.0"
                    signature = b"\n".join(lines)
                    entry["minisig"] = base64.b64encode(signature).decode()
                    if "only the manifest's signature" not in steps:
                        write(os.path.join(site, "signatures", "release.minisig"), signature)
                    write(path, json.dumps(manifest, indent=2).encode())
                return change

            not_the_file = "files/Good.exe does not verify against the release signature"
            cases = [
                ("a directory that holds no site", None, ["--dir", os.path.join(work, "elsewhere")],
                 "holds no published site (no manifest.json): give --dir the site's directory"),
                ("an installer given", None, [write(os.path.join(work, "New.exe"), b"new")], None),
                ("another version", None, ["--version", "9.0"], None),
                ("no key", None, ["--key", os.path.join(work, "missing.key")], None),
                ("the installer changed since it was signed", change_file, [], not_the_file),
                ("the same, in a manifest without the installer's digest", change_file_of_an_older_manifest, [],
                 not_the_file),
                ("the same, renewed with the next key", change_file,
                 ["--key", os.path.join(KEY_DIR, "next.key"), "--new-key"], "which is neither --key's"),
                ("a swapped file, its size and digest in manifest.json", tamper("file", "manifest"), [], not_the_file),
                ("one byte of the signature's key id changed", tamper("key id"), [],
                 "which is neither --key's"),
                ("version=2.0 raised to version=99.0 in the trusted comment", tamper("version"), [],
                 "the release signature's trusted comment does not verify"),
                ("all of it at once", tamper("file", "manifest", "key id", "version"), [], "does not verify"),
                ("a size in manifest.json other than the signed one", tamper("manifest size"), [],
                 "manifest.json gives the release size 11"),
                ("signatures/release.minisig other than the one manifest.json records",
                 tamper("version", "only the manifest's signature"), [],
                 "signatures/release.minisig is not the release signature that manifest.json records"),
            ]
            for index, (label, change, args, words) in enumerate(cases):
                with self.subTest(label):
                    site = os.path.join(work, "site%d" % index)
                    shutil.copytree(pristine, site, symlinks=True)
                    if change:
                        change(site)
                    before = site_state(site)
                    result = publish("--dir", site, "--key", self.key, "--renew", *args, check=False)
                    self.assertNotEqual(result.returncode, 0, result.stderr)
                    self.assertIn("publish-release.py: ", result.stderr)
                    if words:
                        self.assertIn(words, result.stderr)
                    self.assertEqual(site_state(site), before)

            # Untouched, the same site renews, and minisign takes the result.
            result = publish("--dir", pristine, "--key", self.key, "--renew")
            verified = subprocess.run(["minisign", "-V", "-p", os.path.join(KEY_DIR, "installer.pub"),
                                       "-m", os.path.join(pristine, "files", "Good.exe"),
                                       "-x", os.path.join(pristine, "signatures", "release.minisig")],
                                      capture_output=True, text=True)
            self.assertEqual(verified.returncode, 0, verified.stderr)
            self.assertIn("version=2.0 size=10 file=Good.exe expires=", verified.stdout)

    def test_a_key_rotation_renews_with_the_next_key_on_purpose_only(self):
        """The rotation of docs/protocol.md: builds signed with the current
        key, renewed with the next. Without --new-key (a key given by
        mistake) or without the current public key, it is refused and the
        site stays as it was."""
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            next_key, current_public = os.path.join(KEY_DIR, "next.key"), os.path.join(KEY_DIR, "installer.pub")
            current_id, next_id = key_id(current_public), key_id(os.path.join(KEY_DIR, "next.pub"))
            publish("--dir", site, "--key", self.key, write(os.path.join(work, "R.exe"), b"r" * 100))
            publish("--dir", site, "--key", self.key, "--developer", write(os.path.join(work, "D.exe"), b"d"))
            before = site_state(site)
            cases = [
                ([], "is the secret key of key id %s, but this site's installers are signed with key id %s" % (
                    next_id, current_id) + ": every program that trusts only that key would refuse what this one "
                 "signs (\"not verified\"). Give --key the site's key; or, to rotate keys once builds that trust "
                 "both are out (docs/protocol.md, Key rotation), run this again with --new-key --trusted-key "
                 "CURRENT.pub (CURRENT.pub: the public key of key id %s, which signed the published release); "
                 "nothing was renewed\n" % current_id),
                (["--new-key"], "give the current one's public key with --trusted-key CURRENT.pub)"),
                (["--trusted-key", current_public], "run this again with --new-key; nothing was renewed\n"),
            ]
            for args, words in cases:
                with self.subTest(args=args):
                    refused = publish("--dir", site, "--key", next_key, "--renew", *args, check=False)
                    self.assertEqual(refused.returncode, 1)
                    self.assertIn(words, refused.stderr)
                    self.assertEqual(site_state(site), before)

            def renew(key, *args):
                result = subprocess.run(PUBLISH + ["--dir", site, "--key", key, "--renew", *args],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                return result.stdout

            # Signed again at once, though its expiry would not move.
            said = renew(next_key, "--new-key", "--trusted-key", current_public)
            self.assertIn("signed with key id %s, was %s" % (next_id, current_id), said)
            self.assertEqual(verify(site, "R.exe", "release", "next.pub").returncode, 0)
            # The next key is the site's now: the current one is refused, and
            # the developer build that it signed renews with the next key.
            refused = publish("--dir", site, "--key", self.key, "--renew", "--developer", check=False)
            self.assertIn("but this site's installers are signed with key id %s" % next_id, refused.stderr)
            renew(next_key, "--developer", "--trusted-key", current_public)
            self.assertEqual(verify(site, "D.exe", "developer", "next.pub").returncode, 0)

    def test_a_renewal_signs_again_only_when_it_moves_the_expiry(self):
        """Renewal after renewal, as a scheduled job runs them: one that would
        add nothing, or less than an hour, succeeds and changes nothing; one
        that adds more keeps the period the build was published with, unless
        --expires says otherwise."""
        with tempfile.TemporaryDirectory() as work:
            site = os.path.join(work, "site")
            # The release published 10 days ago, to expire 30 days after
            # that; the developer build half an hour ago, for the default period.
            publish_earlier("10d", "--dir", site, "--key", self.key, "--expires",
                            utc_text(now() + datetime.timedelta(days=20)), write(os.path.join(work, "R.exe"), b"r"))
            publish_earlier("30m", "--dir", site, "--key", self.key, "--developer",
                            write(os.path.join(work, "D.exe"), b"d"))
            in_31_days = utc_text(now() + datetime.timedelta(days=31))
            rows = [
                ([], r"^renewed release 1\.0 \(R\.exe\): expires \S+ \(30 days after signing\), was expires \S+\n$",
                 datetime.timedelta(days=30)),
                # Again, within the same second or the next.
                ([], r"^the release 1\.0 \(R\.exe\) is valid until \S+ already; (a renewal until \S+ changes "
                     r"nothing|a renewal now, until \S+, would add less than 1 hour: nothing changed)\n$", None),
                (["--developer"], r"^the developer build 1\.0 \(D\.exe\) is valid until \S+ already; a renewal "
                                  r"now, until \S+, would add less than 1 hour: nothing changed\n$", None),
                (["--expires", utc_text(now() + datetime.timedelta(days=10))],
                 r"^the release 1\.0 \(R\.exe\) is valid until \S+ already; a renewal until \S+ changes nothing\n$",
                 None),
                (["--expires", in_31_days], r"^renewed release 1\.0 \(R\.exe\): expires %s, was expires \S+\n$"
                 % in_31_days, in_31_days),
                # Its own period again: earlier than that.
                ([], r"^the release 1\.0 \(R\.exe\) is valid until %s already; a renewal until \S+ changes "
                     r"nothing\n$" % in_31_days, None),
            ]
            # ahead: how far ahead of the renewal the new expiry is, or the expiry itself.
            for index, (args, said, ahead) in enumerate(rows):
                with self.subTest(index=index, args=args):
                    before = site_state(site)
                    started = now().replace(microsecond=0)
                    result = subprocess.run(PUBLISH + ["--dir", site, "--key", self.key, "--renew", *args],
                                            capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertRegex(result.stdout, said)
                    self.assertEqual(site_state(site) != before, ahead is not None)
                    if ahead:
                        expires = comment_fields(site)["expires"]
                        self.assertEqual(comment_fields(site)["period"], str(30 * 86400))
                        if isinstance(ahead, str):
                            self.assertEqual(expires, ahead)
                        else:
                            self.assertTrue(started + ahead <= utc(expires) <= now() + ahead, expires)

    def test_a_scheduled_renewal_reads_the_password_from_a_file_or_the_variable(self):
        with tempfile.TemporaryDirectory() as work:
            site, key = os.path.join(work, "site"), os.path.join(work, "protected.key")
            # minisign reads the password from its standard input when that is no terminal.
            subprocess.run(["minisign", "-G", "-p", os.path.join(work, "protected.pub"), "-s", key],
                           input=b"p\xc3\xa4ss word\np\xc3\xa4ss word\n", check=True, capture_output=True)
            password_file = write(os.path.join(work, "password"), b"p\xc3\xa4ss word\n")

            def run(*args, **variables):
                # No terminal, as under cron.
                return subprocess.run(PUBLISH + ["--dir", site, "--key", key, *args], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True,
                                      env=dict(os.environ, **variables))

            # Published a day ago: a renewal now signs again.
            published = subprocess.run([FAKETIME, "-f", "-1d"] + PUBLISH + [
                "--dir", site, "--key", key, write(os.path.join(work, "R.exe"), b"r")], stdin=subprocess.DEVNULL,
                capture_output=True, text=True, env=dict(os.environ, MINISIGN_KEY_PASSWORD="p\xe4ss word"))
            self.assertEqual(published.returncode, 0, published.stderr)
            before = site_state(site)
            refused = run("--renew")
            self.assertEqual(refused.returncode, 1)
            self.assertIn("protected.key is protected by a password and there is no terminal to ask for it: give "
                          "--password-file FILE or set MINISIGN_KEY_PASSWORD", refused.stderr)
            self.assertEqual(site_state(site), before)
            renewed = run("--renew", "--password-file", password_file)
            self.assertEqual(renewed.returncode, 0, renewed.stderr)
            self.assertIn("renewed release", renewed.stdout)
            verified = subprocess.run(["minisign", "-V", "-p", os.path.join(work, "protected.pub"),
                                       "-m", os.path.join(site, "files", "R.exe"),
                                       "-x", os.path.join(site, "signatures", "release.minisig")],
                                      capture_output=True, text=True)
            self.assertEqual(verified.returncode, 0, verified.stderr)


class NoReleasePublished(unittest.TestCase):
    """A site published with the device list alone: the lookup answers with
    a text that names no installer, which the program reads as no release
    (a 404 would tell it that the server is unusable), under both servers."""

    def test_the_lookup_names_no_installer(self):
        with tempfile.TemporaryDirectory() as work:
            site, port = os.path.join(work, "site"), free_port()
            publish("--dir", site, "--devices", DEVICES, "--listen", "127.0.0.1:%d" % port,
                    "--base-url", "http://127.0.0.1:%d" % port)
            reference = [sys.executable, os.path.join(TOOLS, "update-server.py"), site, "--port", str(port),
                         "--log", os.path.join(work, "requests.log")]
            answers = set()
            for name, server in (("reference server", serving(reference, port)),
                                 ("nginx", nginx_serving(work, os.path.join(site, "nginx-site.conf"), port))):
                with self.subTest(name), server:
                    for query in (LOOKUP, LOOKUP + "&devel=1"):
                        status, headers, body = get(port, query)
                        self.assertEqual((status, headers.get("content-type")), (200, "text/plain"), query)
                        self.assertNotIn(b"url=", body)
                        answers.add(body)
                    self.assertEqual(get(port, "/onlineinstaller_list")[2], DEVICES.encode())
            # One answer, the one published.
            with open(os.path.join(site, "lookup-release.txt"), "rb") as f:
                self.assertEqual(answers, {f.read()})


class Permissions(unittest.TestCase):
    """nginx's worker user is another user than the publisher: whatever the
    publisher's umask, the site is readable by all."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        os.chmod(cls.dir.name, 0o755)
        cls.site = os.path.join(cls.dir.name, "site")
        cls.port = free_port()
        installer = write(os.path.join(cls.dir.name, "R.exe"), b"release" * 100)
        cls.said = ""
        for args in (["--devices", DEVICES, "--listen", "127.0.0.1:%d" % cls.port],
                     ["--key", os.path.join(KEY_DIR, "installer.key"), installer]):
            result = subprocess.run(PUBLISH + ["--dir", cls.site, *args], preexec_fn=lambda: os.umask(0o077),
                                    capture_output=True, text=True, check=True)
            cls.said += result.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_published_under_umask_077_everything_is_readable_by_all_and_it_says_so(self):
        modes = {}
        for folder, folders, names in os.walk(self.site):
            modes[os.path.relpath(folder, self.site)] = os.stat(folder).st_mode & 0o777
            for name in names:
                modes[os.path.relpath(os.path.join(folder, name), self.site)] = \
                    os.stat(os.path.join(folder, name)).st_mode & 0o777
        self.assertEqual({path: mode for path, mode in modes.items() if mode not in (0o755, 0o644)}, {})
        self.assertEqual(modes["files"], 0o755)
        self.assertEqual(modes["files/R.exe"], 0o644)
        self.assertIn("the umask is 0077, but the site is written readable by all", self.said)

    def test_published_under_umask_077_nginx_serves_it_as_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("nginx serves as another user only when started as root")
        with nginx_serving(self.dir.name, os.path.join(self.site, "nginx-site.conf"), self.port,
                           "user nobody nogroup; worker_processes 1;"):
            answers = {path: get(self.port, path)[0] for path in ("/onlineinstaller_list", LOOKUP, "/files/R.exe")}
        self.assertEqual(answers, dict.fromkeys(answers, 200))


class ReleasingAsDocumented(unittest.TestCase):
    """The publishing and renewal commands of the README and docs/, run as
    written from a clone: /srv/reruruv and /path/to/clone, which stand for
    the publisher's own, are the only words changed. The key is one without a
    password, as nobody is at a terminal here."""

    INSTALLERS = ("ReruruvDriver-1.2.0.exe", "ReruruvDriverBeta-1.3.0.exe")

    def blocks(self):
        """(kind, text) of the fenced blocks that publish, renew or keep the
        key's password, in the order the documents give them."""
        root = os.path.join(TOOLS, "..")
        documents = [os.path.join(root, "README.md")] + sorted(
            os.path.join(root, "docs", name) for name in os.listdir(os.path.join(root, "docs"))
            if name.endswith(".md"))
        found = []
        for document in documents:
            with open(document) as f:
                text = f.read()
            for kind, block in re.findall(r"^ *```(sh|crontab)\n(.*?)^ *```$", text, re.M | re.S):
                block = "\n".join(line.strip() for line in block.splitlines())
                # The HTTPS block names certificate files of the publisher's own.
                if ("publish-release.py" in block or "minisign/password" in block) and "--tls-" not in block:
                    found.append((kind, block))
        kinds = [kind for kind, _ in found]
        self.assertEqual(kinds, ["sh", "sh", "sh", "crontab"], found)
        return dict(zip(("publishing", "renewal", "password", "cron"), found))

    def make_clone(self, work, installers=True, key=True):
        """A clone with the tools (and the installers), a home whose
        ~/.minisign holds the key (or nothing yet), and the path of the site,
        all under work; (clone, home, site)."""
        clone, home, site = (os.path.join(work, name) for name in ("clone", "home", "site"))
        os.makedirs(os.path.join(home, ".minisign"), mode=0o700)
        os.mkdir(clone)
        # A copy, which a user the test runs the blocks as can read wherever this clone is.
        shutil.copytree(TOOLS, os.path.join(clone, "tools"), ignore=shutil.ignore_patterns("__pycache__"))
        if key:
            shutil.copyfile(os.path.join(KEY_DIR, "installer.key"), os.path.join(home, ".minisign", "minisign.key"))
        shutil.copyfile(os.path.join(KEY_DIR, "installer.pub"), os.path.join(clone, "minisign.pub"))
        for name in self.INSTALLERS if installers else ():
            write(os.path.join(clone, name), name.encode() * 100)
        return clone, home, site

    def run_block(self, block, clone, home, site, kind="sh", before=()):
        """A block as a user pastes it into a shell (or cron runs its line),
        each command run whatever the one before did; before: what to run
        it under."""
        block = block.replace("/srv/reruruv", site).replace("/path/to/clone", clone)
        shell = "bash"
        if kind == "crontab":
            # What cron hands /bin/sh: the line after its five time fields.
            block, shell = block.split(None, 5)[5], "/bin/sh"
        return subprocess.run(list(before) + [shell, "-c", block], cwd=clone, env=dict(os.environ, HOME=home),
                              input="a password\n", capture_output=True, text=True)

    def run_cleanly(self, name, blocks, *place, **options):
        kind, block = blocks[name]
        result = self.run_block(block, *place, kind=kind, **options)
        self.assertEqual((result.returncode, result.stderr), (0, ""), block)
        return result

    def test_the_blocks_run_as_written_and_again(self):
        blocks = self.blocks()
        with tempfile.TemporaryDirectory() as work:
            place = self.make_clone(work)
            clone, home, site = place
            for name in ("publishing", "renewal", "password", "cron", "renewal", "password", "cron"):
                self.run_cleanly(name, blocks, *place)
            for channel, name in (("release", self.INSTALLERS[0]), ("developer", self.INSTALLERS[1])):
                verified = subprocess.run(["minisign", "-V", "-p", os.path.join(clone, "minisign.pub"), "-m",
                                           os.path.join(site, "files", name), "-x",
                                           os.path.join(site, "signatures", channel + ".minisig")],
                                          capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stderr)
            # Each of the two cron runs said what it did for each channel.
            with open(os.path.join(home, "reruruv-renewal.log")) as f:
                said = f.read().splitlines()
            self.assertEqual([re.search(r"\((\S+)\)", line).group(1) for line in said],
                             list(self.INSTALLERS) * 2, said)

    def test_renewal_keeps_the_period_each_build_was_published_with(self):
        """The publishing block run 30 days ago, the renewal block now: the
        release has 180 days again, the developer build published for 90
        days its 90."""
        blocks = self.blocks()
        with tempfile.TemporaryDirectory() as work:
            place = self.make_clone(work)
            site = place[2]
            self.run_cleanly("publishing", blocks, *place, before=[FAKETIME, "-f", "-30d"])
            started = now().replace(microsecond=0)
            self.run_cleanly("renewal", blocks, *place)
            ended = now()
            for channel, days in (("release", 180), ("developer", 90)):
                with self.subTest(channel):
                    fields = comment_fields(site, channel)
                    period = datetime.timedelta(days=days)
                    self.assertTrue(started + period <= utc(fields["expires"]) <= ended + period, fields)
                    self.assertEqual(fields.get("period"), str(int(period.total_seconds())))

    def test_the_cron_line_on_a_site_without_a_developer_build_succeeds_day_after_day(self):
        blocks = self.blocks()
        with tempfile.TemporaryDirectory() as work:
            place = self.make_clone(work)
            clone, home, site = place
            # Published the day before.
            publish_earlier("1d", "--dir", site, "--key", os.path.join(home, ".minisign", "minisign.key"),
                            "--version", "1.2.0", os.path.join(clone, self.INSTALLERS[0]))
            changed = []
            for _ in range(2):
                before = site_state(site)
                self.run_cleanly("cron", blocks, *place)
                changed.append(site_state(site) != before)
            self.assertEqual(changed, [True, False])
            with open(os.path.join(home, "reruruv-renewal.log")) as f:
                said = f.read().splitlines()
            self.assertEqual(len(said), 4, said)
            self.assertRegex(said[0], r"^renewed release 1\.2\.0 \(ReruruvDriver-1\.2\.0\.exe\): expires ")
            self.assertRegex(said[2], r"^the release 1\.2\.0 \(ReruruvDriver-1\.2\.0\.exe\) is valid until ")
            self.assertEqual(said[1::2], ["no developer build is published in %s: nothing to renew" % site] * 2)

    def test_each_failing_block_says_what_to_do_in_one_line_as_a_normal_user(self):
        """As a normal user (root runs them as nobody), without what the
        blocks need: every failing command a line that says what to do, and
        no traceback."""
        blocks = self.blocks()
        as_root = os.geteuid() == 0
        cases = [
            # label, installers, key, the site's parent closed, {block: (lines, words in each)}
            ("the site's directory cannot be made", True, True, True,
             {"publishing": (3, "cannot make the site's directory %s (Permission denied in %s): make it for this "
                                "user first: sudo install -d -o %s -m 755 %s"),
              "renewal": (2, "holds no published site (no manifest.json): give --dir the site's directory"),
              "cron": (2, "holds no published site (no manifest.json): give --dir the site's directory")}),
            ("the installers are not there", False, True, False,
             {"publishing": (2, "is not there (no such file): give the path of the driver installer file to "
                                "publish")}),
            ("no key pair yet", True, False, False,
             {"publishing": (2, "minisign.key is not a minisign secret key file this user can read: give --key")}),
        ]
        for label, installers, key, closed, failing in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as work:
                os.chmod(work, 0o755)
                clone, home, _ = self.make_clone(work, installers, key)
                parent = os.path.join(work, "srv")
                os.mkdir(parent)
                site = os.path.join(parent, "reruruv")
                user = "nobody" if as_root else getpass.getuser()
                if as_root:
                    for folder, _, names in os.walk(work):
                        for path in [folder] + [os.path.join(folder, name) for name in names]:
                            os.lchown(path, pwd.getpwnam("nobody").pw_uid, pwd.getpwnam("nobody").pw_gid)
                if closed:
                    os.chmod(parent, 0o555)
                before = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if as_root else []
                for name in ("publishing", "renewal", "cron"):
                    kind, block = blocks[name]
                    result = self.run_block(block, clone, home, site, kind=kind, before=before)
                    count, words = failing.get(name, (0, ""))
                    if "%s" in words:
                        words = words % (site, parent, user, site)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), count, (name, result.stderr))
                    self.assertEqual(result.returncode != 0, count > 0, (name, result.stderr))
                    for line in lines:
                        self.assertTrue(line.startswith("publish-release.py: "), line)
                        self.assertIn(words, line)


if __name__ == "__main__":
    unittest.main()
