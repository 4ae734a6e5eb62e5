"""check-site.py against a site that publish-release.py wrote and nginx serves
through its nginx-site.conf: a good site passes, and each way a site breaks
a run fails on the line that names it."""
import base64
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_update_server import KEY_DIR, PUBLISH, TOOLS, free_port, nginx_serving, wait_for_port, write

# Run as a user runs it: its first line names the Python that has its libraries.
CHECK = [os.path.join(TOOLS, "check-site.py")]
# The order of the Ed25519 group: a signature's S is below it.
L = 2 ** 252 + 27742317777372353535851937790883648493
AS_ROOT = os.geteuid() == 0


class CheckSite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        # As root, nginx serves as another user, who must reach the site.
        os.chmod(cls.dir.name, 0o755)
        cls.site = os.path.join(cls.dir.name, "site")
        cls.port = free_port()
        cls.base_url = "http://127.0.0.1:%d" % cls.port
        key = os.path.join(KEY_DIR, "installer.key")

        def publish(*args):
            subprocess.run(PUBLISH + ["--dir", cls.site] + list(args), check=True, stdout=subprocess.DEVNULL)

        def installer(name, data):
            path = os.path.join(cls.dir.name, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        publish("--devices", "VID=4660&PID=22136#VID=4660&PID=22137", "--listen", "127.0.0.1:%d" % cls.port,
                "--base-url", cls.base_url)
        publish("--key", key, "--version", "2.0", installer("ReruruvDriver-2.0.exe", os.urandom(300000)))
        # What a cache kept from before the next release.
        with open(os.path.join(cls.site, "lookup-release.txt"), "rb") as f:
            cls.old_answer = f.read()
        publish("--key", key, "--version", "2.1", installer("ReruruvDriver-2.1.exe", os.urandom(200000)))
        publish("--key", key, "--version", "2.2", "--developer", "--expires", "2099-01-01T00:00:00Z",
                installer("ReruruvDriverBeta-2.2.exe", b"beta" * 1000))
        with open(os.path.join(cls.site, "nginx-site.conf")) as f:
            cls.server_block = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_check(self, base_url, *extra, env=None):
        result = subprocess.run(CHECK + [base_url, "--key", os.path.join(KEY_DIR, "installer.pub"),
                                         "--timeout", "20", *extra],
                                capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(result.stderr, "")
        return result.returncode, result.stdout.splitlines()

    @contextlib.contextmanager
    def nginx(self, server_block, port, as_nobody=False):
        """nginx serving a site through the given server block; as_nobody (as
        root only): its worker runs as nobody, as a packaged nginx runs as
        its own user."""
        site_conf = os.path.join(tempfile.mkdtemp(dir=self.dir.name), "site.conf")
        with open(site_conf, "w") as f:
            f.write(server_block)
        with nginx_serving(self.dir.name, site_conf, port,
                           "user nobody nogroup; worker_processes 1;" if as_nobody else "master_process off;"):
            yield

    def check(self, server_block=None, *extra):
        """check-site.py's status and its lines, against nginx serving the site
        with the given server block (default the published one)."""
        with self.nginx(server_block or self.server_block, self.port):
            return self.run_check(self.base_url, "--developer", *extra)

    def failed(self, lines):
        """The labels of the FAIL lines, each of which says what fixes it."""
        failing = [line for line in lines if line.startswith("FAIL ")]
        for line in failing:
            self.assertRegex(line, r"; fix: \S.*$")
        return [re.match(r"FAIL (.*?):", line).group(1) for line in failing]

    def test_the_published_site_passes(self):
        status, lines = self.check(None, "--minimum-version", "1.9", "--expect-version", "2.1",
                                   "--expect-developer-version", "2.2")
        self.assertEqual((status, self.failed(lines), lines[-1]), (0, [], "a run would succeed"), "\n".join(lines))
        labels = [line.split(":")[0][5:] for line in lines[:-1]]
        for label in ("device list", "release signature", "release installer", "release installer signature",
                      "developer trusted comment", "developer installer signature", "missing file"):
            self.assertIn(label, labels)
        self.assertFalse([line for line in lines if line.startswith("warn")], "\n".join(lines))

    def test_the_reference_server_passes_too(self):
        # It sends the headers and the body in writes of their own, and no
        # Cache-Control: a pass with warnings.
        port = free_port()
        server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "update-server.py"), self.site, "--port",
                                   str(port), "--log", os.path.join(self.dir.name, "requests.log")],
                                  stdout=subprocess.DEVNULL)
        try:
            wait_for_port(port, server)
            status, lines = self.run_check("http://127.0.0.1:%d" % port, "--developer")
        finally:
            server.terminate()
            server.wait()
        self.assertEqual((status, self.failed(lines), lines[-1]), (0, [], "a run would succeed"), "\n".join(lines))
        self.assertIn("ok   release installer signature: verified", lines)

    def test_https_installer_urls_by_the_trust_in_their_certificate(self):
        site = os.path.join(self.dir.name, "tls-site")
        port, tls_port = free_port(), free_port()
        certificate, key = os.path.join(self.dir.name, "tls.crt"), os.path.join(self.dir.name, "tls.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                        "-out", certificate], check=True, capture_output=True)
        installer = os.path.join(self.dir.name, "ReruruvDriver-3.0.exe")
        with open(installer, "wb") as f:
            f.write(os.urandom(50000))
        for args in (["--devices", "VID=4660&PID=22136", "--listen", "127.0.0.1:%d" % port,
                      "--base-url", "https://127.0.0.1:%d" % tls_port, "--tls-certificate", certificate,
                      "--tls-key", key, "--tls-listen", "127.0.0.1:%d" % tls_port],
                     ["--key", os.path.join(KEY_DIR, "installer.key"), "--version", "3.0", installer]):
            subprocess.run(PUBLISH + ["--dir", site] + args, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(site, "nginx-site.conf")) as f:
            block = f.read()
        base_url = "http://127.0.0.1:%d" % port
        with self.nginx(block, port):
            trusted = self.run_check(base_url, env=dict(os.environ, SSL_CERT_FILE=certificate))
            untrusted = self.run_check(base_url, env={k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"})
        self.assertEqual((trusted[0], self.failed(trusted[1])), (0, []), "\n".join(trusted[1]))
        self.assertIn("ok   release installer signature: verified", trusted[1])
        self.assertEqual((untrusted[0], self.failed(untrusted[1])), (1, ["release installer"]),
                         "\n".join(untrusted[1]))
        self.assertIn("CERTIFICATE_VERIFY_FAILED", "\n".join(untrusted[1]))

    def test_each_broken_site_fails_on_its_own_line(self):
        files = os.path.join(self.site, "files")
        lookup = os.path.join(self.site, "lookup-release.txt")

        def flip_installer_byte():
            self.flip_installer_byte()

        def stale_answer(delete_old_file=False):
            saved = os.path.join(self.dir.name, "answer")
            shutil.copyfile(lookup, saved)
            with open(lookup, "wb") as f:
                f.write(self.old_answer)
            if delete_old_file:
                os.rename(os.path.join(files, "ReruruvDriver-2.0.exe"), os.path.join(self.dir.name, "old.exe"))
            return saved

        def undo_stale(saved, delete_old_file=False):
            os.replace(saved, lookup)
            if delete_old_file:
                os.rename(os.path.join(self.dir.name, "old.exe"), os.path.join(files, "ReruruvDriver-2.0.exe"))

        gzip_block = self.server_block.replace("gzip off;", "gzip on; gzip_http_version 1.0; gzip_types *; "
                                                           "gzip_min_length 1;")
        self.assertNotEqual(gzip_block, self.server_block)
        cases = [
            ("a flipped installer byte", flip_installer_byte, lambda _: flip_installer_byte(), None, [],
             ["release installer signature"]),
            ("a stale lookup answer after publishing 2.1", stale_answer, undo_stale, None,
             ["--expect-version", "2.1"], ["release version"]),
            ("a stale lookup answer naming a deleted installer", lambda: stale_answer(True),
             lambda saved: undo_stale(saved, True), None, [], ["release installer"]),
            ("a server block that compresses", lambda: None, lambda _: None, gzip_block, [],
             ["device list compression", "release lookup compression", "release installer compression",
              "developer lookup compression", "developer installer compression"]),
        ]
        for label, breaking, repair, block, extra, expected in cases:
            with self.subTest(label):
                undo = breaking()
                try:
                    status, lines = self.check(block, *extra)
                finally:
                    repair(undo)
                self.assertEqual((status, self.failed(lines)), (1, expected), "\n".join(lines))
                self.assertRegex(lines[-1], r"^a run would fail: %d checks? failed$" % len(expected))
        # Repaired, it passes again: each case failed for its breakage alone.
        self.assertEqual(self.check()[0], 0)


    def flip_installer_byte(self):
        """Flips a byte of the 2.1 installer in place; again, and it is back."""
        with open(os.path.join(self.site, "files", "ReruruvDriver-2.1.exe"), "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 1]))

    def test_each_failure_ends_with_the_command_that_fixes_it(self):
        size = os.path.getsize(os.path.join(self.site, "files", "ReruruvDriver-2.1.exe"))
        comment = b"product=reruruv-driver channel=release version=2.1 size=%d file=ReruruvDriver-2.1.exe" % size
        with open(os.path.join(KEY_DIR, "next.pub")) as f:
            next_id = f.readline().split()[-1]
        none_published = os.path.join(self.dir.name, "none-published")
        subprocess.run(PUBLISH + ["--dir", none_published, "--devices", "VID=1&PID=1"], check=True,
                       capture_output=True)
        with open(os.path.join(none_published, "lookup-release.txt"), "rb") as f:
            no_release = f.read()

        @contextlib.contextmanager
        def flipped():
            self.flip_installer_byte()
            try:
                yield
            finally:
                self.flip_installer_byte()

        publish = "tools/publish-release.py --dir DIR --key ~/.minisign/minisign.key"
        cases = [
            ("an expired release", self.changed_answer(self.signed_answer(comment + b" expires=2020-01-01T00:00:00Z")),
             "FAIL release expiry: expired 2020-01-01T00:00:00Z: the program refuses it; fix: %s --renew" % publish),
            ("signed with another key than the program's", self.changed_answer(self.signed_answer(comment, "next")),
             "; fix: sign it with the key the program is built with: %s --renew --new-key --trusted-key OTHER.pub "
             "(OTHER.pub: the public key of key id %s); or, if the program trusts key id %s, check with its "
             "public key (--key)" % (publish, next_id, next_id)),
            ("an installer edited in place", flipped(),
             "FAIL release installer signature: the bytes served do not verify against the signature; fix: put the "
             "bytes published as files/ReruruvDriver-2.1.exe back into DIR/files/ (and purge "
             "/files/ReruruvDriver-2.1.exe at a CDN), or publish the build under a name of its own: %s --version "
             "2.1 NEW-NAME.exe" % publish),
            ("no release published", self.changed_answer(no_release),
             "FAIL release lookup: no url=\"...\" in the answer: the program says there is no new version; fix: "
             "publish a release: %s --version VERSION INSTALLER.exe" % publish),
        ]
        for label, breaking, ending in cases:
            with self.subTest(label), breaking:
                status, lines = self.check(None)
                self.assertEqual(status, 1, "\n".join(lines))
                self.assertEqual(len(self.failed(lines)), 1, "\n".join(lines))
                self.assertTrue([line for line in lines if line.startswith("FAIL ") and line.endswith(ending)],
                                "\n".join(lines))

    @contextlib.contextmanager
    def changed_answer(self, answer):
        """The release lookup answer replaced for a while."""
        lookup = os.path.join(self.site, "lookup-release.txt")
        with open(lookup, "rb") as f:
            saved = f.read()
        write(lookup, answer)
        try:
            yield
        finally:
            write(lookup, saved)

    def signed_answer(self, comment, key="installer", edit=lambda minisig: minisig):
        """A release lookup answer for the 2.1 installer, signed by minisign
        with the given trusted comment (bytes), the signature file then
        passed through edit."""
        name = "ReruruvDriver-2.1.exe"
        signature = os.path.join(self.dir.name, "answer.minisig")
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_DIR, key + ".key"), "-m",
                        os.path.join(self.site, "files", name), "-x", signature, "-t", comment],
                       check=True, capture_output=True)
        with open(signature, "rb") as f:
            minisig = edit(f.read())
        os.unlink(signature)
        return b'version=2.1 url="%s/files/%s" minisig=%s\n' % (self.base_url.encode(), name.encode(),
                                                              base64.b64encode(minisig))

    def test_signatures_only_as_libsodium_verifies_them(self):
        size = os.path.getsize(os.path.join(self.site, "files", "ReruruvDriver-2.1.exe"))
        comment = b"product=reruruv-driver channel=release version=2.1 size=%d file=ReruruvDriver-2.1.exe" % size

        def line(minisig, number):
            return base64.b64decode(minisig.split(b"\n")[number])

        def with_line(minisig, number, raw):
            lines = minisig.split(b"\n")
            lines[number] = base64.b64encode(raw)
            return b"\n".join(lines)

        def s_plus_l(minisig):
            # The same global signature with S + L: the same point for a
            # careless check, a second form that libsodium refuses.
            raw = line(minisig, 3)
            s = int.from_bytes(raw[32:], "little") + L
            return with_line(minisig, 3, raw[:32] + s.to_bytes(32, "little"))

        # The identity point as the public key, and R = identity, S = 0 for
        # both signatures: s*B = R + h*A holds for any file and comment.
        identity = b"\x01" + b"\x00" * 31
        key_id = os.urandom(8)
        identity_key = write(os.path.join(self.dir.name, "identity.pub"),
                             b"untrusted comment: identity point\n" + base64.b64encode(b"Ed" + key_id + identity) + b"\n")
        forged = b"untrusted comment: x\n%s\ntrusted comment: %s\n%s\n" % (
            base64.b64encode(b"ED" + key_id + identity + bytes(32)), comment, base64.b64encode(identity + bytes(32)))
        forged_answer = b'version=2.1 url="%s/files/ReruruvDriver-2.1.exe" minisig=%s\n' % (
            self.base_url.encode(), base64.b64encode(forged))
        cases = [
            ("an identity-point key with R = identity and S = 0", forged_answer, ["--key", identity_key],
             ["release signature"]),
            ("S + L in the global signature", self.signed_answer(comment, edit=s_plus_l), [], ["release signature"]),
            ("a comment byte changed after signing",
             self.signed_answer(comment, edit=lambda m: m.replace(b"version=2.1", b"version=2.2")), [],
             ["release signature"]),
            ("U+FFFD signed, 0xFF served in its place",
             self.signed_answer(comment + b" note=\xef\xbf\xbd", edit=lambda m: m.replace(b"\xef\xbf\xbd", b"\xff")),
             [], ["release signature"]),
            ("0xFF signed as the product", self.signed_answer(comment.replace(b"=reruruv-driver", b"=\xff")), [],
             ["release trusted comment"]),
            ("0xFF signed and served", self.signed_answer(comment + b" note=\xff"), [], []),
        ]
        for label, answer, extra, expected in cases:
            with self.subTest(label), self.changed_answer(answer):
                status, lines = self.check(None, *extra)
                self.assertEqual((status, self.failed(lines)), (1 if expected else 0, expected), "\n".join(lines))
        # The comment checked was the bytes signed, byte 0xFF and all.
        self.assertIn("ok   release trusted comment: %s note=\\xff" % comment.decode(), lines)
        self.assertIn("ok   release installer signature: verified", lines)

    def test_the_installer_host_is_the_one_the_program_asks(self):
        """A site published without --base-url names 127.0.0.1 in its
        installer URLs; checked under the name users reach it by, that fails
        with the option that sets it."""
        localhost = "http://localhost:%d" % self.port
        cases = [
            ("a forgotten --base-url", None, [], ["release installer host"],
             "127.0.0.1 is a loopback address: only a program on the site's own machine reaches it"),
            ("installers on another host, on purpose", None, ["--installer-host", "127.0.0.1"], [], None),
            ("installers on another host by mistake", "http://reruruv-cdn.invalid", [],
             ["release installer host", "release installer"], "reruruv-cdn.invalid, not BASE_URL's localhost"),
        ]
        for label, base_url, extra, expected, words in cases:
            with self.subTest(label):
                site = os.path.join(self.dir.name, "hosts")
                shutil.copytree(self.site, site, symlinks=True)
                try:
                    manifest_path = os.path.join(site, "manifest.json")
                    with open(manifest_path) as f:
                        manifest = json.load(f)
                    manifest["site"].pop("base_url")
                    write(manifest_path, json.dumps(manifest).encode())
                    subprocess.run(PUBLISH + ["--dir", site] + (["--base-url", base_url] if base_url else []),
                                   check=True, capture_output=True)
                    with open(os.path.join(site, "nginx-site.conf")) as f, self.nginx(f.read(), self.port):
                        status, lines = self.run_check(localhost, *extra)
                finally:
                    shutil.rmtree(site)
                self.assertEqual((status, self.failed(lines)), (1 if expected else 0, expected), "\n".join(lines))
                if words:
                    self.assertIn(words, "\n".join(lines))
                    self.assertIn("; fix: tools/publish-release.py --dir DIR --base-url %s" % localhost,
                                  "\n".join(lines))

    def test_a_site_nobody_reaches_names_the_likely_cause(self):
        port = free_port()
        empty = tempfile.mkdtemp(dir=self.dir.name)
        foreign_block = "server {\n    listen 127.0.0.1:%d;\n    root %s;\n}\n" % (self.port, empty)

        @contextlib.contextmanager
        def unreadable():
            # The modes a umask of 077 gave a site: nginx's worker user, another
            # user, reads none of it.
            paths = [self.site] + [os.path.join(self.site, name) for name in ("files", "signatures")]
            for path in paths:
                os.chmod(path, 0o700)
            try:
                with self.nginx(self.server_block, self.port, as_nobody=True):
                    yield
            finally:
                for path in paths:
                    os.chmod(path, 0o755)

        cases = [
            ("another server block answers", lambda: self.nginx(foreign_block, self.port), self.base_url,
             "likely cause: every path answered 403 or 404: the site's server block answers 404 for anything it "
             "cannot serve, so another server block answered: include the site's nginx-site.conf"),
            ("nothing listens", contextlib.nullcontext, "http://127.0.0.1:%d" % port,
             "connection refused: nothing listens on 127.0.0.1:%d; fix: start nginx (sudo systemctl start nginx), or "
             "have the site's server block listen on that port: tools/publish-release.py --dir DIR --listen %d, "
             "then sudo nginx -s reload" % (port, port)),
        ]
        if AS_ROOT:
            cases.append(("files nginx's worker user cannot read", unreadable, self.base_url,
                          "likely cause: every path answered 404: nginx's worker user cannot read the site's files "
                          "(published under umask 077"))
        else:
            print("the case of files that nginx's worker user cannot read needs root, to start nginx as another "
                  "user: not run", file=sys.stderr)
        for label, serving, base_url, words in cases:
            with self.subTest(label):
                with serving():
                    status, lines = self.run_check(base_url)
                self.assertEqual((status, self.failed(lines)[:2]), (1, ["device list", "release lookup"]),
                                 "\n".join(lines))
                self.assertIn(words, "\n".join(lines))

    def test_an_expected_version_tells_newer_from_older(self):
        cases = [("2.1", 0, "ok   release version: 2.1"),
                 ("2.0", 0, "warn release version: 2.1, newer than the 2.0 expected: a later build was published "
                            "since (a run starts 2.1)"),
                 ("2.2", 1, "FAIL release version: 2.1, older than the 2.2 expected: a cache still holds an older "
                            "answer, or publishing did not reach this site; fix: purge /?* at the CDN; if it stays, "
                            "publish 2.2 into the site this BASE_URL serves: tools/publish-release.py --dir DIR --key "
                            "~/.minisign/minisign.key --version 2.2 INSTALLER.exe\n")]
        for expected, status, words in cases:
            with self.subTest(expected=expected):
                got, lines = self.check(None, "--expect-version", expected)
                self.assertEqual(got, status, "\n".join(lines))
                self.assertIn(words, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
