#!/usr/bin/env python3
"""The LV2 build's editor in a real host: jalv.gtk3 under Xvfb.

    lv2_ui_under_jalv.py LV2_FOLDER PLUGIN_URI

Runs a JACK server with its dummy driver and jalv.gtk3 with the built LV2
bundle on a virtual display, finds the editor's 900 x 500 window inside
jalv's, and clicks SCAN AUDIO at the centre of its bounds. The scan is armed
when the button's label changes and the status LED, steady yellow while
idle, starts flashing. Exits 77 (skipped) where Xvfb, JACK or jalv.gtk3 is
missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "scripts"))
sys.dont_write_bytecode = True
import xvfb_session  # noqa: E402

SKIPPED = 77
LED_CENTRE = (486 + 3, 45 + 3)
SCAN_BUTTON = (515, 33, 104, 30)


def editor_origin(env):
    """The screen position of the deepest 900 x 500 window, the editor's."""
    text = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    found = None
    for line in text.splitlines():
        match = re.search(r"\s900x500[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if match:
            found = (int(match.group(1)), int(match.group(2)))
    return found


def led_colours(display, origin, seconds=3.0):
    """The colours the status LED shows over a few seconds."""
    colours = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        colours.add(display.pixel(origin[0] + LED_CENTRE[0], origin[1] + LED_CENTRE[1]))
        time.sleep(0.02)
    return colours


def scan_button(display, origin):
    x, y, w, h = SCAN_BUTTON
    return display.screenshot().crop(origin[0] + x, origin[1] + y, w, h)


def main():
    lv2_folder, uri = os.path.abspath(sys.argv[1]), sys.argv[2]
    for program in ("Xvfb", "jackd", "jalv.gtk3", "xwininfo"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return SKIPPED

    home = tempfile.mkdtemp(prefix="tamberlyn_jalv_")
    server = "tamberlyn_%d" % os.getpid()
    jack = jalv = None
    try:
        with xvfb_session.Display() as display:
            env = display.environment(HOME=home, TMPDIR=home, LV2_PATH=lv2_folder, JACK_NO_AUDIO_RESERVATION="1",
                                      JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=server)
            jack = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "1024"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.5)
            if jack.poll() is not None:
                print("skipped: the JACK server did not start")
                return SKIPPED
            jalv = subprocess.Popen(["jalv.gtk3", uri], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)

            origin = None
            for _ in range(200):
                origin = editor_origin(env)
                if origin is not None or jalv.poll() is not None:
                    break
                time.sleep(0.1)
            if origin is None:
                output = jalv.communicate(timeout=10)[0] if jalv.poll() is not None else ""
                print("jalv.gtk3 shows no 900 x 500 editor window: %s" % output)
                return 1
            # jalv lays its window out in steps (the menu bar comes later): the
            # place counts once it holds still.
            for _ in range(50):
                time.sleep(0.3)
                settled = editor_origin(env)
                if settled == origin:
                    break
                origin = settled
            time.sleep(0.5)

            display.move(2, 2)
            time.sleep(0.3)
            idle = led_colours(display, origin, 1.0)
            before = scan_button(display, origin)
            if len(idle) != 1:
                print("the LED is not steady while idle: %s" % idle)
                return 1

            display.click(origin[0] + SCAN_BUTTON[0] + SCAN_BUTTON[2] // 2, origin[1] + SCAN_BUTTON[1] + SCAN_BUTTON[3] // 2)
            display.move(2, 2)
            time.sleep(0.5)
            after = scan_button(display, origin)
            armed = led_colours(display, origin)

            failures = []
            if after.rgb == before.rgb:
                failures.append("the scan button's label did not change")
            if len(armed) < 2 or armed & idle:
                failures.append("the LED does not flash after the click: idle %s, then %s" % (idle, armed))
            if jalv.poll() is not None:
                failures.append("jalv.gtk3 ended: %s" % jalv.communicate()[0])
            for failure in failures:
                print(failure)
            return 1 if failures else 0
    finally:
        for process in (jalv, jack):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
