"""The live folder: a camera stores 25 frames a second for a minute into the served folder while
the page plays its current library and a second client fetches its newest frames as fast as it
can. Every JpgSetLib must return 1; the page must show the records as they arrive; every frame
served must be one of the stored JPEGs, whole.
Usage: serve_live_test.py CAPTOOL WRITER WORKDIR [SECONDS]"""
import os
import shutil
import subprocess
import sys
import threading
import time

from serve_support import Server, make_jpegs, script_errors, start_browser, wait_for

CAPTOOL, WRITER, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
SECONDS = int(sys.argv[4]) if len(sys.argv) > 4 else 60
FPS = 25


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    folder = os.path.join(WORK, "cameras")
    os.makedirs(folder)
    jpeg_dir = os.path.join(WORK, "jpegs")
    jpegs = make_jpegs(jpeg_dir, 50)
    known = set(jpegs)
    files = [os.path.join(jpeg_dir, f"f{i:04d}.jpg") for i in range(1, 51)]
    server = Server(CAPTOOL, folder, os.path.join(WORK, "exports"))
    browser = start_browser(os.path.join(WORK, "profile"))
    writer = None
    try:
        browser.get(server.url("/"))
        wait_for("the empty listing", lambda: "No capture libraries" in browser.find_element("id", "cameras").text)
        writer = subprocess.Popen([WRITER, folder, str(SECONDS), str(FPS)] + files, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        assert writer.stdout.readline().strip() == "first frame stored"
        # The page finds the new library by itself and plays it, following its end.
        wait_for("the current library listed",
                 lambda: browser.find_elements("css selector", '.lib[data-name="CAPJPGLIB0.cap"]'), timeout=15)
        def click():
            browser.find_element("css selector", '.lib[data-name="CAPJPGLIB0.cap"]').click()
            return True
        wait_for("a click on the current library", click)
        wait_for("the library open", lambda: browser.find_element("id", "libtitle").text == "CAPJPGLIB0.cap")
        browser.find_element("id", "play").click()

        bad = []
        fetched = [0]
        stop = threading.Event()

        def hammer():
            while not stop.is_set():
                status, info = server.json("/api/library?name=CAPJPGLIB0.cap")
                if status != 200 or info["records"] == 0:
                    continue
                for n in range(max(1, info["records"] - 5), info["records"] + 1):
                    got, ctype, data = server.get(f"/api/frame?name=CAPJPGLIB0.cap&gen={info['generation']}&n={n}")
                    if got == 200:
                        fetched[0] += 1
                        if data not in known:
                            bad.append(n)
                    elif got != 410:  # 410: the hour turned and the library was set aside meanwhile
                        bad.append((n, got))

        t = threading.Thread(target=hammer)
        t.start()
        counts = []
        shown = []
        start = time.monotonic()
        while writer.poll() is None and time.monotonic() - start < SECONDS + 60:
            time.sleep(2)
            counts.append(int(browser.find_element("id", "count").text or 0))
            shown.append(int(browser.find_element("id", "recno").text.replace("-", "0") or 0))
        stop.set()
        t.join()
        out, err = writer.communicate(timeout=30)
        print(out.strip())
        assert writer.returncode == 0, f"the camera lost frames: {out} {err}"
        assert f"stored {SECONDS * FPS}, refused 0" in out, out
        assert not bad, f"frames served that were not stored whole: {bad[:10]}"
        assert fetched[0] > 100, f"only {fetched[0]} frames fetched"
        # The page counted the new records as they came, and playback followed them (unless the
        # clock hour turned meanwhile: then the camera began a new library and the counts restart).
        turned = any(n.startswith("CAPSAV0_") for n in os.listdir(folder))
        if turned:
            print("the clock hour turned during the test: the counts restarted with the new library")
        else:
            assert counts[-1] > counts[0] and len(set(counts)) > 3, counts
            wait_for("the page to count every record",
                     lambda: int(browser.find_element("id", "count").text) == SECONDS * FPS, timeout=10)
            assert shown[-1] > shown[0] and shown[-1] > SECONDS * FPS // 2, shown
        assert script_errors(browser) == [], script_errors(browser)
        print(f"live: page counts {counts[0]} .. {counts[-1]}, frames fetched by the second client {fetched[0]}")
    finally:
        if writer is not None and writer.poll() is None:
            writer.kill()
        browser.quit()
        server.stop()


if __name__ == "__main__":
    main()
