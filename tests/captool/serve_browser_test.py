"""captool serve in headless Chromium: the listing, the frame view, stepping, go to, exports,
and what the server refuses. Usage: serve_browser_test.py CAPTOOL WORKDIR"""
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

from serve_support import (Server, ffprobe, fetch, make_jpegs, script_errors, start_browser, wait_for,
                           write_library)

CAPTOOL, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
SCREENSHOT = os.path.join(WORK, "serve-frame-view.png")


def stamp(h, m, s, day="2024/07/03"):
    return f"{day} {h:02d}:{m:02d}:{s:02d}"


def folder_state(folder):
    """Every entry of the folder with its bytes' hash: nothing the server does may change it."""
    out = {}
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if os.path.islink(p):
            out[name] = "link:" + os.readlink(p)
        else:
            with open(p, "rb") as f:
                out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


class ServeInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.folder = os.path.join(WORK, "cameras")
        os.makedirs(cls.folder)
        jpegs = make_jpegs(os.path.join(WORK, "jpegs"), 60)
        cls.jpegs = jpegs
        # Camera 0, 10:15: two records a second, then two minutes without any (a gap), then more.
        cls.hour_stamps = [stamp(10, 15, i // 2) for i in range(30)] + [stamp(10, 17, 15 + i // 2) for i in range(30)]
        cls.hour = "CAPSAV0_20240703_1015.cap"
        write_library(os.path.join(cls.folder, cls.hour), jpegs, cls.hour_stamps)
        # The numbered set-aside name the writer takes when the plain one exists already.
        write_library(os.path.join(cls.folder, "CAPSAV0_20240703_1015-2.cap"), jpegs[:5],
                      [stamp(10, 59, i) for i in range(5)])
        write_library(os.path.join(cls.folder, "CAPJPGLIB0.cap"), jpegs[:8], [stamp(11, 0, i) for i in range(8)],
                      created=(2024, 7, 3, 11, 0))
        # Camera 1: header counts 20 records, the file was cut in the middle of record 16.
        data = write_library(os.path.join(WORK, "whole1.cap"), jpegs[:20], [stamp(12, 0, i) for i in range(20)],
                             created=(2024, 7, 3, 12, 0))
        offsets = []
        at = 28
        for j in jpegs[:20]:
            offsets.append(at)
            at += 36 + len(j)
        cls.damaged = "CAPSAV1_20240703_1200.cap"
        with open(os.path.join(cls.folder, cls.damaged), "wb") as f:
            f.write(data[:offsets[15] + 50])
        # Camera 1, 13:00: record 5's header overwritten with zeros; the records after it are whole.
        cls.zeroed = "CAPSAV1_20240703_1300.cap"
        data = bytearray(write_library(os.path.join(WORK, "whole2.cap"), jpegs[:12],
                                       [stamp(13, 0, i) for i in range(12)], created=(2024, 7, 3, 13, 0)))
        at5 = 28 + sum(36 + len(j) for j in jpegs[:4])
        data[at5:at5 + 36] = bytes(36)
        with open(os.path.join(cls.folder, cls.zeroed), "wb") as f:
            f.write(data)
        write_library(os.path.join(cls.folder, "evidence-clip.cap"), jpegs[:3], [stamp(9, 0, i) for i in range(3)])
        # Not libraries to serve: a link to a library outside the folder, and another file.
        write_library(os.path.join(WORK, "outside.cap"), jpegs[:2], [stamp(8, 0, 0)] * 2)
        os.symlink(os.path.join(WORK, "outside.cap"), os.path.join(cls.folder, "link.cap"))
        with open(os.path.join(cls.folder, "notes.txt"), "w") as f:
            f.write("not a library\n")
        cls.before = folder_state(cls.folder)
        cls.server = Server(CAPTOOL, cls.folder, os.path.join(WORK, "exports"))
        cls.browser = start_browser(os.path.join(WORK, "profile"))
        cls.browser.set_window_size(1280, 900)
        cls.browser.get(cls.server.url("/"))
        wait_for("the listing", lambda: len(cls.browser.find_elements("css selector", ".lib")) == 6)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        status = cls.server.stop()
        assert status == 130, f"captool serve ended with {status} on Ctrl-C"
        # The folder is exactly as it was: the server never writes into it.
        assert folder_state(cls.folder) == cls.before, "the served folder changed"

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def open_library(self, name, records):
        def click():
            self.browser.find_element("css selector", f'.lib[data-name="{name}"]').click()
            return True
        # The listing is redrawn when the checker's verdicts arrive: an item may be replaced
        # between finding and clicking it.
        wait_for(f"a click on {name}", click)
        wait_for(f"{name} opened", lambda: self.js("return document.getElementById('libtitle').textContent") == name
                 and self.js("return document.getElementById('recno').textContent") == "1")
        self.assertEqual(self.js("return document.getElementById('count').textContent"), str(records))

    def shown(self):
        return (int(self.js("return document.getElementById('recno').textContent")),
                self.js("return document.getElementById('stamp').textContent"))

    def frame_bytes(self):
        return fetch(self.js("return document.getElementById('frame').src"))

    def extract(self, library, n):
        out = os.path.join(WORK, f"extract-{os.path.basename(library)}-{n}.jpg")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run([CAPTOOL, "extract", library, str(n), out], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()

    def press(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.browser).send_keys(key).perform()

    def test_1_page_loads_without_script_errors(self):
        log = self.browser.get_log("browser")
        self.assertEqual([e for e in log if e.get("level") == "SEVERE"], [])
        self.assertEqual(self.browser.title, "Capture libraries")

    def test_2_cameras_and_hours_match_the_files(self):
        listed = {e.get_attribute("data-name"): int(e.get_attribute("data-records"))
                  for e in self.browser.find_elements("css selector", ".lib")}
        self.assertEqual(listed, {self.hour: 60, "CAPSAV0_20240703_1015-2.cap": 5, "CAPJPGLIB0.cap": 8,
                                  self.damaged: 20, self.zeroed: 12, "evidence-clip.cap": 3})
        groups = {s.find_element("css selector", "h3").text: [e.get_attribute("data-name") for e in
                                                               s.find_elements("css selector", ".lib")]
                  for s in self.browser.find_elements("css selector", ".camera")}
        self.assertEqual(sorted(groups["Camera 0"]), sorted([self.hour, "CAPSAV0_20240703_1015-2.cap", "CAPJPGLIB0.cap"]))
        self.assertEqual(sorted(groups["Camera 1"]), [self.damaged, self.zeroed])
        self.assertEqual(groups["Other libraries"], ["evidence-clip.cap"])
        hour = self.browser.find_element("css selector", f'.lib[data-name="{self.hour}"] .hour').text
        self.assertEqual(hour, "2024-07-03 10:00")
        # The checker's finding arrives from the background and the damaged library is marked.
        damaged = wait_for("the checker's verdict", lambda: (lambda e: e if "damaged" in e.text else None)(
            self.browser.find_element("css selector", f'.lib[data-name="{self.damaged}"] .verdict')))
        self.assertIn("offset", damaged.text)
        valid = wait_for("a valid verdict", lambda: (lambda e: e if e.text.startswith("valid") else None)(
            self.browser.find_element("css selector", f'.lib[data-name="{self.hour}"] .verdict')))
        self.assertTrue(valid)

    def test_3_frame_view_steps_and_goes_to(self):
        lib = os.path.join(self.folder, self.hour)
        self.open_library(self.hour, 60)
        self.assertEqual(self.shown(), (1, self.hour_stamps[0]))
        self.assertEqual(self.frame_bytes(), self.extract(lib, 1))
        self.assertEqual(self.frame_bytes(), self.jpegs[0])
        self.press("\ue014")  # right arrow
        wait_for("record 2", lambda: self.shown() == (2, self.hour_stamps[1]))
        self.assertEqual(self.frame_bytes(), self.extract(lib, 2))
        for key, expected in (("\ue00f", 12), ("\ue012", 11), ("\ue010", 60), ("\ue00e", 50), ("\ue011", 1)):
            self.press(key)  # PgDn, left, End, PgUp, Home
            wait_for(f"record {expected}", lambda: self.shown()[0] == expected)
            self.assertEqual(self.shown()[1], self.hour_stamps[expected - 1])
        for when, expected in (("10:15:07", 15), ("10:17:29", 59), ("10:16:00", 31)):
            box = self.browser.find_element("id", "goto")
            box.clear()
            box.send_keys(when + "\n")
            wait_for(f"go to {when}", lambda: self.shown()[0] == expected)
            self.assertEqual(self.frame_bytes(), self.jpegs[expected - 1])
        # The strip holds the thumbnails around the record shown, and they load.
        thumbs = wait_for("thumbnails", lambda: self.js(
            "const s=[...document.querySelectorAll('#strip img')];"
            "return s.length===9 && s.every(i=>i.complete && i.naturalWidth===160) ? s.map(i=>+i.dataset.record) : null"))
        self.assertEqual(thumbs, list(range(27, 36)))
        self.browser.save_screenshot(SCREENSHOT)
        box = self.browser.find_element("id", "goto")
        box.clear()
        box.send_keys("10:30:00\n")
        wait_for("no record after", lambda: "no record" in self.browser.find_element("id", "goto-msg").text)
        # The timeline shows the two runs with the gap between them.
        info = self.server.json(f"/api/library?name={self.hour}")[1]
        self.assertEqual(info["segments"], [[1, 36900, 30, 36914], [31, 37035, 60, 37049]])
        self.assertEqual(script_errors(self.browser), [])

    def export(self, fmt):
        self.open_library(self.hour, 60)
        b = self.browser
        for id_, value in (("exp-from", "10"), ("exp-to", "40")):
            e = b.find_element("id", id_)
            e.clear()
            e.send_keys(value)
        from selenium.webdriver.support.ui import Select
        Select(b.find_element("id", "exp-size")).select_by_value("320")
        Select(b.find_element("id", "exp-format")).select_by_value(fmt)
        if not b.find_element("id", "exp-stamp").is_selected():
            b.find_element("id", "exp-stamp").click()
        b.find_element("id", "exp-go").click()
        link = wait_for(f"the {fmt} export", lambda: (lambda a: a if a.is_displayed() and
                                                     a.get_attribute("data-format") == fmt else None)(
            b.find_element("id", "exp-link")), timeout=120)
        self.assertEqual(float(b.find_element("id", "exp-progress").get_attribute("value")), 1.0)
        path = os.path.join(WORK, f"export.{fmt}")
        with open(path, "wb") as f:
            f.write(fetch(link.get_attribute("href")))
        return path

    def test_4_export_avi(self):
        path = self.export("avi")
        self.assertEqual(ffprobe(path), ("msvideo1", 31))

    def test_5_export_mp4_plays_in_the_page(self):
        path = self.export("mp4")
        self.assertEqual(ffprobe(path), ("h264", 31))
        wait_for("the video to play to its end", lambda: self.js(
            "const v=document.getElementById('exp-video'); return v.ended && v.duration > 0"), timeout=60)
        self.assertEqual(script_errors(self.browser), [])

    def test_6_damaged_library_browses_as_far_as_it_reads(self):
        self.open_library(self.damaged, 15)
        note = self.browser.find_element("id", "libnote").text
        self.assertIn("Damaged", note)
        self.press("\ue010")  # End
        wait_for("record 15", lambda: self.shown()[0] == 15)
        self.assertEqual(self.frame_bytes(), self.jpegs[14])
        # Past damage: the records after the zeroed header are found and shown, 11 of 12.
        self.open_library(self.zeroed, 11)
        self.assertIn("Damaged", self.browser.find_element("id", "libnote").text)
        for key, expected, frame in (("\ue014", 2, 1), ("\ue00f", 11, 11), ("\ue012", 10, 10)):
            self.press(key)  # right, PgDn (to the end), left
            wait_for(f"position {expected}", lambda: self.shown()[0] == expected)
            self.assertEqual(self.frame_bytes(), self.jpegs[frame])
        box = self.browser.find_element("id", "goto")
        box.clear()
        box.send_keys("13:00:05\n")
        wait_for("the record after the damage", lambda: self.shown() == (5, stamp(13, 0, 5)))
        self.assertEqual(self.frame_bytes(), self.jpegs[5])

    def test_8_play_and_pause(self):
        from selenium.webdriver.support.ui import Select
        self.open_library(self.hour, 60)
        b = self.browser
        play = b.find_element("id", "play")
        Select(b.find_element("id", "speed")).select_by_value("1")
        play.click()
        wait_for("playback to move", lambda: self.shown()[0] > 2)
        play.click()  # pause
        wait_for("the pause", lambda: play.text == "Play")
        held = self.shown()
        import time
        time.sleep(1.0)
        self.assertEqual(self.shown(), held)
        self.assertEqual(self.shown()[1], self.hour_stamps[held[0] - 1])
        # 16x of two records a second plays the rest (with its two-minute gap) and stops at the end.
        Select(b.find_element("id", "speed")).select_by_value("16")
        play.click()
        wait_for("the end of the library", lambda: self.shown()[0] == 60 and play.text == "Play", timeout=60)
        self.assertEqual(self.frame_bytes(), self.jpegs[59])
        self.assertEqual(script_errors(self.browser), [])

    def test_7_refusals(self):
        s = self.server
        gen = s.json(f"/api/library?name={self.hour}")[1]["generation"]
        refused = [
            ("/api/frame?name=../outside.cap&gen=x&n=1", 404),
            ("/api/frame?name=..%2Foutside.cap&gen=x&n=1", 404),
            ("/api/frame?name=link.cap&gen=x&n=1", 404),
            ("/api/library?name=link.cap", 404),
            ("/api/library?name=notes.txt", 404),
            ("/../outside.cap", 400),
            ("/%2e%2e/%2e%2e/etc/passwd", 400),
            ("/api/frame?name=" + self.hour + "&gen=" + gen + "&n=61", 404),
            ("/api/frame?name=" + self.hour + "&gen=190001010000&n=1", 410),
            ("/api/records?name=" + self.hour + "&gen=" + gen + "&from=1&count=100000", 400),
            ("/api/records?name=" + self.hour + "&gen=" + gen + "&from=1&count=-1", 400),
            ("/api/seek?name=" + self.hour + "&gen=" + gen + "&t=25:00:00", 400),
            ("/cameras/", 404),
            ("/api/export/file?id=999", 404),
        ]
        for path, status in refused:
            got, ctype, _ = s.get(path)
            self.assertEqual(got, status, path)
            self.assertTrue(ctype, f"{path}: no content type")
        for body, status in (({"name": self.hour, "gen": gen, "from": 10, "to": 61, "size": 320, "format": "avi"}, 416),
                             ({"name": self.hour, "gen": gen, "from": 1, "to": 200000, "size": 320, "format": "avi"}, 413),
                             ({"name": self.hour, "gen": gen, "from": 5, "to": 4, "size": 320, "format": "avi"}, 400),
                             ({"name": self.hour, "gen": gen, "from": 1, "to": 2, "size": 300, "format": "avi"}, 400),
                             ({"name": "link.cap", "gen": gen, "from": 1, "to": 2, "size": 320, "format": "mp4"}, 404)):
            self.assertEqual(s.json("/api/export", "POST", body)[0], status, body)
        # The hour turns: the camera's current library is set aside, and for a moment no file has
        # the name. A client following it by its generation hears that it is gone, not that the
        # name was never a library.
        current = os.path.join(self.folder, "CAPJPGLIB0.cap")
        live_gen = s.json("/api/library?name=CAPJPGLIB0.cap")[1]["generation"]
        os.rename(current, current + ".aside")
        try:
            for path, status in ((f"/api/frame?name=CAPJPGLIB0.cap&gen={live_gen}&n=8", 410),
                                 (f"/api/thumb?name=CAPJPGLIB0.cap&gen={live_gen}&n=1", 410),
                                 (f"/api/records?name=CAPJPGLIB0.cap&gen={live_gen}&from=1&count=8", 410),
                                 ("/api/library?name=CAPJPGLIB0.cap", 404),
                                 ("/api/frame?name=CAPJPGLIB9.cap&gen=x&n=1", 404)):
                self.assertEqual(s.get(path)[0], status, path)
            export = {"name": "CAPJPGLIB0.cap", "gen": live_gen, "from": 1, "to": 2, "size": 320, "format": "avi"}
            self.assertEqual(s.json("/api/export", "POST", export)[0], 410)
        finally:
            os.rename(current + ".aside", current)
        big = s.get("/api/export", "POST", b"{" + b" " * 100000 + b"}", {"Content-Type": "application/json"})
        self.assertEqual(big[0], 413)
        # What is served is typed.
        for path, ctype in (("/", "text/html"), ("/app.js", "text/javascript"), ("/style.css", "text/css"),
                            ("/api/folder", "application/json"),
                            (f"/api/frame?name={self.hour}&gen={gen}&n=1", "image/jpeg"),
                            (f"/api/thumb?name={self.hour}&gen={gen}&n=1", "image/jpeg")):
            got, t, _ = s.get(path)
            self.assertEqual(got, 200, path)
            self.assertTrue(t.startswith(ctype), f"{path}: {t}")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
