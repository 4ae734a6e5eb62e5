"""The reference update server answers every request form the installer sends."""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
KEY_DIR = os.environ["TEST_KEY_DIR"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReferenceServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        served = os.path.join(cls.dir.name, "served")
        publish = [sys.executable, os.path.join(TOOLS, "publish-release.py"), "--dir", served]
        key = os.path.join(KEY_DIR, "installer.key")
        cls.release = os.path.join(cls.dir.name, "ReruruvDriver.exe")
        cls.beta = os.path.join(cls.dir.name, "ReruruvDriverBeta.exe")
        with open(cls.release, "wb") as f:
            f.write(b"release build\x00\xff" * 1000)
        with open(cls.beta, "wb") as f:
            f.write(b"beta")
        subprocess.run(publish + ["--devices", "VID=4660&PID=22136#VID=4660&PID=22137"], check=True)
        subprocess.run(publish + ["--key", key, "--version", "2.1", cls.release], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(publish + ["--key", key, "--developer", cls.beta], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(served, "manifest.json")) as f:
            cls.manifest = json.load(f)
        cls.port = free_port()
        cls.log = os.path.join(cls.dir.name, "requests.log")
        cls.server = subprocess.Popen([sys.executable, os.path.join(TOOLS, "update-server.py"), served,
                                       "--port", str(cls.port), "--log", cls.log], stdout=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", cls.port)).close()
                break
            except OSError:
                time.sleep(0.05)
        cls.sent = []

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.dir.cleanup()

    def get(self, path):
        # The installer speaks HTTP/1.0; so does this client.
        http.client.HTTPConnection._http_vsn, http.client.HTTPConnection._http_vsn_str = 10, "HTTP/1.0"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", path)
        self.sent.append("GET %s HTTP/1.0" % path)
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        return answer.status, answer.getheader("Content-Length"), body

    def lookup(self, developer):
        path = "/?a=OnlineInstaller-Master&b=000.000.000.001&o=win&tz=UTC+-5&brand=QTX"
        return self.get(path + ("&devel=1" if developer else ""))

    def test_device_list(self):
        self.assertEqual(self.get("/onlineinstaller_list")[::2], (200, b"VID=4660&PID=22136#VID=4660&PID=22137"))

    def test_lookup_names_the_release_or_the_developer_build_with_signatures(self):
        for developer, entry, name in ((False, "release", "ReruruvDriver.exe"),
                                       (True, "developer", "ReruruvDriverBeta.exe")):
            status, _, body = self.lookup(developer)
            self.assertEqual(status, 200)
            url = "http://127.0.0.1:%d/files/%s" % (self.port, name)
            self.assertEqual(body.decode(), 'version=%s url="%s" sig=%s\n' % (
                self.manifest[entry]["version"], url, self.manifest[entry]["signature"]))

    def test_installer_with_its_length(self):
        status, length, body = self.get("/files/ReruruvDriver.exe")
        with open(self.release, "rb") as f:
            expected = f.read()
        self.assertEqual((status, length, body), (200, str(len(expected)), expected))

    def test_nothing_outside_the_files(self):
        for path in ("/files/../manifest.json", "/files/%2e%2e%2fmanifest.json", "/files/", "/manifest.json",
                     "/files/missing.exe"):
            self.assertEqual(self.get(path)[0], 404, path)

    def test_zlast_log_holds_exactly_the_request_lines(self):
        time.sleep(0.1)
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines(), self.sent)


if __name__ == "__main__":
    unittest.main()
