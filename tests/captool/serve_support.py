"""Shared pieces of the captool serve tests: capture libraries written byte by byte, the server
started on a free port, headless Chromium through selenium, and plain HTTP requests."""
import http.client
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request

SKIP = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


def stamp_bytes(text):
    raw = text.encode("ascii")[:20]
    return raw + b"\0" * (20 - len(raw))


def write_library(path, frames, stamps, created=(2024, 7, 3, 10, 15), count=None, cut_at=None):
    """A library of the given JPEG frames and stamps; `count` overrides the header's record count
    and `cut_at` cuts the file to that many bytes (a damaged library)."""
    body = bytearray()
    offset = 28
    last = 28
    for n, (jpeg, stamp) in enumerate(zip(frames, stamps), start=1):
        prev = last if n > 1 else 28
        nxt = offset + 36 + len(jpeg)
        body += struct.pack("<IIII", n, prev, nxt, len(jpeg)) + stamp_bytes(stamp) + jpeg
        last = offset
        offset = nxt
    records = len(frames) if count is None else count
    y, mo, d, h, mi = created
    header = struct.pack("<HHIIIIHBBBBH", 0x504A, 1, offset, records, 28, last if frames else 28, y, mo, d, h, mi, 0)
    data = header + bytes(body)
    if cut_at is not None:
        data = data[:cut_at]
    with open(path, "wb") as f:
        f.write(data)
    return data


def make_jpegs(folder, count, size="320x240"):
    """count distinct JPEG frames of a moving test picture, made by ffmpeg."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=25",
                    "-frames:v", str(count), "-q:v", "5", os.path.join(folder, "f%04d.jpg")], check=True)
    out = []
    for i in range(1, count + 1):
        with open(os.path.join(folder, f"f{i:04d}.jpg"), "rb") as f:
            out.append(f.read())
    return out


class Server:
    """captool serve FOLDER on a free port of the loopback."""

    def __init__(self, captool, folder, out_dir):
        self.proc = subprocess.Popen([captool, "serve", folder, "--port", "0", "--out", out_dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "http://" not in line:
            raise RuntimeError(f"captool serve did not start: {line!r} {self.proc.stderr.read()}")
        self.base = line.split("at ", 1)[1].split("/ ", 1)[0].strip().rstrip("/")
        self.port = int(self.base.rsplit(":", 1)[1])

    def url(self, path):
        return self.base + path

    def get(self, path, method="GET", body=None, headers=None):
        """(status, content type, bytes) of a request; path is sent as it is."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, r.getheader("Content-Type"), data

    def json(self, path, method="GET", body=None):
        status, _, data = self.get(path, method, json.dumps(body) if body is not None else None,
                                   {"Content-Type": "application/json"} if body is not None else None)
        return status, json.loads(data)

    def stop(self):
        """Ctrl-C, as a person would; the exit status says it was interrupted."""
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def start_browser(profile_dir):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is not installed")
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        skip("chromium or chromedriver is not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--autoplay-policy=no-user-gesture-required", "--window-size=1280,900",
                 f"--user-data-dir={profile_dir}"):
        options.add_argument(flag)
    # Chromium will not start as root with its sandbox; users are not root, so only then.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


def script_errors(browser):
    """The page's script errors; a refused request that the page reports itself is not one."""
    return [e for e in browser.get_log("browser") if e.get("level") == "SEVERE" and e.get("source") != "network"]


def wait_for(what, predicate, timeout=30.0, interval=0.05):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
            if last:
                return last
        except Exception as e:  # an element not there yet
            last = e
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return r.read()


def ffprobe(path):
    """(codec, frames) of the video's first stream, frames counted by decoding."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,nb_read_frames", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    s = json.loads(out)["streams"][0]
    return s["codec_name"], int(s["nb_read_frames"])
